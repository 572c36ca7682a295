// SPDX-License-Identifier: MIT
#pragma once
// The instrument as a remote client drives it: a scripted operator. Every setting
// is an operator's entry on the main or More Features panel made through the
// run-time's operator calls, so the callbacks, the panels' echoes and settings.cfg
// follow a script exactly as they follow the operator; every value is read back
// from the panels. Runs on the user-interface thread, with the panels loaded and
// the main panel displayed. Settings reach the instrument through the instrument
// worker (model/worker.h); the few reads that need the instrument wait for it.
#include "model/snapshot.h"
#include "remote/scpi_target.h"

namespace remote {

// *IDN? fields: the maker on the main panel's title, the model the instrument's
// USB description, the program's version.
constexpr const char* MAKER = "ZELOVANT";

class PanelTarget : public scpi::Target {
public:
    scpi::Limits limits() override;
    scpi::Identity identity() override;
    bool selfTest() override;
    // On the instrument worker, busy() until the result is handed over.
    void startSelfTest(Reading result) override;
    // As the connection watch last found it.
    bool present() override;
    // The instrument worker has settings still to put on the instrument.
    bool busy() override;
    std::uint64_t failedTransfers() override;
    // The state the instrument worker's jobs leave, job by job.
    std::uint64_t markState() override;
    bool stateReady(std::uint64_t mark) override;
    void beginView(std::uint64_t mark) override;
    void endView(std::uint64_t mark) override;
    // The state queries answer from `state` (one a job left) until it is cleared with
    // null, for a reader that is no client (the web panel's view).
    void viewSnapshot(model::SnapshotPtr state) { view_ = std::move(state); }

    bool setFrequency(double hz) override;
    double frequency() override;
    bool setAmplitude(float mv) override;
    float amplitude() override;
    // The RF choice, as the More Features panel's RF On switch makes it; no panel is
    // opened. Output on is refused in a band that keeps the RF line low.
    bool setOutput(bool on) override;
    bool output() override;
    bool setSyncDivisor(int n) override;
    int syncDivisor() override;
    double syncFrequency() override;
    bool locked() override;
    void startLockRead(Reading result) override;
    void holdPower(double dbm) override;
    bool powerUnreachable() override;
    // The instrument model's.
    model::SweepSettings& sweepSettings() override;

private:
    // The state viewed by the queries, when one is; otherwise they read the panels.
    model::SnapshotPtr view_;
    static void readOnWorker(bool (*read)(), Reading result);
    bool readNow(void (PanelTarget::*start)(Reading));
};

}  // namespace remote
