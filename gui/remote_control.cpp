// SPDX-License-Identifier: MIT
#include "gui/remote_control.h"

#include <cmath>
#include <cstdio>

#include "ui/qt/queued_call.h"
#include "link/lowlevel.h"
#include "core/default_instrument.h"
#include "remote/exposure.h"
#include "remote/scpi_common.h"
#include "remote/vxi11_directory.h"
#include "sim/instrument.h"
#include "ui/qt/dispatch.h"
#include "ui/qt/qt_frontend.h"
#include "base/clock.h"
#include "ui/state/app_state.h"
#include "ui/rt/uir.h"
#include "model/worker.h"

namespace klyxqt {

namespace {

constexpr int EXIT_USAGE = 2;
constexpr int EXIT_FAILED = 1;
constexpr double MS_PER_SECOND = 1000.0;

// Remote commands run once the start-up has brought the instrument up, between the
// operator's actions, and not while a pop-up waits.
bool runtimeFree() {
    // All four must hold. Until start-up is done, and during a callback, a pending quit or a busy
    // run-time, remote work waits in pending_.
    return app.startupDone && !runtimeBusy() && !uir::inCallback() && !uir::quitRequested();
}

}  // namespace

// Every transport hands its work to post(), so each command runs on the Qt thread through pending_
// and the runtimeFree() check. The members are built in declaration order, which is also the order
// they are used here.
RemoteControl::RemoteControl()
    : host_(target_),
      server_(host_, [this](std::function<void()> fn) { post(std::move(fn)); }),
      vxi11_(host_, [this](std::function<void()> fn) { post(std::move(fn)); }),
      web_(
          host_, [this](std::function<void()> fn) { post(std::move(fn)); }, server_.context()),
      feed_(target_, host_, web_, true) {
    host_.attach(server_);
    host_.attach(web_);
    // Runs on the network thread, so the count goes into the atomic clients_ at once. notePeer
    // touches host_, so it is posted to the Qt thread instead.
    server_.onConnectionChange([this](const remote::ConnectionChange& c) {
        clients_ = c.clients;
        if (c.opened) post([this, c] { host_.notePeer(c.connection, c.peer); });
    });
    retry_.setSingleShot(true);
    retry_.setInterval(QtFrontend::kTimerServiceMs);
    // Bound to context_, so the retry cannot fire once context_ is gone.
    QObject::connect(&retry_, &QTimer::timeout, &context_, [this] { flush(); });
    sweep_.setSingleShot(true);
    QObject::connect(&sweep_, &QTimer::timeout, &context_, [this] {
        // Busy now: flush() is retried after kTimerServiceMs, and it ends in scheduleSweep(),
        // which arms the sweep again.
        if (!runtimeFree()) {
            retry_.start();
            return;
        }
        BusyGuard g;
        host_.poll();
        forgetSimulatorHistory();
        scheduleSweep();
    });
    // What waited for the instrument (a setting, *OPC?, a sweep point's dwell) goes on
    // once the instrument worker has done everything it was handed.
    hostFollows_ = model::worker().onFinished([this] { post([this] { host_.poll(); }); });
    pagesFollow_ = model::worker().onFinished([this] {
        if (http_) feed_.refresh(host_.clients());
    });
    host_.onClientsChanged([this] {
        if (http_) feed_.refresh(host_.clients());
    });
}

// The callbacks that reach into this object are dropped first, then the announcer. web_ is stopped
// before server_, whose loop it runs on.
RemoteControl::~RemoteControl() {
    hostFollows_.reset();
    pagesFollow_.reset();
    host_.onClientsChanged({});
    announcer_.reset();
    web_.stop();
    vxi11_.stop();
    server_.stop();
}

void RemoteControl::post(std::function<void()> fn) {
    // Appended and then flushed, so work runs in the order it was posted even when an earlier item
    // is still waiting for a retry.
    postQueued(&context_, [this, fn = std::move(fn)]() mutable {
        pending_.push_back(std::move(fn));
        flush();
    });
}

int RemoteControl::start(const ProgramOptions& options) {
    // A bad option value returns 2 before anything is set up.
    if (options.action == ProgramOptions::Action::BadValue) {
        std::fprintf(stderr, "klyxfs: %s\n", options.problem.c_str());
        return EXIT_USAGE;
    }
    simulated_ = options.simulate;
    target_.setSimulated(simulated_);
    if (options.idleLimit) host_.setIdleLimit(*options.idleLimit);
    if (options.serial) usb_choose_serial(defaultInstrument().port, *options.serial);
    const remote::ListenAddress& where = options.where;
    const bool vxi11 = options.vxi11;
    // Without --listen, the simulation, idle limit and serial choice still apply, and 0 is
    // returned.
    if (!options.listen) return 0;
    std::string error;
    remote::WebOptions web;
    web.http = options.http;
    web.tlsCertificate = options.tlsCertificate;
    web.tlsKey = options.tlsKey;
    web.passwordFile = options.webPasswordFile;
    // The checks short-circuit: VXI-11 is tried only if the socket listened, and the web server
    // only if both did. Any failure returns 1, with the message the failing call put in error.
    if (!server_.listen(where, error) || (vxi11 && !vxi11_.listen(where.host, 0, error)) ||
        (web.http && !remote::listenWeb(web_, web, error))) {
        std::fprintf(stderr, "klyxfs: %s\n", error.c_str());
        return EXIT_FAILED;
    }
    // Who drives the instrument: one line on standard error for each client that
    // comes, goes or is refused, on every transport.
    const remote::AccessLog log = [](const std::string& line) {
        std::fprintf(stderr, "klyxfs: %s\n", line.c_str());
    };
    server_.onAccess(log);
    vxi11_.onAccess(log);
    remote::AccessRules rules;
    rules.allow = remote::defaultAllowList(
        options.allow, server_.loopbackOnly() && (!web.http || web_.loopbackOnly()));
    server_.setRules(rules);
    vxi11_.setRules(rules);
    if (vxi11) {
        // VXI-11 is attached to the host only here, once its rules are set. The socket and web
        // servers were attached in the constructor.
        host_.attach(vxi11_);
        std::string problem;
        // With --serial, the serial number is the VXI-11 device name as well.
        if (options.serial && !vxi11_.serveDevice(*options.serial, remote::deviceFolder(), problem))
            std::fprintf(stderr, "klyxfs: VXI-11 device %s not served: %s\n",
                         options.serial->c_str(), problem.c_str());
        // Cleared so that a failing registration is not printed with the text the device step left
        // behind.
        problem.clear();
        if (!vxi11_.registerWithPortmapper(problem))
            std::fprintf(stderr, "klyxfs: %s\n", problem.c_str());
    }
    if (web.http) {
        std::string notice;
        remote::setUpWeb(web_, web, server_, vxi11 ? &vxi11_ : nullptr, rules, log, notice);
        if (!notice.empty()) std::fprintf(stderr, "klyxfs: %s\n", notice.c_str());
    }
    const std::string bound = server_.boundAddress();
    const std::string warning =
        remote::exposureWarning(server_, vxi11 ? &vxi11_ : nullptr, rules.allow);
    if (!warning.empty()) std::fprintf(stderr, "klyxfs: warning: %s\n", warning.c_str());
    const std::string webWarning =
        web.http ? remote::webExposureWarning(web_, rules.allow) : std::string();
    if (!webWarning.empty()) std::fprintf(stderr, "klyxfs: warning: %s\n", webWarning.c_str());
    server_.start();
    // Set only after every listen succeeded.
    listening_ = true;
    std::printf("klyxfs: listening on %s\n", bound.c_str());
    if (vxi11) {
        vxi11_.start();
        std::printf("klyxfs: VXI-11 core channel on %s\n", vxi11_.boundAddress().c_str());
    }
    if (web.http) {
        http_ = true;
        web_.start();
        std::printf("klyxfs: web panel on %s%s/\n", web_.tls() ? "https://" : "http://",
                    web_.boundAddress().c_str());
    }
    // Flushed so the addresses can be seen at once when standard output is a pipe.
    std::fflush(stdout);
    // Found by name on the lab network once the instrument is up, under the identity
    // *IDN? answers with.
    if (options.mdns)
        post([this, where, vxi11, log] {
            // Nothing is announced when announcementOf gives no value.
            if (std::optional<remote::Announcement> what = remote::announcementOf(
                    scpi::identityAnswered(target_.identity()), server_, where, vxi11)) {
                if (http_) what->httpPort = web_.boundPort();
                announcer_ = std::make_unique<remote::Announcer>(*what, log);
            }
        });
    return 0;
}

void RemoteControl::flush() {
    while (!pending_.empty()) {
        // Stops at the first item the run-time is not free for. The rest stay queued in order for
        // the retry.
        if (!runtimeFree()) {
            retry_.start();
            return;
        }
        std::function<void()> fn = std::move(pending_.front());
        pending_.pop_front();
        BusyGuard g;
        // Marks the time the item runs, so activity() still counts it as waiting while a pop-up it
        // opened is up.
        running_ = true;
        fn();
        running_ = false;
    }
    forgetSimulatorHistory();
    scheduleSweep();
}

void RemoteControl::forgetSimulatorHistory() {
    // Skipped while the worker is busy. The next flush or sweep tries again.
    if (simulated_ && !model::worker().busy())
        model::worker().runHere([] { sim::instrument().forgetHistory(); });
}

RemoteActivity RemoteControl::activity() const {
    RemoteActivity a;
    // Socket clients plus VXI-11 links.
    a.clients = clients_ + vxi11_.links();
    // Only while someone is there to wait: work left behind by clients gone says nothing.
    a.waitingForPopup = popupOpen() && (running_ || !pending_.empty()) && a.clients > 0;
    takeRemoteSweep(a);
    return a;
}

void RemoteControl::scheduleSweep() {
    const double due = host_.nextDue();
    // An infinite nextDue means no sweep point is due, so the timer is stopped.
    if (std::isinf(due)) {
        sweep_.stop();
        return;
    }
    // now() is in seconds. A point due 0.0123 s ahead gives ceil(12.3) = 13 ms. One already past
    // due gives a negative value, which becomes 0, so the timer fires on the next turn of the
    // loop.
    const double ms = std::ceil((due - base::clock().now()) * MS_PER_SECOND);
    sweep_.start(ms > 0 ? static_cast<int>(ms) : 0);
}

}  // namespace klyxqt
