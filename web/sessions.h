// SPDX-License-Identifier: MIT
#pragma once
// Who may change the instrument from a browser. Every visitor gets a session: a
// random id in an HttpOnly, SameSite=Strict cookie, and a second random token (the
// request token) that only the page served to it carries; a changing request must
// bring both. Logging in with the administrator's password lets the session change
// the instrument, under a fresh id (an id set before the login is worth nothing).
// Wrong passwords are slowed down per address: after each failure the next try is
// refused unheard for a while that doubles, up to LOGIN_DELAY_LONGEST_S. Time is
// the program's clock, so tests move it by hand.
#include <map>
#include <optional>
#include <string>

#include "base/clock.h"

namespace web {

constexpr std::size_t TOKEN_BYTES = 32;
// A session unused this long is forgotten.
constexpr double SESSION_IDLE_S = 12 * 3600.0;
// Sessions kept at once; past it the one unused longest is forgotten.
constexpr std::size_t MAX_SESSIONS = 256;
constexpr double LOGIN_DELAY_FIRST_S = 1.0;
constexpr double LOGIN_DELAY_LONGEST_S = 60.0;

struct Session {
    std::string id;
    std::string requestToken;
    bool mayChange = false;  // logged in with the password
    double lastUsed = 0.0;
};

class Sessions {
public:
    explicit Sessions(base::Clock& clock) : clock_(clock) {}

    // The session of a cookie's id, or a new one when the id is unknown or empty.
    const Session& obtain(const std::string& id);
    // The session of the id; none when unknown.
    const Session* find(const std::string& id);
    // Whether the session may change the instrument with this request token.
    bool mayChange(const std::string& id, const std::string& requestToken);

    enum class Login { Done, Wrong, TooSoon, NoPassword, BadToken };
    struct LoginResult {
        Login outcome = Login::Wrong;
        std::string id;            // Done: the session's new id
        double retryAfterS = 0.0;  // TooSoon: how long until a try is heard
    };
    // A login from `address` for session `id` carrying `requestToken`; `check` tells
    // whether the password is right (it is asked only when the try is heard).
    template <typename Check>
    LoginResult login(const std::string& id, const std::string& requestToken,
                      const std::string& address, bool passwordSet, Check check);
    // The session forgets its login (and its id).
    void logout(const std::string& id);

private:
    struct Failures {
        int count = 0;
        double heardAgainAt = 0.0;
    };
    Session* lookup(const std::string& id);
    void expire();
    std::optional<double> wait(const std::string& address) const;
    void failed(const std::string& address);
    std::string rename(const std::string& id);

    base::Clock& clock_;
    std::map<std::string, Session> sessions_;
    std::map<std::string, Failures> failures_;
};

template <typename Check>
Sessions::LoginResult Sessions::login(const std::string& id, const std::string& requestToken,
                                      const std::string& address, bool passwordSet, Check check) {
    LoginResult r;
    const Session* s = lookup(id);
    if (!s || s->requestToken != requestToken) {
        r.outcome = Login::BadToken;
        return r;
    }
    if (!passwordSet) {
        r.outcome = Login::NoPassword;
        return r;
    }
    if (const std::optional<double> w = wait(address)) {
        r.outcome = Login::TooSoon;
        r.retryAfterS = *w;
        return r;
    }
    if (!check()) {
        failed(address);
        r.outcome = Login::Wrong;
        return r;
    }
    failures_.erase(address);
    r.id = rename(id);
    sessions_[r.id].mayChange = true;
    r.outcome = Login::Done;
    return r;
}

}  // namespace web
