// SPDX-License-Identifier: MIT
#include "web/site.h"

#include <cctype>
#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>

#include "web/escape.h"
#include "web/password.h"

namespace web {

namespace {

constexpr int OK = 200;
constexpr int BAD_REQUEST = 400;
constexpr int UNAUTHORIZED = 401;
constexpr int FORBIDDEN = 403;
constexpr int NOT_FOUND = 404;
constexpr int METHOD_NOT_ALLOWED = 405;
constexpr int CONFLICT = 409;
constexpr int TOO_MANY_REQUESTS = 429;
// The base for the two hex digits of a %XX escape in a form field.
constexpr int HEX_BASE = 16;

// No script but the page's own file, no style but its own, nothing from elsewhere,
// and no framing by another site.
constexpr const char* CONTENT_SECURITY_POLICY =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'";

// Maps a file-name ending to the Content-Type sent with it. Files with any other ending are not
// served.
struct AssetType {
    const char* extension;
    const char* contentType;
};
constexpr AssetType ASSET_TYPES[] = {
    {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
};

// found is false when the file cannot be opened. The whole file is read as bytes, so images pass
// unchanged.
std::string readFile(const std::string& path, bool& found) {
    std::ifstream in(path, std::ios::binary);
    found = static_cast<bool>(in);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Undoes form encoding. '+' becomes a space and %XX becomes that byte. For example, "a%2Bb+c"
// gives "a+b c". A '%' that is not followed by two hex digits is kept as it is.
std::string decode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            // The loop's own ++i then skips the second digit.
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, HEX_BASE));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A plain-text answer. Its content type is the one Response starts with.
Response status(int code, const std::string& text) {
    Response r;
    r.status = code;
    r.body = text + "\n";
    return r;
}

// The body must already be JSON. It is sent as it is.
Response json(int code, const std::string& body) {
    Response r;
    r.status = code;
    r.contentType = "application/json";
    r.body = body;
    return r;
}

// Replaces every {{name}} in the template by its (already escaped) text.
std::string fill(std::string text, const std::map<std::string, std::string>& values) {
    for (const auto& [name, value] : values) {
        const std::string key = "{{" + name + "}}";
        // The search resumes after the inserted text, so a value that contains its own key does
        // not loop forever.
        for (std::size_t at = text.find(key); at != std::string::npos;
             at = text.find(key, at + value.size()))
            text.replace(at, key.size(), value);
    }
    return text;
}

// Each item is escaped. The result goes into the template without further escaping.
std::string listItems(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& i : items) out += "<li>" + escapeMarkup(i) + "</li>";
    return out;
}

}  // namespace

// Pairs without '=' are skipped. A repeated name keeps its last value, so "a=1&b&a=2" gives {a:
// "2"}.
std::map<std::string, std::string> formFields(const std::string& body) {
    std::map<std::string, std::string> out;
    std::stringstream in(body);
    for (std::string pair; std::getline(in, pair, '&');) {
        const std::size_t eq = pair.find('=');
        if (eq == std::string::npos) continue;
        out[decode(pair.substr(0, eq))] = decode(pair.substr(eq + 1));
    }
    return out;
}

std::string cookieValue(const std::string& header, const std::string& name) {
    std::stringstream in(header);
    for (std::string part; std::getline(in, part, ';');) {
        const std::size_t start = part.find_first_not_of(' ');
        if (start == std::string::npos) continue;
        part = part.substr(start);
        // This matches the name followed by '=' at the start of the part. For example, "x=1; s=ab"
        // asked for "s" gives "ab". The first matching cookie wins.
        if (part.rfind(name + "=", 0) == 0) return part.substr(name.size() + 1);
    }
    return {};
}

// A target without a query is returned whole.
std::string pathOf(const std::string& target) { return target.substr(0, target.find('?')); }

void Site::setTls(bool tls) {
    const std::lock_guard<std::mutex> lock(mutex_);
    tls_ = tls;
}

void Site::setAssets(const std::string& folder) {
    const std::lock_guard<std::mutex> lock(mutex_);
    assets_ = folder;
}

void Site::setPasswordHash(std::optional<std::string> hash) {
    const std::lock_guard<std::mutex> lock(mutex_);
    passwordHash_ = std::move(hash);
}

void Site::setView(const InstrumentView& view) {
    const std::lock_guard<std::mutex> lock(mutex_);
    view_ = view;
}

InstrumentView Site::view() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return view_;
}

void Site::setServedAt(ServedAt where) {
    const std::lock_guard<std::mutex> lock(mutex_);
    servedAt_ = std::move(where);
}

