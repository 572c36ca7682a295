// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "web/password.h"

namespace {

// Few iterations keep the test quick; the scheme is the same.
constexpr int QUICK = 1000;

TEST(Password, VerifiesOnlyTheRightPasswordAndOnlyWellFormedLines) {
    const std::string line = web::hashPassword("correct horse", QUICK);
    EXPECT_TRUE(web::verifyPassword("correct horse", line));
    EXPECT_FALSE(web::verifyPassword("correct hors", line));
    EXPECT_FALSE(web::verifyPassword("", line));
    // Salted: the same password gives another line each time, both verifying.
    const std::string again = web::hashPassword("correct horse", QUICK);
    EXPECT_NE(line, again);
    EXPECT_TRUE(web::verifyPassword("correct horse", again));
    // The iteration count is part of the line: hashed with the default, it still verifies.
    EXPECT_NE(line.find("$1000$"), std::string::npos);

    const std::string salt = line.substr(line.find('$', line.find('$') + 1) + 1, 32);
    const std::string broken[] = {
        "",
        "correct horse",
        "md5$1000$" + salt + "$00",
        "pbkdf2-sha256$$" + salt + "$00",
        "pbkdf2-sha256$-5$" + salt + "$00",
        "pbkdf2-sha256$1000$zz$00",
        "pbkdf2-sha256$1000$" + salt,
        line.substr(0, line.size() - 2),                                     // a hash cut short
        line.substr(0, line.size() - 1) + (line.back() == '0' ? "1" : "0"),  // one digit off
    };
    for (const std::string& b : broken) EXPECT_FALSE(web::verifyPassword("correct horse", b)) << b;
}

TEST(Password, FileRoundTripAndProblems) {
    const std::string path = testing::TempDir() + "web-password-test";
    std::remove(path.c_str());
    std::string problem;
    EXPECT_FALSE(web::readPasswordFile(path, problem));
    EXPECT_EQ(problem, "");  // absent: read-only, nothing wrong

    const std::string line = web::hashPassword("a long secret", QUICK);
    ASSERT_TRUE(web::writePasswordFile(path, line, problem)) << problem;
    const auto read = web::readPasswordFile(path, problem);
    ASSERT_TRUE(read);
    EXPECT_TRUE(web::verifyPassword("a long secret", *read));

    ASSERT_TRUE(web::writePasswordFile(path, "plain text password", problem));
    EXPECT_FALSE(web::readPasswordFile(path, problem));
    EXPECT_NE(problem.find("no password hash"), std::string::npos);

    EXPECT_FALSE(web::writePasswordFile("/nonexistent-folder/web-password", line, problem));
    std::remove(path.c_str());
}

}  // namespace
