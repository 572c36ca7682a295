// SPDX-License-Identifier: MIT
#include "web/sessions.h"

#include <algorithm>

#include "web/password.h"

namespace web {

// Expires idle sessions and failure records first, so an id unused for longer than SESSION_IDLE_S
// is no longer found. A hit counts as a use and moves lastUsed to now.
Session* Sessions::lookup(const std::string& id) {
    expire();
    const auto it = sessions_.find(id);
    if (it == sessions_.end()) return nullptr;
    it->second.lastUsed = clock_.now();
    return &it->second;
}

const Session* Sessions::find(const std::string& id) { return lookup(id); }

// Ids are random hex, so an empty or unknown cookie id falls through to a brand-new session.
const Session& Sessions::obtain(const std::string& id) {
    if (const Session* s = lookup(id)) return *s;
    // When the map is full, the session with the smallest lastUsed is dropped first, so at most
    // MAX_SESSIONS are kept.
    if (sessions_.size() >= MAX_SESSIONS) {
        const auto oldest = std::min_element(
            sessions_.begin(), sessions_.end(),
            [](const auto& a, const auto& b) { return a.second.lastUsed < b.second.lastUsed; });
        sessions_.erase(oldest);
    }
    Session s;
    s.id = randomHex(TOKEN_BYTES);
    s.requestToken = randomHex(TOKEN_BYTES);
    s.lastUsed = clock_.now();
    // The returned reference points into the map. It stays valid until that entry is erased.
    return sessions_[s.id] = s;
}

// This needs a logged-in session and an exact, non-empty request token. An unknown or expired id
// gives false.
bool Sessions::mayChange(const std::string& id, const std::string& requestToken) {
    const Session* s = lookup(id);
    return s && s->mayChange && !requestToken.empty() && s->requestToken == requestToken;
}

void Sessions::logout(const std::string& id) { sessions_.erase(id); }

void Sessions::expire() {
    const double now = clock_.now();
    for (auto it = sessions_.begin(); it != sessions_.end();)
        it = now - it->second.lastUsed > SESSION_IDLE_S ? sessions_.erase(it) : std::next(it);
    // A failure record goes once its refusal ended more than SESSION_IDLE_S ago. The next failure
    // from that address then waits one second again.
    for (auto it = failures_.begin(); it != failures_.end();)
        it = now - it->second.heardAgainAt > SESSION_IDLE_S ? failures_.erase(it) : std::next(it);
}

std::optional<double> Sessions::wait(const std::string& address) const {
    const auto it = failures_.find(address);
    if (it == failures_.end()) return std::nullopt;
    const double left = it->second.heardAgainAt - clock_.now();
    if (left <= 0) return std::nullopt;
    return left;
}

void Sessions::failed(const std::string& address) {
    Failures& f = failures_[address];
    double delay = LOGIN_DELAY_FIRST_S;
    // The delay doubles once per earlier failure, up to the cap. The first failure waits 1 s, the
    // third 4 s, and the seventh 64 s, which is cut to 60.
    for (int i = 0; i < f.count && delay < LOGIN_DELAY_LONGEST_S; ++i) delay *= 2;
    f.count++;
    f.heardAgainAt = clock_.now() + std::min(delay, LOGIN_DELAY_LONGEST_S);
}

// The session under a new id and a new request token.
std::string Sessions::rename(const std::string& id) {
    // at() throws for an unknown id. login calls this only after lookup found the id. The old id
    // is erased, so a cookie still holding it finds nothing.
    Session s = sessions_.at(id);
    sessions_.erase(id);
    s.id = randomHex(TOKEN_BYTES);
    s.requestToken = randomHex(TOKEN_BYTES);
    s.lastUsed = clock_.now();
    sessions_[s.id] = s;
    return s.id;
}

}  // namespace web
