// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>

#include "base/clock.h"
#include "web/sessions.h"

namespace {

using Login = web::Sessions::Login;

struct SessionsTest : testing::Test {
    base::VirtualClock clock;
    web::Sessions sessions{clock};
    int checked = 0;

    web::Sessions::LoginResult tryLogin(const web::Session& s, bool right,
                                        const std::string& address = "192.0.2.7") {
        return sessions.login(s.id, s.requestToken, address, true, [&] {
            ++checked;
            return right;
        });
    }
};

TEST_F(SessionsTest, LoginNeedsTheSessionsOwnTokenAndGivesAFreshId) {
    const web::Session visitor = sessions.obtain("");
    const web::Session other = sessions.obtain("");
    EXPECT_NE(visitor.id, other.id);
    EXPECT_EQ(sessions.obtain(visitor.id).id, visitor.id);  // the cookie finds it again
    EXPECT_FALSE(sessions.mayChange(visitor.id, visitor.requestToken));

    // Another session's token, an unknown id: refused unheard.
    EXPECT_EQ(
        sessions.login(visitor.id, other.requestToken, "a", true, [] { return true; }).outcome,
        Login::BadToken);
    EXPECT_EQ(
        sessions.login("forged", visitor.requestToken, "a", true, [] { return true; }).outcome,
        Login::BadToken);
    EXPECT_EQ(
        sessions.login(visitor.id, visitor.requestToken, "a", false, [] { return true; }).outcome,
        Login::NoPassword);

    const auto done = tryLogin(visitor, true);
    ASSERT_EQ(done.outcome, Login::Done);
    EXPECT_NE(done.id, visitor.id);
    // The id known before the login is worth nothing now.
    EXPECT_FALSE(sessions.mayChange(visitor.id, visitor.requestToken));
    const web::Session* in = sessions.find(done.id);
    ASSERT_NE(in, nullptr);
    const std::string token = in->requestToken;
    EXPECT_NE(token, visitor.requestToken);
    EXPECT_TRUE(sessions.mayChange(done.id, token));
    EXPECT_FALSE(sessions.mayChange(done.id, visitor.requestToken));
    EXPECT_FALSE(sessions.mayChange(done.id, ""));

    sessions.logout(done.id);
    EXPECT_FALSE(sessions.mayChange(done.id, token));
    EXPECT_EQ(sessions.find(done.id), nullptr);
}

TEST_F(SessionsTest, WrongPasswordsAreHeardAgainOnlyAfterADoublingDelay) {
    const web::Session s = sessions.obtain("");
    EXPECT_EQ(tryLogin(s, false).outcome, Login::Wrong);
    EXPECT_EQ(checked, 1);

    // Each wrong try is followed by a wait of 1, 2, 4 ... s during which even the right
    // password is not checked.
    double delay = web::LOGIN_DELAY_FIRST_S;
    for (int round = 0; round < 4; ++round) {
        const auto soon = tryLogin(s, true);
        EXPECT_EQ(soon.outcome, Login::TooSoon);
        EXPECT_DOUBLE_EQ(soon.retryAfterS, delay);
        EXPECT_EQ(checked, round + 1);
        clock.advance(delay - 0.01);
        EXPECT_EQ(tryLogin(s, true).outcome, Login::TooSoon);
        clock.advance(0.01);
        EXPECT_EQ(tryLogin(s, false).outcome, Login::Wrong);
        delay *= 2;
    }
    // Another address is not held up by this one's failures.
    EXPECT_EQ(tryLogin(s, false, "198.51.100.1").outcome, Login::Wrong);

    // The delay stops growing at its longest.
    for (int i = 0; i < 10; ++i) {
        clock.advance(web::LOGIN_DELAY_LONGEST_S);
        tryLogin(s, false);
    }
    EXPECT_DOUBLE_EQ(tryLogin(s, true).retryAfterS, web::LOGIN_DELAY_LONGEST_S);
    clock.advance(web::LOGIN_DELAY_LONGEST_S);
    EXPECT_EQ(tryLogin(s, true).outcome, Login::Done);
}

TEST_F(SessionsTest, UnusedSessionsExpire) {
    const web::Session s = sessions.obtain("");
    clock.advance(web::SESSION_IDLE_S / 2);
    EXPECT_NE(sessions.find(s.id), nullptr);  // used: its idle time starts again
    clock.advance(web::SESSION_IDLE_S + 1);
    EXPECT_EQ(sessions.find(s.id), nullptr);
    EXPECT_NE(sessions.obtain(s.id).id, s.id);  // a stale cookie gets a new session
}

}  // namespace
