// SPDX-License-Identifier: MIT
#pragma once
// What the web server answers, without sockets: the page, its assets, the
// identification document, logging in and out, and whether a WebSocket may open
// and drive the instrument. Called from the server's threads and the host's; one
// lock guards it all.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "web/lxi_identification.h"
#include "web/sessions.h"
#include "web/view.h"

namespace web {

constexpr const char* SESSION_COOKIE = "klyxfs_session";
constexpr const char* WEBSOCKET_PATH = "/ws";
constexpr const char* TOKEN_FIELD = "token";  // the request token in forms and the WebSocket's URL

struct Request {
    std::string method;  // "GET", "POST", ...
    std::string target;  // path and query
    std::string host;    // the Host header
    std::string origin;  // the Origin header; empty when none
    std::string cookie;  // the Cookie header
    std::string body;    // a form, application/x-www-form-urlencoded
    std::string peer;    // the client's numeric address
};

struct Response {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // beyond the content type
};

// Who opens a WebSocket: its session and whether it may drive the instrument.
struct Upgrade {
    bool allowed = false;
    Response refusal;  // when not allowed
    std::string session;
    std::string token;
};

class Site {
public:
    explicit Site(base::Clock& clock) : sessions_(clock) {}

    // Served over HTTPS: cookies are marked Secure, origins are https.
    void setTls(bool tls);

    // The folder of index.html, app.js and style.css.
    void setAssets(const std::string& folder);
    // The password hash in force; none: the page is read-only.
    void setPasswordHash(std::optional<std::string> hash);
    void setView(const InstrumentView& view);
    InstrumentView view() const;
    void setServedAt(ServedAt where);

    Response handle(const Request& request);
    Upgrade upgrade(const Request& request);
    // Whether a line from the WebSocket of `session`, opened with `token`, may run.
    bool mayChange(const std::string& session, const std::string& token);

private:
    Response page(const Request& r, const Session& s, bool newSession);
    Response asset(const std::string& name) const;
    Response login(const Request& r);
    Response logout(const Request& r);
    Response identification(const Request& r) const;
    // The request comes from a page of this server (its Origin is this server's).
    bool sameOrigin(const Request& r) const;
    std::string baseUrl(const Request& r) const;
    void secure(Response& r) const;
    std::string sessionCookie(const std::string& id) const;

    mutable std::mutex mutex_;
    Sessions sessions_;
    bool tls_ = false;
    std::string assets_;
    std::optional<std::string> passwordHash_;
    InstrumentView view_;
    ServedAt servedAt_;
};

// A form's fields (application/x-www-form-urlencoded) and a URL's query.
std::map<std::string, std::string> formFields(const std::string& body);
// The value of one cookie in a Cookie header; empty when absent.
std::string cookieValue(const std::string& header, const std::string& name);
// The path of a request target, without its query.
std::string pathOf(const std::string& target);

}  // namespace web
