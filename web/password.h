// SPDX-License-Identifier: MIT
#pragma once
// The web panel's password, kept as a salted, slow hash (PBKDF2-HMAC-SHA256) in a
// file of the configuration folder: "pbkdf2-sha256$ITERATIONS$SALT$HASH", salt and
// hash in hex. Whoever reads the file learns neither the password nor a hash that
// is quick to try guesses against.
#include <optional>
#include <string>

namespace web {

// Slow enough that each guess costs a noticeable fraction of a second of a CPU.
constexpr int PASSWORD_ITERATIONS = 310000;
constexpr std::size_t PASSWORD_SALT_BYTES = 16;
constexpr std::size_t PASSWORD_HASH_BYTES = 32;
// Shorter passwords are refused when one is set.
constexpr std::size_t MIN_PASSWORD_LENGTH = 8;

// The file's line for `password`, with a fresh random salt.
std::string hashPassword(const std::string& password, int iterations = PASSWORD_ITERATIONS);
// Whether `password` gives `stored` (a line hashPassword made); false for a line that
// is not one.
bool verifyPassword(const std::string& password, const std::string& stored);

// The hash kept in `path`; none when the file is absent or empty. A file that
// cannot be read or holds no such line gives none too, with the reason in `problem`.
std::optional<std::string> readPasswordFile(const std::string& path, std::string& problem);
// Writes the line to `path`, readable by its owner and group only; false with the reason.
bool writePasswordFile(const std::string& path, const std::string& line, std::string& problem);

// `bytes` random bytes from the system's generator, as hex.
std::string randomHex(std::size_t bytes);

}  // namespace web
