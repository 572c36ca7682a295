// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>

#include "base/clock.h"
#include "web/escape.h"
#include "web/password.h"
#include "web/site.h"

namespace {

// A low iteration count keeps the hash made in each SiteTest constructor quick; verification reads
// the count from the stored line, so any value works.
constexpr int QUICK = 1000;
constexpr const char* HOST = "127.0.0.1:8080";
// ORIGIN is HOST with the http scheme; the refusal table shows that another port, another host,
// https or a missing Origin all fail this match.
constexpr const char* ORIGIN = "http://127.0.0.1:8080";
constexpr const char* PASSWORD = "lab password";

// Returns the value of the first header whose name matches exactly, or an empty string, so a test
// can compare with "" to mean the header was not sent.
std::string header(const web::Response& r, const std::string& name) {
    for (const auto& [n, v] : r.headers)
        if (n == name) return v;
    return {};
}

// A site with the package's page, a password and an instrument whose serial number
// carries markup.
struct SiteTest : testing::Test {
    base::VirtualClock clock;
    // The site runs on the virtual clock, so login delays are passed with clock.advance instead of
    // real waiting.
    web::Site site{clock};

    SiteTest() {
        site.setAssets(KLYX_WEB_ASSETS);
        site.setPasswordHash(web::hashPassword(PASSWORD, QUICK));
        web::InstrumentView v;
        // The serial number holds <, >, ", ' and &, so the page test can check that each one comes
        // out as its entity.
        v.identity = {"ZELOVANT", "KLYX_FS", "<b>KX\"1'&</b>", "1.1.0"};
        site.setView(v);
        web::ServedAt at;
        at.hostName = "bench";
        at.resources = {"TCPIP::127.0.0.1::5025::SOCKET"};
        site.setServedAt(at);
    }

    // The cookie argument is the raw "name=id" text taken from a Set-Cookie header; an empty one
    // makes the request look like a first visit.
    web::Request get(const std::string& target, const std::string& cookie = "") {
        web::Request r;
        r.method = "GET";
        r.target = target;
        r.host = HOST;
        r.cookie = cookie;
        r.peer = "127.0.0.1";
        return r;
    }

    // Built on get, so host, cookie and peer match; Origin defaults to this site's own, and tests
    // pass another only to see the request refused.
    web::Request post(const std::string& target, const std::string& body, const std::string& cookie,
                      const std::string& origin = ORIGIN) {
        web::Request r = get(target, cookie);
        r.method = "POST";
        r.body = body;
        r.origin = origin;
        return r;
    }

    // The page's cookie and the request token it carries.
    std::pair<std::string, std::string> visit() {
        // A GET without a cookie opens a new session; the cookie is the Set-Cookie text before its
        // first ';', so "name=id" without attributes.
        const web::Response page = site.handle(get("/"));
        const std::string cookie = header(page, "Set-Cookie");
        const std::string id = cookie.substr(0, cookie.find(';'));
        const std::string marker = "name=\"request-token\" content=\"";
        // The token runs from just after the marker up to the next quote; for content="ab12" this
        // is the four characters ab12.
        const std::size_t at = page.body.find(marker) + marker.size();
        return {id, page.body.substr(at, page.body.find('"', at) - at)};
    }
};

TEST(Escape, EveryMarkupCharacterBecomesItsEntity) {
    const std::pair<std::string, std::string> cases[] = {
        {"KX000001", "KX000001"},
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"a&b", "a&amp;b"},
        {"\"quoted\" 'single'", "&quot;quoted&quot; &#39;single&#39;"},
        {"", ""},
    };
    // The empty case checks that escaping an empty string gives an empty string.
    for (const auto& [in, out] : cases) EXPECT_EQ(web::escapeMarkup(in), out);
}

