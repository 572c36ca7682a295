// SPDX-License-Identifier: MIT
#pragma once
// The user-interface thread of a host without a screen: the run-time's event loop
// as a front-end that waits for work handed over from the network thread, for the
// panels' timers and for the next point of a sweep, whichever comes first. Pop-up
// messages go to standard error; a file selection is cancelled.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "remote/panels/host.h"
#include "remote/server.h"
#include "ui/rt/uir.h"

namespace remote {

class HeadlessLoop final : public uir::Frontend {
public:
    explicit HeadlessLoop(Host& host) : host_(host) {}

    // Runs fn on the loop's thread, after what was posted before; any thread.
    void post(std::function<void()> fn);
    PostToUi poster() {
        return [this](std::function<void()> fn) { post(std::move(fn)); };
    }

    // Runs fn after each turn of the loop (posted work, timers, sweep points).
    void afterEachTurn(std::function<void()> fn) { afterTurn_ = std::move(fn); }

    int runLoop() override;
    // Runs what is posted, as it comes, until `done` holds (before the loop proper).
    void runPostedUntil(const std::function<bool()>& done);
    void quitLoop(int code) override;
    int messagePopup(const std::string& title, const std::string& message) override;
    int fileSelectPopup(const std::string& defaultDir, const std::string& pattern,
                        const std::string& title, uir::FileButton button,
                        std::string& path) override;

private:
    // Waits until work is posted or the clock reaches `due`.
    void waitForWork(double due);
    // Runs what was posted, in order, until a quit is asked for.
    void runPosted();

    Host& host_;
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> work_;
    std::function<void()> afterTurn_;
};

}  // namespace remote
