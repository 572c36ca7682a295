// SPDX-License-Identifier: MIT
#include "ui/shown_expanders.h"

#include "chips/instrument.h"
#include "core/default_instrument.h"
#include "ui/rt/worker.h"

namespace {

// Nothing read yet: no level known to have been sent.
ExpanderRecord nothingKnown() {
    ExpanderRecord r;
    // Every byte is flagged pending, so nothing counts as sent until a real record arrives.
    r.contents.fill(IOX_PIN8_PENDING | IOX_BYTE_PENDING);
    return r;
}

ExpanderRecord& lastShown() {
    static ExpanderRecord last = nothingKnown();
    return last;
}

}  // namespace

ExpanderRecord expanderRecord(const Instrument& inst) {
    ExpanderRecord r;
    for (std::size_t i = 0; i < r.outputs.size(); ++i) {
        r.outputs[i] = inst.ds4520.ioxOutReg[i];
        r.contents[i] = inst.ds4520.ioxContents[i];
    }
    return r;
}

ExpanderRecord shownExpanders() {
    // While the instrument may not be read here, the copy from the last completion or the last
    // direct read is shown.
    if (!uir::worker().mayReadInstrument()) return lastShown();
    const ExpanderRecord now = expanderRecord(defaultInstrument());
    // Reads made on the worker thread do not replace the copy; only user-interface reads and
    // noteExpanders do.
    if (!uir::worker().onWorkerThread()) lastShown() = now;
    return now;
}

void noteExpanders(const ExpanderRecord& record) { lastShown() = record; }