TEST_F(SiteTest, PageIsServedWithAStrictSessionCookieAndNoInlineScript) {
    const web::Response page = site.handle(get("/"));
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
    const std::string cookie = header(page, "Set-Cookie");
    // rfind with position 0 can only match at the start, so this checks that the cookie begins
    // with the session cookie's name followed by '='.
    EXPECT_EQ(cookie.rfind(std::string(web::SESSION_COOKIE) + "=", 0), 0u);
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
    EXPECT_EQ(cookie.find("Secure"), std::string::npos);  // plain HTTP here

    const std::string csp = header(page, "Content-Security-Policy");
    EXPECT_NE(csp.find("script-src 'self'"), std::string::npos);
    EXPECT_EQ(csp.find("unsafe-inline"), std::string::npos);
    EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos);
    // The page itself holds no script but a reference to its file.
    EXPECT_EQ(page.body.find("<script>"), std::string::npos);
    EXPECT_NE(page.body.find("<script src=\"/app.js\" defer></script>"), std::string::npos);

    // The serial number's markup is text; the template's fields are all filled.
    EXPECT_NE(page.body.find("&lt;b&gt;KX&quot;1&#39;&amp;&lt;/b&gt;"), std::string::npos);
    EXPECT_EQ(page.body.find("<b>KX"), std::string::npos);
    // No "{{" left means every template placeholder was replaced.
    EXPECT_EQ(page.body.find("{{"), std::string::npos);
    EXPECT_NE(page.body.find("TCPIP::127.0.0.1::5025::SOCKET"), std::string::npos);

    // A known cookie keeps its session: no new cookie.
    const auto [id, token] = visit();
    // Sending the cookie back finds the same session, so the response sets none.
    EXPECT_EQ(header(site.handle(get("/", id)), "Set-Cookie"), "");
}

TEST_F(SiteTest, RoutesAndAssets) {
    const struct {
        const char* method;
        const char* target;
        int status;
        const char* contentType;
    } cases[] = {
        {"GET", "/app.js", 200, "text/javascript; charset=utf-8"},
        {"GET", "/style.css", 200, "text/css; charset=utf-8"},
        {"HEAD", "/style.css", 200, "text/css; charset=utf-8"},
        {"GET", "/lxi/identification", 200, "text/xml; charset=utf-8"},
        {"GET", "/lxi/identification/", 404, nullptr},
        {"GET", "/index.html", 404, nullptr},  // only through /, filled in
        {"GET", "/../CMakeLists.txt", 404, nullptr},
        {"GET", "/%2e%2e/web_server.cpp", 404, nullptr},
        {"GET", "/missing.js", 404, nullptr},
        {"GET", "/nothing", 404, nullptr},
        {"DELETE", "/", 405, nullptr},
        {"GET", "/login", 404, nullptr},
    };
    for (const auto& c : cases) {
        web::Request r = get(c.target);
        // Only the method is swapped, so HEAD and DELETE take the same path as GET through the
        // site.
        r.method = c.method;
        const web::Response out = site.handle(r);
        EXPECT_EQ(out.status, c.status) << c.method << " " << c.target;
        // Error responses carry no expected type; only successful ones have theirs checked.
        if (c.contentType) {
            EXPECT_EQ(out.contentType, c.contentType) << c.target;
        }
        // Every response, 404 and 405 included, must carry the security headers.
        EXPECT_NE(header(out, "Content-Security-Policy"), "") << c.target;
        EXPECT_EQ(header(out, "X-Content-Type-Options"), "nosniff") << c.target;
    }
}

