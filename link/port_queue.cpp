// SPDX-License-Identifier: MIT
#include "link/port_queue.h"

#include <algorithm>

namespace {

// The value a sample takes when it could not be read: every pin high. Both the per-step sample and
// the sampled write store it for a failed read.
constexpr std::uint8_t kNoSample = 0xFF;
// Under TransferPerStep the serial bus's bytes go out once this many are queued. For example, 2500
// bytes leave as 1024 and 1024, and the last 452 leave at the next flush or sample.
constexpr std::size_t kStepwiseQueueBytes = 1024;  // the serial bus's block

bool stepwise(const Port& port) { return port.queue.policy == PortPolicy::TransferPerStep; }

// PortPolicy::TransferPerStep: each operation its own transfer, as it comes.
namespace perstep {

FT_STATUS flush(Port& port) {
    PortQueue& q = port.queue;
    if (q.bytes.empty()) return FT_OK;  // a write of nothing moves no pin
    std::uint32_t written = 0;
    const FT_STATUS st = FT_Write(port.ftHandle, q.bytes.data(),
                                  static_cast<std::uint32_t>(q.bytes.size()), &written);
    q.bytes.clear();
    return st;
}

// Every mask is sent, even one the chip already has, always in synchronous mode. The mask is
// recorded only because setMode resends it with a mode.
FT_STATUS direction(Port& port, std::uint8_t mask) {
    port.queue.mask = mask;
    return FT_SetBitMode(port.ftHandle, mask, FT_BITMODE_SYNC_BITBANG);
}

// Each I2C latch byte is its own one-byte write and bypasses the queue. Its status is dropped.
void levels(Port& port, std::uint8_t byte) {
    std::uint32_t written = 0;
    FT_Write(port.ftHandle, &byte, 1, &written);
}

void byte(Port& port, std::uint8_t b) {
    port.queue.bytes.push_back(b);
    if (port.queue.bytes.size() >= kStepwiseQueueBytes) flush(port);
}

// The waiting serial bytes leave first, so the sample shows the pins after them. A failed
// FT_GetBitMode may have written to pins, so the sample is reset to 0xFF.
void markSample(Port& port) {
    flush(port);
    std::uint8_t pins = kNoSample;
    if (FT_GetBitMode(port.ftHandle, &pins) != FT_OK) pins = kNoSample;
    port.queue.samples.push_back(pins);
}

}  // namespace perstep

// The latch is updated when the byte is queued, not when it is written. Later comparisons in
// portLevels and portDirection are therefore against what the chip will hold once the queue
// leaves.
void emit(PortQueue& q, std::uint8_t byte) {
    q.bytes.push_back(byte);
    q.latch = byte;
    q.latchKnown = true;
}

// After a failure the chip's state is forgotten, so the next mode, mask or latch is sent again
// rather than skipped as already there.
FT_STATUS checked(Port& port, FT_STATUS st) {
    if (st != FT_OK) {
        ++port.failedTransfers.value;
        portForget(port);
    }
    return st;
}

// The mode is recorded even when the call fails; checked then clears known, so the next call sends
// it again.
FT_STATUS setMode(Port& port, std::uint8_t mode) {
    PortQueue& q = port.queue;
    if (q.known && q.mode == mode) return FT_OK;
    const FT_STATUS st = FT_SetBitMode(port.ftHandle, q.mask, mode);
    q.mode = mode;
    return checked(port, st);
}

// Writes the queued bytes with their read-back and keeps the samples asked for.
FT_STATUS writeSampled(Port& port) {
    // sampleAt must be non-empty, since back() is read; portFlush calls this only then.
    PortQueue& q = port.queue;
    // The last sample is the pins after the last byte: one more byte, repeating it,
    // carries that sample back (the pins do not change).
    bool sampleAfterWrite = false;
    // The chip samples the pins before each byte it outputs, so a mark at bytes.size() has no
    // read-back in this write. Take bytes {A,B} with marks 0 and 2: read-back 0 is the pins before
    // A, and mark 2 needs a third byte. Repeating the latch B gives it, and the pins do not move.
    // Without a known latch, nothing is repeated and the pins are read after the write instead.
    if (q.sampleAt.back() >= q.bytes.size()) {
        if (q.latchKnown)
            q.bytes.push_back(q.latch);
        else
            sampleAfterWrite = true;
    }
    // Captured before setMode changes q.mode, so it records whether this write switches the chip
    // into synchronous mode.
    const bool switching = !(q.known && q.mode == FT_BITMODE_SYNC_BITBANG);
    FT_STATUS st = setMode(port, FT_BITMODE_SYNC_BITBANG);
    // Read-back in the chip from before (another mode, a read cut short) would be
    // taken for this write's; the host-to-chip side is left alone.
    if (st == FT_OK && (switching || !q.readbackClean))
        st = checked(port, FT_Purge(port.ftHandle, FT_PURGE_RX));
    std::vector<std::uint8_t> readback(q.bytes.size(), kNoSample);
    std::uint32_t n = 0;
    // Bytes are empty only when every mark is at 0 and the latch is unknown; then each mark is
    // answered by FT_GetBitMode.
    if (!q.bytes.empty()) {
        std::uint32_t written = 0;
        st = checked(port, FT_Write(port.ftHandle, q.bytes.data(),
                                    static_cast<std::uint32_t>(q.bytes.size()), &written));
        if (st == FT_OK) {
            st = checked(port, FT_Read(port.ftHandle, readback.data(), written, &n));
        }
        // A short or failed read may leave read-back in the chip, so the next sampled write purges
        // first.
        q.readbackClean = st == FT_OK && n == written;
    }
    // Marks are answered in order: from read-back when it arrived, from a read after the write for
    // a mark past its end, otherwise 0xFF. A failing FT_GetBitMode replaces the write's status.
    for (std::size_t at : q.sampleAt) {
        if (at < n) {
            q.samples.push_back(readback[at]);
        } else if (sampleAfterWrite && at >= q.bytes.size()) {
            std::uint8_t pins = kNoSample;
            st = checked(port, FT_GetBitMode(port.ftHandle, &pins));
            q.samples.push_back(pins);
        } else {
            q.samples.push_back(kNoSample);
        }
    }
    q.sampleAt.clear();
    q.bytes.clear();
    return st;
}

}  // namespace