// All routing runs under the one lock, because page, login and logout read and change the sessions
// and settings. Routes are tried in order: the page, identification, login, logout, then
// single-segment assets.
Response Site::handle(const Request& r) {
    Response out;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const std::string path = pathOf(r.target);
        const bool read = r.method == "GET" || r.method == "HEAD";
        if (path == "/" && read) {
            const std::string id = cookieValue(r.cookie, SESSION_COOKIE);
            const Session& s = sessions_.obtain(id);
            // A new session was made when the cookie's id was absent or unknown. Only then is a
            // cookie set.
            out = page(r, s, s.id != id);
        } else if (path == LXI_IDENTIFICATION_PATH && read) {
            out = identification(r);
        } else if (path == "/login" && r.method == "POST") {
            out = login(r);
        } else if (path == "/logout" && r.method == "POST") {
            out = logout(r);
        } else if (path.size() > 1 && path.find('/', 1) == std::string::npos && read) {
            out = asset(path.substr(1));
        } else if (read || r.method == "POST") {
            out = status(NOT_FOUND, "not found");
        } else {
            out = status(METHOD_NOT_ALLOWED, "method not allowed");
            out.headers.emplace_back("Allow", "GET, HEAD, POST");
        }
    }
    // The security headers go on every answer, refusals included. secure reads no member state, so
    // it runs outside the lock.
    secure(out);
    return out;
}

// index.html is read again on each request, so an edited template shows without a restart.
Response Site::page(const Request& r, const Session& s, bool newSession) {
    bool found = false;
    const std::string templ = readFile(assets_ + "/index.html", found);
    if (!found) return status(NOT_FOUND, "the web panel's files are not installed");
    const Identity& id = view_.identity;
    // Without a password hash, every session is read-only, whatever its mayChange flag says.
    std::string mode = "read-only: no password is set (klyxfs-cli passwd sets one)";
    if (passwordHash_)
        mode = s.mayChange ? "logged in: you may change the instrument"
                           : "read-only: log in to change the instrument";
    std::vector<std::string> addresses;
    for (const InterfaceInfo& i : interfaces())
        if (!i.loopback) addresses.push_back(i.address + " (" + i.name + ")");
    // When every interface is loopback, the address the server was given is listed instead, so the
    // list is never empty.
    if (addresses.empty()) addresses.push_back(servedAt_.network.address);
    Response out;
    out.contentType = "text/html; charset=utf-8";
    // Every value is escaped or built from escaped items, except access, which is one of three
    // fixed words. The page's script reads the request token from this template.
    out.body = fill(templ, {{"manufacturer", escapeMarkup(id.manufacturer)},
                            {"model", escapeMarkup(id.model)},
                            {"serial", escapeMarkup(id.serialNumber)},
                            {"version", escapeMarkup(id.version)},
                            {"hostname", escapeMarkup(servedAt_.hostName)},
                            {"addresses", listItems(addresses)},
                            {"resources", listItems(servedAt_.resources)},
                            {"token", escapeMarkup(s.requestToken)},
                            {"access", s.mayChange     ? "change"
                                       : passwordHash_ ? "login"
                                                       : "none"},
                            {"mode", escapeMarkup(mode)}});
    // The page carries the session's request token, so it must not be stored by a cache.
    out.headers.emplace_back("Cache-Control", "no-store");
    if (newSession) out.headers.emplace_back("Set-Cookie", sessionCookie(s.id));
    (void)r;
    return out;
}

Response Site::asset(const std::string& name) const {
    // The name may contain no slash and only one dot, so the file that is read lies directly in
    // the assets folder.
    static const std::regex SAFE_NAME("[a-z0-9_-]+\\.[a-z]+");
    // index.html is only sent through "/", filled with the instrument's values, and never as a raw
    // file.
    if (!std::regex_match(name, SAFE_NAME) || name == "index.html")
        return status(NOT_FOUND, "not found");
    // The first ending that matches wins. For example, "logo.png" is sent as image/png, while
    // "notes.txt" matches nothing and gets 404.
    for (const AssetType& t : ASSET_TYPES) {
        const std::string ext = t.extension;
        if (name.size() > ext.size() &&
            name.compare(name.size() - ext.size(), ext.size(), ext) == 0) {
            bool found = false;
            Response out;
            out.body = readFile(assets_ + "/" + name, found);
            if (!found) return status(NOT_FOUND, "not found");
            out.contentType = t.contentType;
            return out;
        }
    }
    return status(NOT_FOUND, "not found");
}

bool Site::sameOrigin(const Request& r) const {
    return !r.origin.empty() && !r.host.empty() &&
           r.origin == (tls_ ? "https://" : "http://") + r.host;
}

