// SPDX-License-Identifier: MIT
#pragma once
// The web panel beside a host's servers: started from the host's options, and fed
// the instrument's state from the panels and the instrument worker after every
// finished job and every client that comes or goes. The one place that knows both
// the panels and the web server's plain view; both hosts use it.
#include <cstdint>
#include <optional>
#include <string>

#include "remote/admission.h"
#include "remote/panels/host.h"
#include "remote/panels/panel_target.h"
#include "remote/server.h"
#include "remote/vxi11_server.h"
#include "web/web_server.h"

namespace remote {

struct WebOptions {
    std::optional<ListenAddress> http;  // --http ADDR:PORT; none: no web panel
    std::string tlsCertificate;         // --tls-cert FILE
    std::string tlsKey;                 // --tls-key FILE
    std::string passwordFile;           // --web-password FILE; empty: the default one
};

// Where `klyxfs-cli passwd` keeps the hash, and where the hosts read it unless told.
std::string defaultPasswordFile();

// Takes the certificate and key when given, and listens as asked; false with the reason.
bool listenWeb(web::WebServer& web, const WebOptions& options, std::string& error);

// Sets the web server up beside the socket server (and the VXI-11 one when given):
// its files, password, rules and access log, and the VISA resources it names.
// `notice` gets what the administrator should know (no password set: read-only).
void setUpWeb(web::WebServer& web, const WebOptions& options, const Server& server,
              const Vxi11Server* vxi11, const AccessRules& rules, const AccessLog& log,
              std::string& notice);

// Empty while only this machine reaches the web panel; else who can see the instrument
// there (and drive it, with the password).
std::string webExposureWarning(const web::WebServer& web, const AllowList& allow);

class WebPanelFeed {
public:
    WebPanelFeed(PanelTarget& target, Host& host, web::WebServer& web, bool localOperator)
        : target_(target), host_(host), web_(web), localOperator_(localOperator) {}

    // On the user-interface thread, after a job finished or a client came or went:
    // the state now, to every page. `remoteClients` counts every transport's.
    void refresh(int remoteClients);

private:
    PanelTarget& target_;
    Host& host_;
    web::WebServer& web_;
    bool localOperator_;
    int remoteClients_ = 0;
    std::optional<bool> locked_;
    std::optional<double> lockReadAt_;  // the frequency the lock was last read at
    bool lockReading_ = false;
};

}  // namespace remote
