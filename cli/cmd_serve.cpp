// serve: the instrument for remote control. The panels run headless on the
// run-time's own loop, with their timers (the connection watch follows unplugging
// and plugging in); SCPI clients drive them over TCP as a scripted operator.
// Runs until SIGINT or SIGTERM, then closes the instrument; settings.cfg is read
// and written only when asked.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/exported.h"
#include "app/settings.h"
#include "app/startup.h"
#include "cli/commands.h"
#include "include/klyxfs.h"
#include "remote/headless_loop.h"
#include "remote/host.h"
#include "remote/panel_target.h"
#include "remote/server.h"
#include "sim/output_model.h"
#include "app/connection.h"
#include "ui/rt/clock.h"
#include "ui/rt/uir.h"
#include "ui/status_line.h"

namespace cli {

namespace {

constexpr const char* USAGE = "usage: serve [--listen ADDR:PORT] [--restore] [--save]";

struct ServeArgs {
    remote::ListenAddress listen;
    bool restore = false;  // settings.cfg into the panels at start
    bool save = false;     // settings.cfg written at the end
};

// The panels; on the simulated instrument also its decoded state for
// DIAG:SIM:STAT?, with the output decoded after each frequency set since the last
// such query, so that a script can check every point of a sweep.
class ServeTarget final : public remote::PanelTarget {
public:
    bool setFrequency(double hz) override
    {
        const bool taken = PanelTarget::setFrequency(hz);
        if (taken && simulated_)
            outputs_.push_back(sim::outputModel().outputGHz);
        return taken;
    }

    std::string simulationState() override
    {
        if (!simulated_)
            return {};
        nlohmann::ordered_json state = nlohmann::ordered_json::parse(simulatedInstrumentJson());
        state["outputs_ghz"] = outputs_;
        outputs_.clear();
        return state.dump();
    }

private:
    const bool simulated_ = usb_simulate_state(nullptr, 0) >= 0;
    std::vector<double> outputs_;
};

std::optional<ServeArgs> parse(const Invocation& inv)
{
    ServeArgs a;
    for (size_t i = 0; i < inv.args.size(); ++i) {
        const std::string& name = inv.args[i];
        if (name == "--restore") {
            a.restore = true;
        } else if (name == "--save") {
            a.save = true;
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

int cmd_serve(const Invocation& inv)
{
    const std::optional<ServeArgs> args = parse(inv);
    if (!args)
        return EXIT_USAGE;

    // Sweeps dwell in real time, also on the simulated instrument.
    uir::setClock(nullptr);
    ServeTarget target;
    remote::Host host(target);
    remote::HeadlessLoop loop(host);
    remote::Server server(host, loop.poster());
    host.attach(server);
    // Who else drives the instrument: one line for each client that comes or goes.
    server.onConnectionChange([&inv, &loop](const remote::ConnectionChange& c) {
        loop.post([&inv, c] {
            inv.err << "klyxfs-cli serve: client " << c.peer << (c.opened ? " connected (" : " disconnected (")
                    << remoteClientsText(c.clients) << ")" << std::endl;
        });
    });
    std::string error;
    if (!server.listen(args->listen, error)) {
        inv.err << "klyxfs-cli serve: " << error << "\n";
        return EXIT_FAILED;
    }
    if (!server.loopbackOnly())
        inv.err << "klyxfs-cli serve: warning: listening on " << server.boundAddress()
                << ": anyone who can reach it over the network can drive the instrument\n";

    uir::setFrontend(&loop);
    if (initShell() < 0 || loadAllPanels(exportedResourcePath()) < 0) {
        inv.err << "klyxfs-cli serve: the panels could not be loaded from main.uir\n";
        uir::setFrontend(nullptr);
        return EXIT_FAILED;
    }
    presentMainPanel();
    connectionStage();
    if (args->restore)
        restoreStage();

    // The program's own quit commands: with or without the save stage, then the
    // instrument is closed.
    const bool save = args->save;
    server.onTerminate([&loop, save] {
        loop.post([save] { save ? file_exit(0, 0, nullptr, 0) : file_quit(0, 0, nullptr, 0); });
    });
    server.start();
    inv.out << "klyxfs-cli serve: listening on " << server.boundAddress() << std::endl;
    uir::runUserInterface();
    server.stop();
    uir::closeUserInterface();
    uir::setFrontend(nullptr);
    return EXIT_OK;
}

}  // namespace cli