Response Site::login(const Request& r) {
    // This check comes before the session and password, so a form posted from another site never
    // reaches the password check.
    if (!sameOrigin(r)) return status(FORBIDDEN, "refused: the request comes from another site");
    const auto fields = formFields(r.body);
    const auto field = [&fields](const char* name) {
        const auto it = fields.find(name);
        return it == fields.end() ? std::string() : it->second;
    };
    const std::string password = field("password");
    // Sessions::login checks the token, then whether a password is set, then the delay, and only
    // then calls the lambda. A refused try costs no hash computation.
    const Sessions::LoginResult result = sessions_.login(
        cookieValue(r.cookie, SESSION_COOKIE), field(TOKEN_FIELD), r.peer,
        passwordHash_.has_value(), [&] { return verifyPassword(password, *passwordHash_); });
    switch (result.outcome) {
        case Sessions::Login::Done: {
            Response out = json(OK, "{\"ok\":true}");
            out.headers.emplace_back("Set-Cookie", sessionCookie(result.id));
            return out;
        }
        case Sessions::Login::Wrong:
            return json(UNAUTHORIZED, "{\"ok\":false,\"error\":\"wrong password\"}");
        case Sessions::Login::TooSoon: {
            // The wait is rounded up to whole seconds, so a client that waits that long is heard.
            // For example, 2.3 s is shown as 3.
            const long seconds = std::lround(std::ceil(result.retryAfterS));
            Response out =
                json(TOO_MANY_REQUESTS,
                     "{\"ok\":false,\"error\":\"too many wrong passwords: try again in " +
                         std::to_string(seconds) + " s\"}");
            out.headers.emplace_back("Retry-After", std::to_string(seconds));
            return out;
        }
        case Sessions::Login::NoPassword:
            return json(CONFLICT, "{\"ok\":false,\"error\":\"no password is set\"}");
        // An unknown session or a wrong request token falls through to the 403 after the switch.
        case Sessions::Login::BadToken:
            break;
    }
    return json(FORBIDDEN, "{\"ok\":false,\"error\":\"the page is out of date: reload it\"}");
}

Response Site::logout(const Request& r) {
    const std::string id = cookieValue(r.cookie, SESSION_COOKIE);
    const Session* s = sessions_.find(id);
    // A missing token field reads as empty, which never equals a session's token. Every failure
    // gets the same refusal.
    if (!sameOrigin(r) || !s || s->requestToken != formFields(r.body)[TOKEN_FIELD])
        return status(FORBIDDEN, "refused: the request comes from another site");
    sessions_.logout(id);
    return json(OK, "{\"ok\":true}");
}

Response Site::identification(const Request& r) const {
    // A copy, so the stored ServedAt keeps no base URL from one request.
    ServedAt where = servedAt_;
    where.baseUrl = baseUrl(r);
    Response out;
    out.contentType = "text/xml; charset=utf-8";
    out.body = lxiIdentification(view_.identity, where);
    return out;
}

std::string Site::baseUrl(const Request& r) const {
    // A Host header with other characters is not used. The configured host name is used instead,
    // so the document never carries arbitrary header text.
    static const std::regex HOST_HEADER("[A-Za-z0-9.:\\[\\]_-]+");
    const std::string host = std::regex_match(r.host, HOST_HEADER) ? r.host : servedAt_.hostName;
    return (tls_ ? "https://" : "http://") + host;
}

// This only checks the origin. Whether the page may change anything is decided per message by
// mayChange, from the session and token recorded here.
Upgrade Site::upgrade(const Request& r) {
    Upgrade u;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!sameOrigin(r)) {
            u.refusal = status(FORBIDDEN, "refused: the WebSocket comes from another site");
        } else {
            u.allowed = true;
            u.session = cookieValue(r.cookie, SESSION_COOKIE);
            // The token comes from the query of the WebSocket's URL. For example, "/ws?token=ab12"
            // gives "ab12". With no query, it is empty.
            u.token = formFields(r.target.find('?') == std::string::npos
                                     ? std::string()
                                     : r.target.substr(r.target.find('?') + 1))[TOKEN_FIELD];
        }
    }
    // The refusal gets the same security headers as answers from handle.
    if (!u.allowed) secure(u.refusal);
    return u;
}

// When the password is removed, every page loses the right to change the instrument on its next
// line, even if its session logged in before.
bool Site::mayChange(const std::string& session, const std::string& token) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return passwordHash_.has_value() && sessions_.mayChange(session, token);
}

// These headers are added, not set, so each response must pass through here only once.
void Site::secure(Response& r) const {
    r.headers.emplace_back("Content-Security-Policy", CONTENT_SECURITY_POLICY);
    r.headers.emplace_back("X-Content-Type-Options", "nosniff");
    r.headers.emplace_back("Referrer-Policy", "no-referrer");
    r.headers.emplace_back("X-Frame-Options", "DENY");
}

// The cookie is marked Secure only when the site is served over TLS. Otherwise a browser on plain
// HTTP would not send it back.
std::string Site::sessionCookie(const std::string& id) const {
    return std::string(SESSION_COOKIE) + "=" + id + "; Path=/; HttpOnly; SameSite=Strict" +
           (tls_ ? "; Secure" : "");
}

}  // namespace web
