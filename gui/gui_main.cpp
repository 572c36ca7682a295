// SPDX-License-Identifier: MIT
// The operator program: the panels drawn with Qt around the application's start-up.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include "app/startup.h"
#include "core/default_instrument.h"
#include "link/port_queue.h"
#include "gui/instrument_status.h"
#include "gui/loop_watch.h"
#include "ui/qt/queued_call.h"
#include "gui/remote_control.h"
#include "ui/qt/dispatch.h"
#include "ui/qt/qt_frontend.h"
#include "ui/rt/uir.h"
#include "model/worker.h"
#include "ui/version.h"

namespace {

constexpr int kExitMisuse = 2;
constexpr int kExitNoDisplay = 1;

constexpr const char* kUsage =
    "Usage: klyxfs [--simulate] [--serial SN] [--listen ADDR:PORT] [--allow ADDR[/BITS],...]\n"
    "              [--idle-timeout S] [--vxi11] [--mdns=yes|no] [--http ADDR:PORT]\n"
    "              [--tls-cert FILE --tls-key FILE] [--web-password FILE]\n"
    "The operator program of the frequency synthesizer: its panels on the desktop.\n"
    "\n"
    "  --simulate          work the simulated instrument instead of the one on USB\n"
    "  --serial SN         with several instruments attached, the one with this serial number\n"
    "  --listen ADDR:PORT  serve SCPI remote control there, e.g. 127.0.0.1:5025\n"
    "  --allow LIST        with --listen: admit only clients from these addresses or networks\n"
    "                      (default: loopback alone on a loopback address, else anyone)\n"
    "  --idle-timeout S    with --listen: end a client silent for S seconds (default 600, 0: "
    "never)\n"
    "  --vxi11             also serve VXI-11 (TCPIP::host::INSTR) on that address, registered with "
    "rpcbind\n"
    "  --mdns=no           with --listen: do not announce the instrument by name on the network\n"
    "                      (announced through avahi-daemon unless listening on loopback)\n"
    "  --http ADDR:PORT    serve the web panel there too (identity, live state, front panel;\n"
    "                      default port 8080); implies --listen at its default address\n"
    "  --tls-cert FILE     with --http: serve HTTPS with this certificate (PEM) ...\n"
    "  --tls-key FILE      ... and its key (PEM)\n"
    "  --web-password FILE with --http: the password hash that lets a browser change the\n"
    "                      instrument (klyxfs-cli passwd; default beside serve.conf)\n"
    "  -h, --help          show this text and exit\n"
    "  --version           show the version and exit\n";

const char* envOr(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

// Why no display could be opened, in the operator's terms.
std::string displayProblem() {
    const std::string platform = envOr("QT_QPA_PLATFORM", "");
    if (!platform.empty())
        return "the Qt platform \"" + platform + "\" (QT_QPA_PLATFORM) cannot start";
    const std::string display = envOr("DISPLAY", "");
    const std::string wayland = envOr("WAYLAND_DISPLAY", "");
    if (display.empty() && wayland.empty()) return "DISPLAY is not set";
    return "cannot connect to display \"" + (display.empty() ? wayland : display) + "\"";
}

// Qt's messages while its platform starts: shown once it has started; when it cannot
// start (Qt then ends the process), one line says why instead.
struct StartMessages {
    QtMessageHandler previous = nullptr;
    std::vector<std::string> held;
} start;

void holdStartMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "klyxfs: cannot show the panels: %s\n", displayProblem().c_str());
        std::fflush(stderr);
        std::_Exit(kExitNoDisplay);
    }
    start.held.push_back(qFormatLogMessage(type, context, message).toStdString());
}

// SIGINT and SIGTERM end the program as its quit-without-saving command does, so
// that the instrument is closed. The handler only writes a byte; the Qt loop reads it
// and quits once no callback runs. A pop-up waiting for the operator is closed first.
int signalPipe[2] = {-1, -1};

void onQuitSignal(int) {
    const char byte = 1;
    const ssize_t ignored = ::write(signalPipe[1], &byte, 1);
    (void)ignored;
}

void quitWhenFree() {
    if (uir::quitRequested()) return;
    if (klyxqt::runtimeBusy() || uir::inCallback() || QApplication::activeModalWidget()) {
        if (QWidget* popup = QApplication::activeModalWidget()) popup->close();
        QTimer::singleShot(klyxqt::QtFrontend::kTimerServiceMs, quitWhenFree);
        return;
    }
    file_quit(0, 0, nullptr, 0);
}

void quitOnSignals(QObject& owner) {
    if (::pipe(signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &owner);
    QObject::connect(notifier, &QSocketNotifier::activated, &owner, [] {
        char byte = 0;
        const ssize_t ignored = ::read(signalPipe[0], &byte, 1);
        (void)ignored;
        quitWhenFree();
    });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    const ProgramOptions options = readProgramOptions(argc, argv);
    const std::string& bad = options.problem;
    switch (options.action) {
        case ProgramOptions::Action::Help:
            std::fputs(kUsage, stdout);
            return 0;
        case ProgramOptions::Action::Version:
            std::printf("klyxfs %s\n", KLYXFS_VERSION);
            return 0;
        case ProgramOptions::Action::Misuse:
            std::fprintf(stderr, "klyxfs: %s '%s'\n%s",
                         bad[0] == '-' ? "unknown option" : "unexpected argument", bad.c_str(),
                         kUsage);
            return kExitMisuse;
        case ProgramOptions::Action::MissingValue:
            std::fprintf(stderr, "klyxfs: %s needs a value\n%s", bad.c_str(), kUsage);
            return kExitMisuse;
        case ProgramOptions::Action::BadValue:  // the remote-control start-up tells it
        case ProgramOptions::Action::Run:
            break;
    }

    start.previous = qInstallMessageHandler(holdStartMessage);
    QApplication qapp(argc, argv);
    qInstallMessageHandler(start.previous);
    for (const std::string& m : start.held) std::fprintf(stderr, "%s\n", m.c_str());
    quitOnSignals(qapp);
    const std::unique_ptr<klyxqt::LoopWatch> loopWatch = klyxqt::loopWatchFromEnvironment();

    // The instrument's I/O runs on a thread of its own, so that the window and the
    // remote clients never wait for USB round trips; what it finishes comes back here.
    model::Worker instrumentWorker;
    // Whatever a job left queued for the port goes out before the next one begins.
    instrumentWorker.onJobEnd([] { portFlush(defaultInstrument().port); });
    instrumentWorker.startThread(defaultInstrument().lock, [](model::Worker::Work fn) {
        klyxqt::postQueued(qApp, std::move(fn));
    });
    model::setWorker(&instrumentWorker);

    int rc = 0;
    {
        klyxqt::QtFrontend frontend;
        uir::setFrontend(&frontend);
        klyxqt::RemoteControl remote;  // --listen ADDR:PORT, --serial SN
        klyxqt::showInstrumentStatus(frontend, remote);
        rc = remote.start(options);
        if (rc == 0) rc = klyxfs_main(options);
        instrumentWorker.stopThread();
        uir::setFrontend(nullptr);
    }
    model::setWorker(nullptr);
    return rc;
}
