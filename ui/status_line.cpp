// SPDX-License-Identifier: MIT
#include "ui/status_line.h"

#include <atomic>
#include <memory>

#include "chips/ds4520.h"
#include "core/frequency_plan.h"
#include "pll/spi_comms.h"
#include "model/instrument_jobs.h"
#include "ui/main_uir.h"
#include "ui/remote_sweep.h"
#include "ui/rt/uir.h"
#include "model/worker.h"
#include "core/default_instrument.h"
#include "ui/state/app_state.h"

namespace {

constexpr int kNoAnswer = 0xFFFFFF;  // a PLL read with nothing on the bus

// refresh compares this count with applicationsSeen_, so any number of applications between two
// refreshes counts as one change.
std::atomic<std::uint64_t> frequencyApplications{0};
std::atomic<bool> usbAccessRefused{false};

}  // namespace

std::string remoteClientsText(int clients) {
    return std::to_string(clients) + (clients == 1 ? " client" : " clients");
}

StatusTexts statusTexts(const StatusLineState& s) {
    StatusTexts t;
    // Refused access is reported only while no instrument is connected.
    if (!s.connected && s.accessRefused) {
        t.rf = "No USB permission";
        t.lock = "see README.md, \"Connecting a real instrument\"";
    } else if (!s.connected) {
        t.rf = "No instrument";
        t.lock = "connect it by USB (or start klyxfs --simulate)";
    } else {
        t.rf = !s.rfOn ? "RF unknown" : *s.rfOn ? "RF on" : "RF off";
        switch (s.lock) {
            case LockReading::NotRead:
                t.lock = "PLL not read yet";
                break;
            case LockReading::Locked:
                t.lock = "PLL locked";
                break;
            case LockReading::Unlocked:
                t.lock = "PLL unlocked";
                break;
        }
    }
    // Example: with 3 clients and a sweep started by "x", the field reads "Remote: 3 clients;
    // sweep by x (Escape stops it)".
    t.control = s.remote.clients > 0 ? "Remote: " + remoteClientsText(s.remote.clients) : "Local";
    if (s.remote.waitingForPopup) t.control += "; a command waits for the pop-up";
    if (s.remote.sweeping)
        t.control += "; sweep by " + s.remote.sweepStartedBy + " (Escape stops it)";
    if (!s.remote.notice.empty()) t.control += "; " + s.remote.notice;
    return t;
}

void takeRemoteSweep(RemoteActivity& a) {
    const RemoteSweepView& v = remoteSweep();
    a.sweeping = v.running;
    a.sweepStartedBy = v.startedBy;
    a.notice = v.notice;
}

std::optional<bool> rfLineAsWritten() {
    const model::SnapshotPtr shown = model::worker().shownState();
    const Ds4520Expander& x = shown->expanders[IOX_SUPPLIES];
    // Before the driver's first write the byte is unknown, and the line then says "RF unknown".
    if (!x.byteKnown) return std::nullopt;
    return ((x.sent >> Iox1::S3V3_5_EN) & 1u) != 0;
}

void LockReadSchedule::frequencyChanged(double now) {
    changePending_ = true;
    lastChange_ = now;
}

bool LockReadSchedule::due(double now) const {
    if (!everRead_) return true;
    if (changePending_ && now - lastChange_ >= kSettleSeconds) return true;
    return now - lastRead_ >= kIdleReadSeconds;
}

void LockReadSchedule::readAt(double now) {
    everRead_ = true;
    changePending_ = false;
    lastRead_ = now;
}

// lastRead_ is kept; clearing everRead_ alone makes the next read due at once.
void LockReadSchedule::restart() {
    everRead_ = false;
    changePending_ = false;
}

void noteFrequencyApplied() { ++frequencyApplications; }

void noteUsbAccessRefused(bool refused) { usbAccessRefused = refused; }

StatusLine::StatusLine()
    : read_([] { return pll_read(defaultInstrument(), HMC1035_REG_LOCK_DETECT); }) {}

void StatusLine::refresh(double now, bool busFree) {
    const std::uint64_t applied = frequencyApplications;
    if (applied != applicationsSeen_) {
        applicationsSeen_ = applied;
        schedule_.frequencyChanged(now);
    }
    // When disconnected, every reading is forgotten and the schedule restarts, so the first
    // refresh after a reconnection reads the lock.
    if (!app.usbConnected) {
        status_.connected = false;
        status_.accessRefused = usbAccessRefused;
        status_.rfOn.reset();
        status_.lock = LockReading::NotRead;
        schedule_.restart();
        return;
    }
    status_.connected = true;
    status_.rfOn = rfLineAsWritten();
    int debugReads = 0;
    // A NOREADS value of 0 means the Debug panel's reads are on, hence the inversion; if the
    // control cannot be read, debugReads stays 0 and this line takes its own readings.
    if (app.debugActive &&
        uir::getCtrlVal(app.debugPanel, PANELDEBUG_DEBUG_NOREADS, debugReads) == uir::ERR_NONE)
        debugReads = !debugReads;
    if (debugReads) {
        // The Debug panel's timer reads the lock while that panel is shown with its reads
        // on, and its lamp is the last reading once the timer has ticked. A read of our
        // own between its ticks would change the SDO level that panel samples.
        if (!debugReadsSince_) debugReadsSince_ = now;
        double interval = 0;
        uir::getCtrlAttr(app.debugPanel, PANELDEBUG_TIMER_DEBUG, uir::Attr::Interval, interval);
        int lit = 0;
        if (now - *debugReadsSince_ >= interval &&
            uir::getCtrlVal(app.debugPanel, PANELDEBUG_LOCK, lit) == uir::ERR_NONE)
            status_.lock = lit ? LockReading::Locked : LockReading::Unlocked;
        return;
    }
    // Leaving that mode forgets its start, so the next entry waits a full interval again.
    debugReadsSince_.reset();
    // The bus is the callbacks' while one runs, and nobody's once a quit has begun.
    // The operator's and the scripts' work on the instrument comes first: the lock is
    // read while the instrument worker has nothing else to do.
    if (!busFree || uir::inCallback() || uir::timerCallbacksSuspended() || uir::quitRequested() ||
        model::worker().busy() || !schedule_.due(now))
        return;
    // Marked read before queuing, so later refreshes do not queue again. The key also lets a
    // queued read replace an earlier one.
    schedule_.readAt(now);
    // Shared by the job, which fills it on the worker, and the completion, which reads it. The
    // completion also uses `this`, so the StatusLine must still exist when it runs.
    auto value = std::make_shared<int>(kNoAnswer);
    model::worker().run([value, read = read_] { *value = read(); },
                        [this, value] {
                            // The value still holds its start value when the read returned nothing
                            // on the bus, so the lock is shown as not read.
                            if (*value == kNoAnswer)
                                status_.lock = LockReading::NotRead;
                            else
                                status_.lock = hmc1035_locked(static_cast<std::uint32_t>(*value))
                                                   ? LockReading::Locked
                                                   : LockReading::Unlocked;
                        },
                        kLockReadJob);
}
