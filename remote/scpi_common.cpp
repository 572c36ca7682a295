// SPDX-License-Identifier: MIT
#include "remote/scpi_common.h"

#include <cstdint>
#include <string>

#include "remote/scpi_values.h"

namespace scpi {

namespace {

constexpr Bounds REGISTER_BOUNDS{0.0, 255.0, 0.0};
constexpr unsigned char FIRST_PRINTABLE = 0x20;
constexpr unsigned char DELETE_CHAR = 0x7F;
// 488.2: the serial number field is 0 when the instrument has none.
constexpr const char* NO_SERIAL_NUMBER = "0";

// Identity fields come from the instrument's USB strings: nothing in them may end
// a field, a reply or the line.
std::string identityField(const std::string& text, const char* whenEmpty) {
    if (text.empty()) return whenEmpty;
    std::string s = text;
    for (char& ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < FIRST_PRINTABLE || c >= DELETE_CHAR || ch == ',' || ch == ';') ch = '_';
    }
    return s;
}

}  // namespace

Identity identityAnswered(const Identity& id) {
    return {identityField(id.manufacturer, ""), identityField(id.model, ""),
            identityField(id.serialNumber, NO_SERIAL_NUMBER), identityField(id.version, "")};
}

namespace {

// A query without parameters answered with a number.
template <typename Read>
Error answerNumber(const Call& c, Read read) {
    if (const Error e = expectNoParameters(c.unit); e != Error::None) return e;
    c.answer = std::to_string(read());
    return Error::None;
}

// *ESE and *SRE: an 8-bit mask, set or asked for.
template <void (Status::*set)(std::uint8_t), std::uint8_t (Status::*get)() const>
Error enableMask(const Call& c) {
    if (c.unit.query) return answerNumber(c, [&] { return (c.status.*get)(); });
    int mask = 0;
    if (const Error e = readInteger(c.unit, REGISTER_BOUNDS, mask); e != Error::None) return e;
    (c.status.*set)(static_cast<std::uint8_t>(mask));
    return Error::None;
}

// *WAI and *OPC? hold the message while a sweep runs (sent with parameters they are
// refused instead).
bool holdForSweep(const Call& c, Wait wait) {
    if (!c.unit.params.empty() || !c.instrument.operationPending()) return false;
    c.client.wait = wait;
    return true;
}

}  // namespace

Error identificationQuery(const Call& c) {
    if (const Error e = expectNoParameters(c.unit); e != Error::None) return e;
    const Identity id = identityAnswered(c.instrument.target().identity());
    c.answer = id.manufacturer + "," + id.model + "," + id.serialNumber + "," + id.version;
    return Error::None;
}

Error resetCommand(const Call& c) {
    if (const Error e = expectNoParameters(c.unit); e != Error::None) return e;
    if (!c.instrument.target().present()) return Error::HardwareMissing;
    c.instrument.reset();
    c.client.opcArmed = false;
    return Error::None;
}

Error clearStatus(const Call& c) {
    if (const Error e = expectNoParameters(c.unit); e != Error::None) return e;
    c.status.clear();
    c.client.opcArmed = false;
    return Error::None;
}

Error eventStatusEnable(const Call& c) {
    return enableMask<&Status::setEventEnable, &Status::eventEnable>(c);
}

Error eventStatusRegister(const Call& c) {
    return answerNumber(c, [&] { return c.status.takeEvents(); });
}

Error serviceRequestEnable(const Call& c) {
    return enableMask<&Status::setServiceEnable, &Status::serviceEnable>(c);
}

// The replies of this message so far wait in its output.
Error statusByteQuery(const Call& c) {
    return answerNumber(c, [&] { return c.status.statusByte(c.repliesHeld); });
}

Error operationComplete(const Call& c) {
    if (c.unit.query && holdForSweep(c, Wait::OperationQuery)) return Error::None;
    if (const Error e = expectNoParameters(c.unit); e != Error::None) return e;
    if (c.unit.query) {
        c.answer = "1";
    } else {
        c.client.opcArmed = true;
        c.settle();
    }
    return Error::None;
}

Error waitToContinue(const Call& c) {
    if (holdForSweep(c, Wait::Operation)) return Error::None;
    return expectNoParameters(c.unit);
}

Error selfTestQuery(const Call& c) {
    Target& t = c.instrument.target();
    return answerReading(
        c, [&t](Target::Reading r) { t.startSelfTest(std::move(r)); },
        [](bool passed) { return passed ? "0" : "1"; });
}

}  // namespace scpi
