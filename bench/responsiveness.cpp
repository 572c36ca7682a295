// SPDX-License-Identifier: MIT
#include "bench/responsiveness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "tests/remote/socket_client.h"

namespace bench {

namespace {
constexpr double kAnswerGoalMs = 50;  // another client's *IDN? while frequencies change
constexpr double kStallGoalMs = 50;   // the Qt event loop never goes longer without running

// The program under measurement runs as its own process with the emulated FT232R
// preloaded, each USB transfer taking this long.
constexpr const char* kLatencyUs = "1000";
constexpr const char* kSettings =
    "KLYX_FS_ConfigData V1.1.0\nFREQUENCY 24.0000\nAMPLITUDE 900.0000\nSYNC_DIVISOR 127\n";
// Frequencies across the bands, each changed to in turn by one client.
constexpr const char* kFrequenciesGHz[] = {"5", "9.5", "13", "17.5", "21", "26", "30.5", "7"};
// The other client asks *IDN? this often while they change.
constexpr int kProbeEveryMs = 5;
// The GUI host's watch keeps the event loop's gaps from this long on.
constexpr double kWatchThresholdMs = 2;
// Start-up (the bring-up at 1 ms per transfer) may take this long before replies come.
constexpr int kStartUpTries = 12;  // of the client's 10 s reply time-out each

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The folder of this program: klyxfs and klyxfs-cli are built beside it, the
// emulated chip's library in ../lib.
std::string binDir() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string p(path, static_cast<std::size_t>(n));
    return p.substr(0, p.rfind('/'));
}

std::uint16_t freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// The file in the host's folder where the GUI host's event-loop watch writes its gaps.
constexpr const char* kLoopGapsFile = "loop-gaps.txt";

// A host started in a folder of its own (its settings.cfg stays there), ended with
// SIGTERM as its service is.
class Host {
public:
    Host(const std::string& program, const std::vector<std::string>& args, std::uint16_t port) {
        char folder[] = "/tmp/klyxfs-bench-XXXXXX";
        if (!::mkdtemp(folder)) return;
        folder_ = folder;
        // The GUI restores it at start; without it a pop-up would wait for an operator.
        if (std::FILE* f = std::fopen((folder_ + "/settings.cfg").c_str(), "w")) {
            std::fputs(kSettings, f);
            std::fclose(f);
        }
        std::fflush(stdout);
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back("--listen");
        argv.push_back("127.0.0.1:" + std::to_string(port));
        const std::string preload = binDir() + "/../lib/libklyxfs_usbemu.so";
        pid_ = ::fork();
        if (pid_ != 0) return;
        if (::chdir(folder) != 0) std::_Exit(127);
        // Its notices (clients coming and going, Qt's platform) would break up the table.
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, STDOUT_FILENO);
        ::dup2(quiet, STDERR_FILENO);
        ::setenv("LD_PRELOAD", preload.c_str(), 1);
        ::setenv("KLYXFS_USBEMU_LATENCY_US", kLatencyUs, 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("KLYXFS_LOOP_WATCH", (folder_ + "/" + kLoopGapsFile).c_str(), 1);
        std::vector<char*> c;
        for (std::string& a : argv) c.push_back(a.data());
        c.push_back(nullptr);
        ::execv(c[0], c.data());
        std::_Exit(127);
    }
    ~Host() {
        stop();
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    // The longest the host's Qt event loop went without running at some time between
    // from and to (steady clock, the same monotonic clock in both processes), in ms,
    // once the host has stopped; gaps under the watch's threshold read as it.
    // -1: the host kept no watch.
    double longestLoopGapMs(Clock::time_point from, Clock::time_point to) const {
        std::FILE* f = std::fopen((folder_ + "/" + kLoopGapsFile).c_str(), "r");
        if (!f) return -1;
        const auto ns = [](Clock::time_point t) {
            return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch())
                .count();
        };
        double longest = kWatchThresholdMs;
        long long start = 0, end = 0;
        while (std::fscanf(f, "%lld %lld", &start, &end) == 2)
            if (end > ns(from) && start < ns(to))
                longest = std::max(longest, static_cast<double>(end - start) / 1e6);
        std::fclose(f);
        return longest;
    }

private:
    pid_t pid_ = -1;
    std::string folder_;
};

// A connection that has had its first answer (the host has started).
std::unique_ptr<SocketClient> connectTo(std::uint16_t port) {
    for (int i = 0; i < 200; ++i) {
        auto c = std::make_unique<SocketClient>(port);
        if (c->connected()) {
            c->send("*IDN?\n");
            for (int t = 0; t < kStartUpTries; ++t) {
                const std::string r = c->readLine();
                if (r == SocketClient::CLOSED) break;
                if (r != SocketClient::TIMED_OUT) return c;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return nullptr;
}

// One line of reply, however long the instrument takes for it.
std::string reply(SocketClient& c) {
    for (int t = 0; t < kStartUpTries; ++t) {
        const std::string r = c.readLine();
        if (r != SocketClient::TIMED_OUT) return r;
    }
    return SocketClient::TIMED_OUT;
}

struct WhileChanging {
    double worstAnswerMs = 1e9;  // no answer at all reads as far too long
    double longestLoopGapMs = -1;
    double longestLoopGapFromStartMs = -1;  // the host's start-up included
    // How much longer FREQ? from the second client waited than the longest frequency
    // change took (it may wait for the change on its way, not for more).
    double stateQueryBeyondChangeMs = 1e9;
};

// The longest a second client waited for *IDN? while the first changed frequencies
// one after the other (each with *OPC?, so each is on the instrument before the next),
// and the longest the host's event loop went without running meanwhile.
WhileChanging whileChanging(const std::string& program, const std::vector<std::string>& args,
                            const char* hostName) {
    const std::uint16_t port = freeLoopbackPort();
    const Clock::time_point launched = Clock::now();
    Host host(binDir() + "/" + program, args, port);
    std::unique_ptr<SocketClient> changer = connectTo(port);
    std::unique_ptr<SocketClient> asker = connectTo(port);
    if (!changer || !asker) {
        std::printf("  %s: no answer from the host\n", hostName);
        return {};
    }
    const Clock::time_point from = Clock::now();
    std::atomic<bool> changing{true};
    double changesMs = 0;
    double longestChangeMs = 0;
    std::thread changes([&] {
        const Clock::time_point t0 = Clock::now();
        for (const char* ghz : kFrequenciesGHz) {
            const Clock::time_point c0 = Clock::now();
            changer->send(std::string("FREQ ") + ghz + " GHZ;*OPC?\n");
            reply(*changer);
            longestChangeMs = std::max(longestChangeMs, msSince(c0));
        }
        changesMs = msSince(t0);
        changing = false;
    });
    double worst = 0;
    double worstState = 0;
    int asked = 0;
    while (changing) {
        // *IDN? reads no instrument state and answers at once; FREQ? answers once the
        // change handed over before it is on the instrument.
        const bool state = asked % 2 != 0;
        const Clock::time_point t0 = Clock::now();
        asker->send(state ? "FREQ?\n" : "*IDN?\n");
        reply(*asker);
        double& worstOfKind = state ? worstState : worst;
        worstOfKind = std::max(worstOfKind, msSince(t0));
        ++asked;
        std::this_thread::sleep_for(std::chrono::milliseconds(kProbeEveryMs));
    }
    changes.join();
    const Clock::time_point to = Clock::now();
    std::printf("  %s: %zu frequency changes took %.0f ms; %d *IDN? asked meanwhile\n", hostName,
                std::size(kFrequenciesGHz), changesMs, asked);
    std::fflush(stdout);
    changer.reset();
    asker.reset();
    host.stop();
    return {worst, host.longestLoopGapMs(from, to), host.longestLoopGapMs(launched, to),
            std::max(0.0, worstState - longestChangeMs)};
}

}  // namespace

std::vector<ResponsivenessRow> responsivenessRows() {
    // One run of each host gives all of its rows.
    auto serve = std::make_shared<std::optional<WhileChanging>>();
    auto serveRun = [serve] {
        if (!*serve) *serve = whileChanging("klyxfs-cli", {"serve"}, "serve");
        return **serve;
    };
    auto gui = std::make_shared<std::optional<WhileChanging>>();
    auto guiRun = [gui] {
        if (!*gui) *gui = whileChanging("klyxfs", {}, "GUI host");
        return **gui;
    };
    return {
        {"*IDN? from another client, serve", kAnswerGoalMs,
         [serveRun] { return serveRun().worstAnswerMs; }},
        {"FREQ? beyond the longest change, serve", 0,
         [serveRun] { return serveRun().stateQueryBeyondChangeMs; }},
        {"*IDN? from another client, GUI host", kAnswerGoalMs,
         [guiRun] { return guiRun().worstAnswerMs; }},
        // Measured inside the host by a 1 ms timer on the Qt thread (KLYXFS_LOOP_WATCH).
        {"longest Qt event loop gap, GUI host", kStallGoalMs,
         [guiRun] { return guiRun().longestLoopGapMs; }},
        {"  the same from the host's start", kStallGoalMs,
         [guiRun] { return guiRun().longestLoopGapFromStartMs; }},
        // A state query waits for the setting on its way: measured as how much longer
        // than the longest frequency change it waited.
        {"FREQ? beyond the longest change, GUI host", 0,
         [guiRun] { return guiRun().stateQueryBeyondChangeMs; }},
    };
}

void reportResponsiveness() {
    std::printf(
        "\nResponsiveness on the emulated FT232R at 1 ms per transfer, while frequencies "
        "change\n");
    std::printf("%-44s %12s  %s\n", "measurement", "worst", "goal");
    for (const ResponsivenessRow& row : responsivenessRows()) {
        if (!row.measure) {
            std::printf("%-44s %12s  <= %.0f ms\n", row.name.c_str(), "not measured", row.goalMs);
            continue;
        }
        const double worst = row.measure();
        if (worst < 0) {
            std::printf("%-44s %12s  <= %.0f ms NOT MET\n", row.name.c_str(), "no reading",
                        row.goalMs);
            continue;
        }
        std::printf("%-44s %9.1f ms  <= %.0f ms %s\n", row.name.c_str(), worst, row.goalMs,
                    worst <= row.goalMs ? "met" : "NOT MET");
    }
}

}  // namespace bench
