// SPDX-License-Identifier: MIT
#pragma once
// The line under the main panel: the RF enable line as the instrument has it, the
// PLL's lock as last read, and whether the operator alone or remote clients drive
// the instrument. What it says is decided here, without a toolkit; the front-end
// only draws the texts.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

enum class LockReading { NotRead, Locked, Unlocked };

struct RemoteActivity {
    int clients = 0;               // remote-control connections open
    bool waitingForPopup = false;  // a remote command waits until a pop-up is answered
    bool sweeping = false;         // a remote client's sweep runs
    std::string sweepStartedBy;    // who started it
    std::string notice;            // what the operator last met of it
};

// The remote sweep as the operator sees it (ui/remote_sweep.h), for the status line.
void takeRemoteSweep(RemoteActivity& a);

struct StatusLineState {
    bool connected = false;
    std::optional<bool> rfOn;  // the RF enable line as last written; none when unknown
    LockReading lock = LockReading::NotRead;
    RemoteActivity remote;
    bool accessRefused = false;  // an FTDI device is there that this user may not open
};

// The line's three fields, left to right.
struct StatusTexts {
    std::string rf, lock, control;
    bool operator==(const StatusTexts& o) const {
        return rf == o.rf && lock == o.lock && control == o.control;
    }
};

StatusTexts statusTexts(const StatusLineState& s);
// "1 client", "3 clients".
std::string remoteClientsText(int clients);

// The RF enable line (expander 1, pin 2) as the expander driver last wrote it; none
// while the driver's record may differ from the chip (before its first write).
std::optional<bool> rfLineAsWritten();

// A PLL read costs a few hundred USB round trips, so the lock is read once the
// frequency has stayed put for a moment after a change, and otherwise at most every
// kIdleReadSeconds. Times on the program's clock.
class LockReadSchedule {
public:
    static constexpr double kSettleSeconds = 0.25;
    static constexpr double kIdleReadSeconds = 5.0;

    void frequencyChanged(double now);
    bool due(double now) const;
    void readAt(double now);
    // Forget every reading: the next one is due at once (a new connection).
    void restart();

private:
    bool everRead_ = false;
    bool changePending_ = false;
    double lastChange_ = 0.0;
    double lastRead_ = 0.0;
};

// Every frequency application tells the status line, which then reads the lock again.
void noteFrequencyApplied();
// Each look at the USB devices tells whether one was there that this user may not open.
void noteUsbAccessRefused(bool refused);

// The program's status line: keeps the last readings and takes new ones.
class StatusLine {
public:
    // Reads the PLL's lock-detect register (24 bits; all ones when nothing answers).
    using LockRegisterRead = std::function<int()>;
    StatusLine();
    explicit StatusLine(LockRegisterRead read) : read_(std::move(read)) {}

    // Takes the RF line from the expander driver's record and reads the lock when it
    // is due. `busFree`: no callback or pop-up is running, so the bus may be used.
    void refresh(double now, bool busFree);
    void setRemote(const RemoteActivity& r) { status_.remote = r; }
    const StatusLineState& status() const { return status_; }
    StatusTexts texts() const { return statusTexts(status_); }

private:
    LockRegisterRead read_;
    StatusLineState status_;
    LockReadSchedule schedule_;
    std::uint64_t applicationsSeen_ = 0;
    std::optional<double> debugReadsSince_;  // the Debug panel's timer reads the lock
};
