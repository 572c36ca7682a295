// SPDX-License-Identifier: MIT
// serve: the instrument for remote control. The panels run headless on the
// run-time's own loop, with their timers (the connection watch follows unplugging
// and plugging in); SCPI clients drive them over TCP as a scripted operator.
// Runs until SIGINT or SIGTERM, then closes the instrument; settings.cfg is read
// and written only when asked.
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/connection.h"
#include "app/exported.h"
#include "app/settings.h"
#include "app/startup.h"
#include "cli/args.h"
#include "cli/commands.h"
#include "core/default_instrument.h"
#include "link/port_queue.h"
#include "include/klyxfs.h"
#include "remote/panels/headless_loop.h"
#include "remote/panels/host.h"
#include "remote/panels/web_panel.h"
#include "remote/panels/diagnosed_target.h"
#include "remote/scpi_common.h"
#include "remote/scpi_sweep.h"
#include "remote/dns_sd.h"
#include "remote/exposure.h"
#include "remote/server.h"
#include "remote/vxi11_directory.h"
#include "remote/vxi11_server.h"
#include "sim/instrument.h"
#include "base/clock.h"
#include "web/web_server.h"
#include "ui/rt/uir.h"
#include "model/worker.h"
#include "ui/status_line.h"

namespace cli {

namespace {

constexpr const char* USAGE =
    "usage: serve [--listen ADDR:PORT] [--allow ADDR[/BITS],...] [--idle-timeout S] "
    "[--vxi11[=yes|no]] [--mdns=yes|no] [--message-log FILE] [--http ADDR:PORT] "
    "[--tls-cert FILE --tls-key FILE] [--web-password FILE] [--restore] [--save]";

struct ServeArgs {
    remote::ListenAddress listen;
    std::optional<remote::AllowList> allow;           // --allow; else by the address
    double idleLimit = remote::DEFAULT_IDLE_LIMIT_S;  // 0: idle clients stay
    bool vxi11 = false;                               // VXI-11 beside the socket
    bool mdns = true;                                 // announced by name (mDNS)
    bool restore = false;                             // settings.cfg into the panels at start
    bool save = false;                                // settings.cfg written at the end
    std::string messageLog;                           // every client's lines, in arrival order
    remote::WebOptions web;                           // --http and its company
};

std::optional<ServeArgs> parse(const Invocation& inv) {
    ServeArgs a;
    for (size_t i = 0; i < inv.args.size(); ++i) {
        const std::string& name = inv.args[i];
        if (name == "--restore") {
            a.restore = true;
        } else if (name == "--save") {
            a.save = true;
        } else if (name == "--idle-timeout" && i + 1 < inv.args.size()) {
            const std::optional<double> seconds = numberArg<double>(inv.args[++i]);
            if (!seconds || *seconds < 0) {
                inv.err << "klyxfs-cli serve: --idle-timeout takes seconds, 0 or more (0: never)\n";
                return std::nullopt;
            }
            a.idleLimit = *seconds;
        } else if (name == "--vxi11" || name == "--vxi11=yes") {
            a.vxi11 = true;
        } else if (name == "--vxi11=no") {
            a.vxi11 = false;
        } else if (name == "--mdns" || name == "--mdns=yes") {
            a.mdns = true;
        } else if (name == "--mdns=no") {
            a.mdns = false;
        } else if (name == "--message-log" && i + 1 < inv.args.size()) {
            a.messageLog = inv.args[++i];
        } else if (name == "--allow" && i + 1 < inv.args.size()) {
            remote::AllowList list;
            std::string error;
            if (!remote::AllowList::parse(inv.args[++i], list, error)) {
                inv.err << "klyxfs-cli serve: --allow: " << error << "\n";
                return std::nullopt;
            }
            a.allow = list;
        } else if (name == "--http" && i + 1 < inv.args.size()) {
            remote::ListenAddress where;
            std::string error;
            if (!web::parseHttpAddress(inv.args[++i], where, error)) {
                inv.err << "klyxfs-cli serve: --http: " << error << "\n";
                return std::nullopt;
            }
            a.web.http = where;
        } else if (name == "--tls-cert" && i + 1 < inv.args.size()) {
            a.web.tlsCertificate = inv.args[++i];
        } else if (name == "--tls-key" && i + 1 < inv.args.size()) {
            a.web.tlsKey = inv.args[++i];
        } else if (name == "--web-password" && i + 1 < inv.args.size()) {
            a.web.passwordFile = inv.args[++i];
        } else if (name == "--listen" && i + 1 < inv.args.size()) {
            std::string error;
            if (!remote::parseListenAddress(inv.args[++i], a.listen, error)) {
                inv.err << "klyxfs-cli serve: " << error << "\n";
                return std::nullopt;
            }
        } else {
            inv.err << "klyxfs-cli serve: unexpected argument '" << name << "' (" << USAGE << ")\n";
            return std::nullopt;
        }
    }
    return a;
}

}  // namespace

int cmd_serve(const Invocation& inv) {
    const std::optional<ServeArgs> args = parse(inv);
    if (!args) return EXIT_USAGE;

    // The instrument as every other entry point opens it: the simulated one, or the
    // one on USB through libftdi1 (--serial SN chooses among several).
    useExportedBackend();
    // Sweeps dwell in real time, also on the simulated instrument.
    base::setClock(nullptr);
    remote::DiagnosedTarget target;
    target.setSimulated(usb_simulate_state(nullptr, 0) >= 0);
    remote::Host host(target);
    host.setIdleLimit(args->idleLimit);
    remote::HeadlessLoop loop(host);
    // Which client sent what, in the order it took effect: one line per message, the
    // connection's number (VXI-11 links from 2^30 up), a tab, the message.
    std::ofstream messageLog;
    if (!args->messageLog.empty()) {
        messageLog.open(args->messageLog, std::ios::app);
        if (!messageLog) {
            inv.err << "klyxfs-cli serve: cannot write " << args->messageLog << "\n";
            return EXIT_USAGE;
        }
        host.onArrival([&messageLog](int connection, const std::string& line) {
            messageLog << connection << '\t' << line << std::endl;
        });
    }
    // The simulated instrument records what it decodes, for tests; serving, it keeps
    // none of that history, which would grow with every sweep point.
    if (usb_simulate_state(nullptr, 0) >= 0)
        loop.afterEachTurn([] {
            if (!model::worker().busy())
                model::worker().runHere([] { sim::instrument().forgetHistory(); });
        });
    remote::Server server(host, loop.poster());
    host.attach(server);
    remote::Vxi11Server vxi11(host, loop.poster());
    // The web panel runs on the socket server's loop.
    web::WebServer web(host, loop.poster(), server.context());
    host.attach(web);
    // Who drives the instrument: one line for each client that comes, goes or is
    // refused, on every transport.
    const remote::AccessLog log = [&inv, &loop](const std::string& line) {
        loop.post([&inv, line] { inv.err << "klyxfs-cli serve: " << line << std::endl; });
    };
    server.onAccess(log);
    vxi11.onAccess(log);
    std::string error;
    if (!server.listen(args->listen, error) ||
        (args->vxi11 && !vxi11.listen(args->listen.host, 0, error)) ||
        (args->web.http && !remote::listenWeb(web, args->web, error))) {
        inv.err << "klyxfs-cli serve: " << error << "\n";
        return EXIT_FAILED;
    }
    remote::AccessRules rules;
    rules.allow = remote::defaultAllowList(
        args->allow, server.loopbackOnly() && (!args->web.http || web.loopbackOnly()));
    server.setRules(rules);
    vxi11.setRules(rules);
    if (args->vxi11) {
        host.attach(vxi11);
        std::string problem;
        // With --serial, the instrument's serial number is its VXI-11 device name
        // too, so that each instrument of the machine is reached by its own.
        const std::string& serial = defaultInstrument().port.chosenSerial;
        if (!serial.empty() && !vxi11.serveDevice(serial, remote::deviceFolder(), problem))
            inv.err << "klyxfs-cli serve: VXI-11 device " << serial << " not served: " << problem
                    << "\n";
        problem.clear();
        if (!vxi11.registerWithPortmapper(problem))
            inv.err << "klyxfs-cli serve: " << problem << "\n";
    }
    if (args->web.http) {
        std::string notice;
        remote::setUpWeb(web, args->web, server, args->vxi11 ? &vxi11 : nullptr, rules, log,
                         notice);
        if (!notice.empty()) inv.err << "klyxfs-cli serve: " << notice << "\n";
    }
    const std::string warning =
        remote::exposureWarning(server, args->vxi11 ? &vxi11 : nullptr, rules.allow);
    if (!warning.empty()) inv.err << "klyxfs-cli serve: warning: " << warning << "\n";
    const std::string webWarning =
        args->web.http ? remote::webExposureWarning(web, rules.allow) : std::string();
    if (!webWarning.empty()) inv.err << "klyxfs-cli serve: warning: " << webWarning << "\n";

    uir::setFrontend(&loop);
    // The instrument's I/O runs on a thread of its own: the clients' queries are
    // answered while a frequency is being applied.
    model::Worker instrumentWorker;
    // Whatever a job left queued for the port goes out before the next one begins.
    instrumentWorker.onJobEnd([] { portFlush(defaultInstrument().port); });
    instrumentWorker.startThread(defaultInstrument().lock, loop.poster());
    model::setWorker(&instrumentWorker);
    const auto endWorker = [&instrumentWorker] {
        instrumentWorker.stopThread();
        model::setWorker(nullptr);
    };
    if (initShell() < 0 || loadAllPanels(exportedResourcePath()) < 0) {
        inv.err << "klyxfs-cli serve: the panels could not be loaded from main.uir\n";
        endWorker();
        uir::setFrontend(nullptr);
        return EXIT_FAILED;
    }
    presentMainPanel();
    // Clients are served once the instrument is up (and the settings file restored).
    bool broughtUp = false;
    const bool restore = args->restore;
    connectionStage([&broughtUp, restore] {
        if (restore) restoreStage();
        broughtUp = true;
    });
    loop.runPostedUntil([&broughtUp] { return broughtUp; });
    // Every page shows the state each finished job leaves, and who is connected.
    remote::WebPanelFeed feed(target, host, web, false);
    model::Worker::Subscription pagesFollow;
    if (args->web.http) {
        pagesFollow = instrumentWorker.onFinished([&feed, &host] { feed.refresh(host.clients()); });
        host.onClientsChanged([&feed, &host] { feed.refresh(host.clients()); });
    }

    // The program's own quit commands: with or without the save stage, then the
    // instrument is closed.
    const bool save = args->save;
    server.onTerminate([&loop, save] {
        loop.post([save] { save ? file_exit(0, 0, nullptr, 0) : file_quit(0, 0, nullptr, 0); });
    });
    server.start();
    inv.out << "klyxfs-cli serve: listening on " << server.boundAddress() << std::endl;
    if (args->vxi11) {
        vxi11.start();
        inv.out << "klyxfs-cli serve: VXI-11 core channel on " << vxi11.boundAddress() << std::endl;
    }
    if (args->web.http) {
        feed.refresh(host.clients());
        web.start();
        inv.out << "klyxfs-cli serve: web panel on " << (web.tls() ? "https://" : "http://")
                << web.boundAddress() << "/" << std::endl;
    }
    // Found by name on the lab network, under the identity *IDN? answers with, from
    // now until the end.
    std::optional<remote::Announcer> announcer;
    if (args->mdns)
        if (std::optional<remote::Announcement> what = remote::announcementOf(
                scpi::identityAnswered(target.identity()), server, args->listen, args->vxi11)) {
            if (args->web.http) what->httpPort = web.boundPort();
            announcer.emplace(*what, log);
        }
    uir::runUserInterface();
    announcer.reset();
    pagesFollow.reset();
    host.onClientsChanged({});
    web.stop();
    vxi11.stop();
    server.stop();
    endWorker();
    uir::closeUserInterface();
    uir::setFrontend(nullptr);
    return EXIT_OK;
}

}  // namespace cli
