// SPDX-License-Identifier: MIT
#pragma once
// The portmapper keeps one entry for the VXI-11 core channel per machine, so with
// one VXI-11 server per instrument only one of them is found as TCPIP::host::INSTR:
// the one holding the entry. It hands each connection for another instrument to
// that instrument's server (vxi11_directory.h). The others watch the entry and take
// it over once its holder no longer listens, so that stopping any one server leaves
// the rest reachable.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace remote {

// The port the machine's portmapper gives for the core channel; 0 when none.
std::uint16_t vxi11RegisteredPort();

// How often a server that does not hold the entry looks whether its holder is gone.
constexpr std::chrono::milliseconds REGISTRATION_WATCH_PERIOD{2000};

class Vxi11Registration {
public:
    explicit Vxi11Registration(std::uint16_t port) : port_(port) {}
    ~Vxi11Registration();
    Vxi11Registration(const Vxi11Registration&) = delete;
    Vxi11Registration& operator=(const Vxi11Registration&) = delete;

    enum class Claim { Held, HeldByAnother, NoPortmapper };
    // Takes the entry when it is free or left by a server that no longer listens on
    // this machine; an entry of a server that still listens is left as it is.
    Claim claim();
    // Every `period`, claims again on a thread of its own, and reports through `log`
    // when the entry became this server's (taken over) or stopped being it.
    void watch(std::chrono::milliseconds period, std::function<void(const std::string&)> log);
    // Ends the watch and takes the entry away when it is still this server's own.
    void release();

private:
    void watching(std::chrono::milliseconds period);

    const std::uint16_t port_;
    std::function<void(const std::string&)> log_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool held_ = false;
    std::thread thread_;
};

}  // namespace remote
