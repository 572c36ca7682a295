// SPDX-License-Identifier: MIT
#pragma once
// The queue of port operations between the bus steps and the D2XX-style layer.
// Each USB transfer is a round trip to the chip, so the queue sends only what the
// pins need, in order:
// - a direction mask goes out (FT_SetBitMode) only when it differs from the chip's;
// - level bytes wait and leave together in one FT_Write at the next ordering point:
//   a direction change, a sample, or a flush;
// - a latch byte that changes no output's level is not sent; it is remembered and
//   sent before a direction change that would let it reach a pin;
// - samples are taken only where asked for; a sample asked for by portMarkSample
//   comes from synchronous bit-bang read-back (the chip samples the pins before
//   each byte it outputs, and one read fetches them all).
// Writing goes out in asynchronous bit-bang mode; the chip is switched to
// synchronous mode only for writes whose read-back is wanted.
//
// Under PortPolicy::TransferPerStep the same operations are made one transfer each,
// in synchronous bit-bang mode: every direction mask is sent, every latch byte of
// the I2C bus written at once, every sample taken (portGlance included); the serial
// bus's bytes wait until a flush, a sample asked for by portMarkSample, or 1024 of them.
#include <cstdint>
#include <vector>

#include "link/port.h"

// The policy the port's operations follow from now on (Batched unless chosen).
void portUsePolicy(Port& port, PortPolicy policy);
// The opening set the chip to mask and mode; its latch is not known.
void portOpened(Port& port, std::uint8_t mask, std::uint8_t mode);
// Forgets what the chip holds (the device was closed or a transfer failed).
void portForget(Port& port);

// The pins' direction mask (bit set: output). The status of the FT_SetBitMode sent,
// FT_OK when the chip already has this mask.
FT_STATUS portDirection(Port& port, std::uint8_t mask);
// A latch byte whose only effect is the levels of the outputs it drives.
void portLevels(Port& port, std::uint8_t byte);
// A latch byte that goes out even when it repeats the last one: on the serial
// bus each byte is also one bit-bang period of the timing the chip sees.
void portByte(Port& port, std::uint8_t byte);
// One sample of the pins as everything queued before leaves them; *pins is left
// unchanged when the sample fails.
FT_STATUS portSample(Port& port, std::uint8_t* pins);
// A look at the pins whose levels nobody uses: the batched queue takes no sample.
void portGlance(Port& port);
// Asks for a sample of the pins as the bytes queued so far leave them; it is taken
// from the read-back of the write that carries those bytes.
void portMarkSample(Port& port);
// Flushes and returns the samples asked for since the last call, in order; a
// sample that could not be read is 0xFF (every pin high, as with nobody there).
std::vector<std::uint8_t> portTakeSamples(Port& port);
// Puts every queued byte on the wire. The status of the last transfer made.
FT_STATUS portFlush(Port& port);
