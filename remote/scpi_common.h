// SPDX-License-Identifier: MIT
#pragma once
// The IEEE 488.2 common commands (*IDN?, *RST, *CLS, *ESE, *ESR?, *SRE, *STB?, *OPC,
// *WAI, *TST?): the functions their rows in the command table run. *TRG runs INITiate.
#include "remote/scpi_instrument.h"

namespace scpi {

// The instrument's identity as *IDN? gives it: each field made safe for the reply
// (nothing in it ends a field or the line), the serial number 0 when it has none.
// What else names the instrument (its announcement on the network) uses the same.
Identity identityAnswered(const Identity& id);

Error identificationQuery(const Call& c);   // *IDN?
Error resetCommand(const Call& c);          // *RST
Error clearStatus(const Call& c);           // *CLS
Error eventStatusEnable(const Call& c);     // *ESE, *ESE?
Error eventStatusRegister(const Call& c);   // *ESR?
Error serviceRequestEnable(const Call& c);  // *SRE, *SRE?
Error statusByteQuery(const Call& c);       // *STB?
Error operationComplete(const Call& c);     // *OPC, *OPC?
Error waitToContinue(const Call& c);        // *WAI
Error selfTestQuery(const Call& c);         // *TST?

}  // namespace scpi