void portUsePolicy(Port& port, PortPolicy policy) { port.queue.policy = policy; }

// Waiting bytes, marks and samples are dropped; only the policy survives. The latch is unknown, so
// the first portLevels byte is always queued.
void portOpened(Port& port, std::uint8_t mask, std::uint8_t mode) {
    const PortPolicy policy = port.queue.policy;
    port.queue = PortQueue{};
    port.queue.policy = policy;
    port.queue.known = true;
    port.queue.mask = mask;
    port.queue.mode = mode;
}

// Only knowledge of the chip is dropped. Queued bytes, marks, samples and the wanted byte stay.
void portForget(Port& port) {
    PortQueue& q = port.queue;
    q.known = false;
    q.latchKnown = false;
    q.readbackClean = false;
}

// With marks waiting, the whole queue goes out as one sampled write; otherwise as one asynchronous
// write.
FT_STATUS portFlush(Port& port) {
    if (stepwise(port)) return perstep::flush(port);
    PortQueue& q = port.queue;
    if (!q.sampleAt.empty()) return writeSampled(port);
    if (q.bytes.empty()) return FT_OK;
    FT_STATUS st = setMode(port, FT_BITMODE_ASYNC_BITBANG);
    std::uint32_t written = 0;
    const FT_STATUS w = FT_Write(port.ftHandle, q.bytes.data(),
                                 static_cast<std::uint32_t>(q.bytes.size()), &written);
    q.bytes.clear();
    // A failed mode switch was already counted, and its status is returned. The write's status
    // counts only when the switch succeeded, and the bytes are cleared either way.
    if (st == FT_OK) st = checked(port, w);
    return st;
}

FT_STATUS portDirection(Port& port, std::uint8_t mask) {
    if (stepwise(port)) return perstep::direction(port, mask);
    PortQueue& q = port.queue;
    if (q.known && q.mask == mask) return FT_OK;
    // Pins becoming outputs take the latch the bus steps asked for.
    if (q.wantedKnown && (!q.latchKnown || ((q.wanted ^ q.latch) & mask) != 0)) emit(q, q.wanted);
    // The queued bytes leave under the old mask, before the direction changes.
    portFlush(port);
    const bool wasKnown = q.known;
    const FT_STATUS st = FT_SetBitMode(port.ftHandle, mask, q.mode);
    q.mask = mask;
    // An unknown chip becomes known only through a successful mask. On failure, checked forgets it
    // again.
    q.known = wasKnown || st == FT_OK;
    return checked(port, st);
}

void portLevels(Port& port, std::uint8_t byte) {
    if (stepwise(port)) return perstep::levels(port, byte);
    PortQueue& q = port.queue;
    q.wanted = byte;
    q.wantedKnown = true;
    // The byte is queued only when it changes a driven output or the chip is unknown. For example,
    // with mask 0x0F and latch 0x35, the byte 0xB5 gives (0xB5^0x35)&0x0F = 0, so it is only
    // remembered.
    if (!q.known || !q.latchKnown || ((byte ^ q.latch) & q.mask) != 0) emit(q, byte);
}

void portByte(Port& port, std::uint8_t byte) {
    if (stepwise(port)) return perstep::byte(port, byte);
    PortQueue& q = port.queue;
    q.wanted = byte;
    q.wantedKnown = true;
    emit(q, byte);
}

// Batched, the queue is flushed first so the sample follows every queued byte.
FT_STATUS portSample(Port& port, std::uint8_t* pins) {
    // One step at a time, the serial bus's waiting bytes stay where they are.
    if (stepwise(port)) return FT_GetBitMode(port.ftHandle, pins);
    portFlush(port);
    return checked(port, FT_GetBitMode(port.ftHandle, pins));
}

// Only the per-step link reads the pins here; the reading is discarded.
void portGlance(Port& port) {
    if (!stepwise(port)) return;
    std::uint8_t pins = kNoSample;
    FT_GetBitMode(port.ftHandle, &pins);
}

void portMarkSample(Port& port) {
    if (stepwise(port)) return perstep::markSample(port);
    // The mark is the index of the next queued byte, whose read-back is the pins after every byte
    // before it.
    port.queue.sampleAt.push_back(port.queue.bytes.size());
}

// The flush resolves waiting marks. The swap hands over the samples and leaves the queue's list
// empty.
std::vector<std::uint8_t> portTakeSamples(Port& port) {
    portFlush(port);
    std::vector<std::uint8_t> out;
    out.swap(port.queue.samples);
    return out;
}