TEST_F(SiteTest, ChangingRequestsNeedThisSitesOriginAndThePagesToken) {
    const auto [id, token] = visit();
    // Form encoding turns '+' into a space, so the password field decodes to "lab password", which
    // matches PASSWORD.
    const std::string good = "token=" + token + "&password=lab+password";
    // From another site, without an Origin, with another token or none: refused, and
    // no login happens (the session still may not change anything).
    const struct {
        std::string body;
        std::string origin;
        int status;
    } refused[] = {
        {good, "http://127.0.0.1:9999", 403},
        {good, "http://evil.example", 403},
        {good, "", 403},
        {good, "https://127.0.0.1:8080", 403},
        {"token=00&password=lab+password", ORIGIN, 403},
        {"password=lab+password", ORIGIN, 403},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(site.handle(post("/login", c.body, id, c.origin)).status, c.status)
            << c.origin << " " << c.body;
        // mayChange takes the bare session id, the part of "name=id" after '='; it stays false
        // after every refusal, so none of them logged in.
        EXPECT_FALSE(site.mayChange(id.substr(id.find('=') + 1), token));
    }

    const web::Response wrong =
        site.handle(post("/login", "token=" + token + "&password=guess", id));
    // The wrong password costs a delay: the right password sent at once is answered 429 with a
    // Retry-After of one second, and only after the clock moves on by the first delay is it
    // checked.
    EXPECT_EQ(wrong.status, 401);
    const web::Response soon = site.handle(post("/login", good, id));
    EXPECT_EQ(soon.status, 429);
    EXPECT_EQ(header(soon, "Retry-After"), "1");
    clock.advance(web::LOGIN_DELAY_FIRST_S);

    const web::Response in = site.handle(post("/login", good, id));
    ASSERT_EQ(in.status, 200);
    // The login hands out a new cookie, so the page is fetched again with it to learn the new
    // session's token and to see that it now offers change access.
    const std::string cookie = header(in, "Set-Cookie");
    const std::string session = cookie.substr(0, cookie.find(';'));
    // The lambda runs at once and returns the session cookie with the page's token, unpacked into
    // two names.
    const auto [sameSession, newToken] = [&] {
        const web::Response page = site.handle(get("/", session));
        const std::string marker = "name=\"request-token\" content=\"";
        const std::size_t at = page.body.find(marker) + marker.size();
        EXPECT_NE(page.body.find("name=\"access\" content=\"change\""), std::string::npos);
        return std::make_pair(session, page.body.substr(at, page.body.find('"', at) - at));
    }();
    const std::string sessionId = sameSession.substr(sameSession.find('=') + 1);
    EXPECT_TRUE(site.mayChange(sessionId, newToken));
    EXPECT_FALSE(site.mayChange(sessionId, token));  // the token of before the login

    // A WebSocket opens only from this site's own pages.
    web::Request ws = get(std::string(web::WEBSOCKET_PATH) + "?token=" + newToken, session);
    ws.origin = "http://127.0.0.1:9999";
    EXPECT_FALSE(site.upgrade(ws).allowed);
    EXPECT_EQ(site.upgrade(ws).refusal.status, 403);
    ws.origin = ORIGIN;
    const web::Upgrade u = site.upgrade(ws);
    ASSERT_TRUE(u.allowed);
    // An accepted upgrade reports the session and token it belongs to, and these are allowed to
    // change the instrument.
    EXPECT_TRUE(site.mayChange(u.session, u.token));

    // Logging out from another site does nothing; from the page it ends the session.
    EXPECT_EQ(
        site.handle(post("/logout", "token=" + newToken, session, "http://evil.example")).status,
        403);
    // The refused logout left the session able to change, so the 403 really did nothing.
    EXPECT_TRUE(site.mayChange(sessionId, newToken));
    EXPECT_EQ(site.handle(post("/logout", "token=" + newToken, session)).status, 200);
    EXPECT_FALSE(site.mayChange(sessionId, newToken));
}

TEST_F(SiteTest, WithoutAPasswordThePageIsReadOnlyAndSaysSo) {
    // With no hash the site has nothing to check a password against: the page says read-only and a
    // login is answered 409.
    site.setPasswordHash(std::nullopt);
    const auto [id, token] = visit();
    const web::Response page = site.handle(get("/", id));
    EXPECT_NE(page.body.find("name=\"access\" content=\"none\""), std::string::npos);
    EXPECT_NE(page.body.find("read-only: no password is set"), std::string::npos);
    EXPECT_EQ(site.handle(post("/login", "token=" + token + "&password=x", id)).status, 409);
}

TEST(Forms, FieldsAndCookiesAreDecoded) {
    // '+' decodes to a space and %XX to its character; a field without '=' is dropped, a malformed
    // escape stays as written, and an empty value is kept.
    const auto f = web::formFields("a=1&b=two+words&c=%3Cx%3E&bad&d=%zz&e=");
    EXPECT_EQ(f.at("a"), "1");
    EXPECT_EQ(f.at("b"), "two words");
    EXPECT_EQ(f.at("c"), "<x>");
    EXPECT_EQ(f.count("bad"), 0u);
    EXPECT_EQ(f.at("d"), "%zz");
    EXPECT_EQ(f.at("e"), "");
    EXPECT_EQ(web::cookieValue("x=1; klyxfs_session=abc; y=2", "klyxfs_session"), "abc");
    // Only a whole cookie name matches; one that merely begins with the name gives an empty value.
    EXPECT_EQ(web::cookieValue("klyxfs_session_old=abc", "klyxfs_session"), "");
}

}  // namespace
