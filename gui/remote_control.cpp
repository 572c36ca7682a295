#include "gui/remote_control.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/lowlevel.h"
#include "sim/instrument.h"
#include "ui/qt/dispatch.h"
#include "ui/qt/qt_frontend.h"
#include "ui/rt/clock.h"
#include "ui/rt/uir.h"

namespace klyxqt {

namespace {

constexpr int EXIT_USAGE = 2;
constexpr int EXIT_FAILED = 1;
constexpr double MS_PER_SECOND = 1000.0;

bool runtimeFree() { return !runtimeBusy() && !uir::inCallback() && !uir::quitRequested(); }

}  // namespace

RemoteControl::RemoteControl()
    : host_(target_),
      server_(host_, [this](std::function<void()> fn) { post(std::move(fn)); }),
      vxi11_(host_, [this](std::function<void()> fn) { post(std::move(fn)); })
{
    host_.attach(server_);
    server_.onConnectionChange([this](const remote::ConnectionChange& c) { clients_ = c.clients; });
    retry_.setSingleShot(true);
    retry_.setInterval(QtFrontend::kTimerServiceMs);
    QObject::connect(&retry_, &QTimer::timeout, &context_, [this] { flush(); });
    sweep_.setSingleShot(true);
    QObject::connect(&sweep_, &QTimer::timeout, &context_, [this] {
        if (!runtimeFree()) {
            retry_.start();
            return;
        }
        BusyGuard g;
        host_.poll();
        forgetSimulatorHistory();
        scheduleSweep();
    });
}

RemoteControl::~RemoteControl()
{
    vxi11_.stop();
    server_.stop();
}

void RemoteControl::post(std::function<void()> fn)
{
    QMetaObject::invokeMethod(
        &context_,
        [this, fn = std::move(fn)]() mutable {
            pending_.push_back(std::move(fn));
            flush();
        },
        Qt::QueuedConnection);
}

int RemoteControl::startFromArguments(int argc, char** argv)
{
    remote::ListenAddress where;
    bool listen = false;
    bool vxi11 = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--vxi11") == 0) {
            vxi11 = listen = true;
            continue;
        }
        const bool hasValue = i + 1 < argc && argv[i + 1] && argv[i + 1][0] != '\0';
        if (std::strcmp(argv[i], "--serial") == 0 || std::strcmp(argv[i], "--listen") == 0 ||
            std::strcmp(argv[i], "--idle-timeout") == 0) {
            if (!hasValue) {
                std::fprintf(stderr, "klyxfs: %s needs a value (--serial SN, --listen ADDR:PORT, --idle-timeout S)\n",
                             argv[i]);
                return EXIT_USAGE;
            }
        }
        if (std::strcmp(argv[i], "--simulate") == 0) {
            simulated_ = true;
        } else if (std::strcmp(argv[i], "--idle-timeout") == 0) {
            char* end = nullptr;
            const double seconds = std::strtod(argv[++i], &end);
            if (*end != '\0' || !(seconds >= 0) || std::isinf(seconds)) {
                std::fprintf(stderr, "klyxfs: --idle-timeout takes seconds, 0 or more (0: never)\n");
                return EXIT_USAGE;
            }
            host_.setIdleLimit(seconds);
        } else if (std::strcmp(argv[i], "--serial") == 0) {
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
    if (!listen)
        return 0;
    std::string error;
    if (!server_.listen(where, error) || (vxi11 && !vxi11_.listen(where.host, 0, error))) {
        std::fprintf(stderr, "klyxfs: %s\n", error.c_str());
        return EXIT_FAILED;
    }
    if (vxi11) {
        host_.attach(vxi11_);
        if (!vxi11_.registerWithPortmapper())
            std::fprintf(stderr, "klyxfs: %s\n", remote::NO_PORTMAPPER_ADVICE);
    }
    const std::string bound = server_.boundAddress();
    if (!server_.loopbackOnly())
        std::fprintf(stderr, "klyxfs: warning: listening on %s: anyone who can reach it over the network can drive the instrument\n",
                     bound.c_str());
    server_.start();
    listening_ = true;
    std::printf("klyxfs: listening on %s\n", bound.c_str());
    if (vxi11) {
        vxi11_.start();
        std::printf("klyxfs: VXI-11 core channel on %s\n", vxi11_.boundAddress().c_str());
    }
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
        std::function<void()> fn = std::move(pending_.front());
        pending_.pop_front();
        BusyGuard g;
        running_ = true;
        fn();
        running_ = false;
    }
    forgetSimulatorHistory();
    scheduleSweep();
}

void RemoteControl::forgetSimulatorHistory()
{
    if (simulated_)
        sim::instrument().forgetHistory();
}

RemoteActivity RemoteControl::activity() const
{
    RemoteActivity a;
    a.clients = clients_;
    a.waitingForPopup = popupOpen() && (running_ || !pending_.empty());
    return a;
}

void RemoteControl::scheduleSweep()
{
    const double due = host_.nextDue();
    if (std::isinf(due)) {
        sweep_.stop();
        return;
    }
    const double ms = std::ceil((due - uir::clock().now()) * MS_PER_SECOND);
    sweep_.start(ms > 0 ? static_cast<int>(ms) : 0);
}

}  // namespace klyxqt
