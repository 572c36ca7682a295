// SPDX-License-Identifier: MIT
// klyxfs-bench: for each operation, the library calls it makes by kind against
// the calls its bus protocol needs, the program's own CPU time against a device
// that only counts calls and on the simulated instrument, and the ratio of that
// CPU time to a modeled USB time of 125 us per bit-mode change, pin read and write.
// Then the transfers the libftdi1 backend makes on the emulated chip per operation,
// the time they come to and the round-trip goals (bench/emulated_link.h); the
// responsiveness goals (bench/responsiveness.h); and the remote-control round trips
// on loopback (bench/remote.h).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/call_counter.h"
#include "bench/emulated_link.h"
#include "bench/operations.h"
#include "bench/protocol_cost.h"
#include "bench/remote.h"
#include "bench/responsiveness.h"
#include "link/ft_backend.h"
#include "sim/hmc1035.h"
#include "sim/instrument.h"
#include "base/clock.h"
#include "ui/rt/uir.h"

namespace {

constexpr double kUsbCallMicroseconds = 125.0;
const char* const kCountTag = "/count";
const char* const kSimTag = "/sim";

struct Result {
    bench::CallCounts need;
    bench::CallCounts onSim;
    bench::CallCounts onCounter;
    double waits = 0;
    int unchangedWrites = 0;
    std::vector<std::uint8_t> pins;
    double cpuCounter = -1;  // microseconds per operation
    double cpuSim = -1;
};

bench::CallCounter& simCounter() {
    static bench::CallCounter c(&sim::instrument().backend());
    return c;
}
bench::CallCounter& countingDevice() {
    static bench::CallCounter c;
    return c;
}

std::map<std::string, Result> results;

sim::Hmc1035& pll() { return *sim::instrument().pinDevice<sim::Hmc1035>(); }

// One run on the simulator with its traffic decoded, then one on the counting device
// fed the same pin levels.
void observe(const bench::Operation& op, Result& r) {
    bench::prepare(simCounter());
    sim::instrument().i2c().clearLog();
    const std::size_t firstEvent = pll().events().size();
    simCounter().clear();
    simCounter().recordPins();
    bench::takeWaits();
    const bench::ExpanderRegisters before = bench::expanderRegisters();
    op.run();
    r.unchangedWrites = bench::unchangedExpanderWrites(sim::instrument().i2c(), before);
    r.onSim = simCounter().counts();
    r.pins = simCounter().recordedPins();
    r.waits = bench::takeWaits();
    r.need =
        op.fixedNeed ? op.need : bench::protocolCalls(sim::instrument().i2c(), pll(), firstEvent);

    bench::prepare(countingDevice());
    countingDevice().replayPins(r.pins);
    countingDevice().clear();
    op.run();
    r.onCounter = countingDevice().counts();
    bench::takeWaits();
}

void timeOperation(benchmark::State& state, const bench::Operation& op, bool onSim) {
    bench::prepare(onSim ? static_cast<FtBackend&>(simCounter()) : countingDevice());
    if (!onSim) countingDevice().replayPins(results[op.name].pins);
    for (auto _ : state) op.run();
    bench::takeWaits();
}

// Keeps each benchmark's CPU time per iteration for the table.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration) continue;
            const std::string name = run.benchmark_name();
            for (const char* tag : {kCountTag, kSimTag}) {
                const std::size_t at = name.rfind(tag);
                if (at == std::string::npos || at + std::string(tag).size() != name.size())
                    continue;
                Result& r = results[name.substr(0, at)];
                (tag == kCountTag ? r.cpuCounter : r.cpuSim) = run.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

std::string excess(const bench::CallCounts& made, const bench::CallCounts& need) {
    std::string out;
    auto more = [&out](const char* what, std::uint64_t m, std::uint64_t n) {
        if (m <= n) return;
        out += (out.empty() ? "" : ", ") + std::to_string(m - n) + " more " + what;
    };
    more("bit-mode changes", made.bitModes, need.bitModes);
    more("pin reads", made.pinReads, need.pinReads);
    more("writes", made.writes, need.writes);
    more("written bytes", made.writeBytes, need.writeBytes);
    more("list calls", made.lists, need.lists);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<bench::Operation> ops = bench::operations();
    for (const auto& op : ops) observe(op, results[op.name]);

    for (const auto& op : ops) {
        benchmark::RegisterBenchmark((op.name + kCountTag).c_str(), timeOperation, op, false)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((op.name + kSimTag).c_str(), timeOperation, op, true)
            ->Unit(benchmark::kMicrosecond);
    }
    bench::registerRemoteBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    setFtBackend(nullptr);
    base::setClock(nullptr);

    std::printf(
        "\nLibrary calls per operation (sbm: bit-mode changes, gbm: pin reads, wr: writes/bytes, "
        "lst: list calls); times in us per operation; waits excluded, shown apart\n");
    double maxRatio = 0;
    for (const auto& op : ops) {
        const Result& r = results[op.name];
        const double usb = kUsbCallMicroseconds * static_cast<double>(r.onCounter.busCalls());
        const double ratio = usb > 0 && r.cpuCounter >= 0 ? r.cpuCounter / usb : 0;
        maxRatio = std::max(maxRatio, ratio);
        std::printf("%-32s calls  %s\n", op.name.c_str(), bench::describe(r.onCounter).c_str());
        std::printf("%-32s needs  %s\n", "", bench::describe(r.need).c_str());
        const std::string more = excess(r.onCounter, r.need);
        if (!more.empty()) std::printf("%-32s EXCESS %s\n", "", more.c_str());
        if (r.unchangedWrites > 0)
            std::printf("%-32s note   %d expander write(s) changed no register\n", "",
                        r.unchangedWrites);
        if (r.onSim != r.onCounter)
            std::printf("%-32s on the simulator: %s\n", "", bench::describe(r.onSim).c_str());
        std::printf("%-32s cpu %.2f (simulator %.2f), usb %.0f, cpu/usb %.5f, waits %.3f s\n", "",
                    r.cpuCounter, r.cpuSim, usb, ratio, r.waits);
    }
    std::printf("max cpu/usb ratio: %.5f over all operations\n", maxRatio);
    bench::reportEmulatedLink();
    bench::reportResponsiveness();
    return 0;
}
