/*
 * Carries calls from a remote-control server into the panel run-time on the thread of `context_`.
 * The server's callback posts each call there through a queued connection, where it joins
 * `pending_`, and `flush` runs the queue one call at a time, but only while the run-time is free;
 * otherwise the single-shot `retry_` timer tries again one timer-service period later. Once the
 * queue is empty, `scheduleSweep` arms `sweep_` for the host's next due time, and its handler
 * polls the host under a `BusyGuard` and arms itself again. `startFromArguments` reads the command
 * line and starts the server listening.
 */
#include "ui/qt/remote_control.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "link/lowlevel.h"
#include "ui/qt/dispatch.h"
#include "ui/qt/qt_frontend.h"
#include "ui/rt/clock.h"
#include "ui/rt/uir.h"

namespace klyxqt {

namespace {

constexpr int EXIT_USAGE = 2;
constexpr int EXIT_FAILED = 1;
constexpr double MS_PER_SECOND = 1000.0;

// A remote call waits while another run-time action is under way, while a callback runs, or once a
// quit has been asked; both `flush` and the sweep handler test this.
bool runtimeFree() { return !runtimeBusy() && !uir::inCallback() && !uir::quitRequested(); }

}  // namespace

RemoteControl::RemoteControl()
    : host_(target_),
      server_(host_, [this](std::function<void()> fn) {
          // The call reaches `context_`'s thread through Qt's queue, so `pending_` is only touched
          // there, whatever thread the server calls from.
          QMetaObject::invokeMethod(
              &context_,
              [this, fn = std::move(fn)]() mutable {
                  pending_.push_back(std::move(fn));
                  flush();
              },
              Qt::QueuedConnection);
      })
{
    host_.attach(server_);
    server_.onConnectionChange([this](const remote::ConnectionChange& c) { clients_ = c.clients; });
    retry_.setSingleShot(true);
    retry_.setInterval(QtFrontend::kTimerServiceMs);
    // Both timers are single-shot, so deferring again only restarts them, and at most one timeout
    // is outstanding for each.
    QObject::connect(&retry_, &QTimer::timeout, &context_, [this] { flush(); });
    sweep_.setSingleShot(true);
    QObject::connect(&sweep_, &QTimer::timeout, &context_, [this] {
        if (!runtimeFree()) {
            retry_.start();
            return;
        }
        BusyGuard g;
        host_.poll();
        scheduleSweep();
    });
}

RemoteControl::~RemoteControl() { server_.stop(); }

int RemoteControl::startFromArguments(int argc, char** argv)
{
    remote::ListenAddress where;
    bool listen = false;
    for (int i = 1; i < argc; ++i) {
        // A flag's value must exist and be non-empty: `klyxfs --listen` or `--serial ""` ends with
        // exit code 2.
        const bool hasValue = i + 1 < argc && argv[i + 1] && argv[i + 1][0] != '\0';
        if (std::strcmp(argv[i], "--serial") == 0 || std::strcmp(argv[i], "--listen") == 0) {
            if (!hasValue) {
                std::fprintf(stderr, "klyxfs: %s needs a value (--serial SN, --listen ADDR:PORT)\n", argv[i]);
                return EXIT_USAGE;
            }
        }
        if (std::strcmp(argv[i], "--serial") == 0) {
            chooseInstrumentSerial(argv[++i]);
        } else if (std::strcmp(argv[i], "--listen") == 0) {
            std::string error;
            if (!remote::parseListenAddress(argv[++i], where, error)) {
                std::fprintf(stderr, "klyxfs: --listen: %s\n", error.c_str());
                return EXIT_USAGE;
            }
            listen = true;
        }
    }
    // Without `--listen` no server is started, and a `--serial` alone still succeeds.
    if (!listen)
        return 0;
    std::string error;
    if (!server_.listen(where, error)) {
        std::fprintf(stderr, "klyxfs: %s\n", error.c_str());
        return EXIT_FAILED;
    }
    const std::string bound = server_.boundAddress();
    // Warned on stderr, but listening goes ahead.
    if (!server_.loopbackOnly())
        std::fprintf(stderr, "klyxfs: warning: listening on %s: anyone who can reach it over the network can drive the instrument\n",
                     bound.c_str());
    server_.start();
    listening_ = true;
    std::printf("klyxfs: listening on %s\n", bound.c_str());
    std::fflush(stdout);
    return 0;
}

void RemoteControl::flush()
{
    while (!pending_.empty()) {
        if (!runtimeFree()) {
            retry_.start();
            return;
        }
        // The call leaves the queue before it runs, so during it `activity` sees `running_` rather
        // than a pending call.
        std::function<void()> fn = std::move(pending_.front());
        pending_.pop_front();
        BusyGuard g;
        running_ = true;
        fn();
        running_ = false;
    }
    scheduleSweep();
}

RemoteActivity RemoteControl::activity() const
{
    RemoteActivity a;
    a.clients = clients_;
    // A call is held up by an open pop-up when one is open and a remote call is running or waiting
    // behind it.
    a.waitingForPopup = popupOpen() && (running_ || !pending_.empty());
    return a;
}

void RemoteControl::scheduleSweep()
{
    const double due = host_.nextDue();
    // An infinite due time means the host has nothing scheduled.
    if (std::isinf(due)) {
        sweep_.stop();
        return;
    }
    // For example, a due time 0.0123 s ahead gives ceil(12.3) = 13 ms; a time already past gives
    // 0, which fires on the next pass of the loop.
    const double ms = std::ceil((due - uir::clock().now()) * MS_PER_SECOND);
    sweep_.start(ms > 0 ? static_cast<int>(ms) : 0);
}

}  // namespace klyxqt
