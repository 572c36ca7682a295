// SPDX-License-Identifier: MIT
#pragma once
// What the tests of the servers share: the host's loop run until the test's clients are
// done, and the access log kept for them to look through.
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "remote/panels/headless_loop.h"
#include "ui/rt/uir.h"

// Runs the user-interface side until `clients` has finished on its thread.
inline void serveUntilDone(remote::HeadlessLoop& loop, const std::function<void()>& clients) {
    std::thread t([&] {
        clients();
        loop.post([] { uir::quitUserInterface(0); });
    });
    loop.runLoop();
    t.join();
}

// The access log's lines, written from the network thread.
class AccessLogRecord {
public:
    std::function<void(const std::string&)> sink() {
        return [this](const std::string& line) {
            const std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
        };
    }
    bool has(const std::string& part) {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string& line : lines_)
            if (line.find(part) != std::string::npos) return true;
        return false;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};
