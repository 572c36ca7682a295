// SPDX-License-Identifier: MIT
#pragma once
// Remote control in the operator program (`klyxfs --listen ADDR:PORT`): SCPI
// clients drive the panels as a scripted operator while the operator watches
// them change. The network has its own thread; every line is run on the Qt
// thread, between the operator's own actions and never inside a callback or
// a pop-up. `--serial SN` chooses among several attached instruments.
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include <QObject>
#include <QTimer>

#include "app/program_options.h"
#include "model/worker.h"
#include "remote/panels/host.h"
#include "remote/panels/web_panel.h"
#include "remote/panels/diagnosed_target.h"
#include "remote/dns_sd.h"
#include "remote/server.h"
#include "remote/vxi11_server.h"
#include "ui/status_line.h"

namespace klyxqt {

class RemoteControl {
public:
    RemoteControl();
    ~RemoteControl();
    RemoteControl(const RemoteControl&) = delete;
    RemoteControl& operator=(const RemoteControl&) = delete;

    // Takes --serial SN, --listen ADDR:PORT, --idle-timeout S and --vxi11 from the
    // command line read: chooses the instrument, and starts serving when asked
    // (printing the address, and a warning when it is reachable from other machines);
    // --vxi11 serves VXI-11 beside the socket, on the --listen address or the default
    // one. 0 when done, else the exit code, with the reason on standard error: 2 for
    // an option value that does not read, 1 when the address cannot be listened on.
    int start(const ProgramOptions& options);

    bool listening() const { return listening_; }
    // Clients connected now, and whether a command of theirs waits for a pop-up.
    RemoteActivity activity() const;
    std::uint16_t port() const { return server_.boundPort(); }

private:
    // Hands work to the Qt thread; any thread.
    void post(std::function<void()> fn);
    // Runs posted work in order while the run-time is free; retries when it is not.
    void flush();
    // Wakes up for a sweep's next point.
    void scheduleSweep();
    // After remote work on the simulated instrument: it keeps no history of what it
    // decoded (for tests), which would grow with every sweep point.
    void forgetSimulatorHistory();

    remote::DiagnosedTarget target_;
    remote::Host host_;
    remote::Server server_;
    remote::Vxi11Server vxi11_;
    web::WebServer web_;  // on server_'s loop, stopped before it
    remote::WebPanelFeed feed_;
    bool http_ = false;                             // --http
    std::unique_ptr<remote::Announcer> announcer_;  // found by name while serving
    QObject context_;                               // queued work dies with it
    QTimer retry_;
    QTimer sweep_;
    std::deque<std::function<void()>> pending_;
    bool running_ = false;         // posted work is running
    std::atomic<int> clients_{0};  // told by the network thread
    bool listening_ = false;
    bool simulated_ = false;  // --simulate
    // What follows each finished instrument job: the host's waiting replies, the pages.
    model::Worker::Subscription hostFollows_, pagesFollow_;
};

}  // namespace klyxqt
