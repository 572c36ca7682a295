// SPDX-License-Identifier: MIT
#include "web/password.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace web {

namespace {

constexpr const char* SCHEME = "pbkdf2-sha256";
constexpr char SEPARATOR = '$';
constexpr mode_t FILE_MODE = 0640;  // the service's group reads it
constexpr int HEX_BASE = 16;
constexpr int MAX_ITERATIONS = 100000000;

// Lower-case, two digits per byte, high nibble first: 0xA5 gives "a5".
std::string toHex(const unsigned char* data, std::size_t n) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += DIGITS[data[i] >> 4];
        out += DIGITS[data[i] & 0xF];
    }
    return out;
}

bool fromHex(const std::string& text, std::vector<unsigned char>& out) {
    // Empty or odd-length text is rejected before out is cleared.
    if (text.empty() || text.size() % 2 != 0) return false;
    out.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = text.substr(i, 2);
        const long v = std::strtol(pair.c_str(), &end, HEX_BASE);
        // strtol must consume both characters of the pair, so a pair such as "g0" rejects the
        // whole text.
        if (end != pair.c_str() + 2) return false;
        out.push_back(static_cast<unsigned char>(v));
    }
    return true;
}

std::vector<unsigned char> derive(const std::string& password,
                                  const std::vector<unsigned char>& salt, int iterations,
                                  std::size_t length) {
    std::vector<unsigned char> key(length);
    // PBKDF2 with HMAC-SHA256 fills length bytes; any failure reported by OpenSSL throws rather
    // than returning an unfilled key.
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(),
                          static_cast<int>(length), key.data()) != 1)
        throw std::runtime_error("PBKDF2 failed");
    return key;
}

}  // namespace

std::string randomHex(std::size_t bytes) {
    std::vector<unsigned char> b(bytes);
    // bytes random bytes become 2 * bytes hex digits; a failing generator throws instead of
    // returning a predictable value.
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1)
        throw std::runtime_error("the system's random generator failed");
    return toHex(b.data(), b.size());
}

std::string hashPassword(const std::string& password, int iterations) {
    std::vector<unsigned char> salt;
    // The salt is PASSWORD_SALT_BYTES random bytes, drawn as hex and decoded back to bytes.
    fromHex(randomHex(PASSWORD_SALT_BYTES), salt);
    const std::vector<unsigned char> key = derive(password, salt, iterations, PASSWORD_HASH_BYTES);
    // Stored form scheme$iterations$salt$hash, e.g. "pbkdf2-sha256$1000$<salt hex>$<hash hex>",
    // the same four fields verifyPassword splits apart.
    return std::string(SCHEME) + SEPARATOR + std::to_string(iterations) + SEPARATOR +
           toHex(salt.data(), salt.size()) + SEPARATOR + toHex(key.data(), key.size());
}

bool verifyPassword(const std::string& password, const std::string& stored) {
    std::vector<std::string> parts;
    std::stringstream in(stored);
    for (std::string part; std::getline(in, part, SEPARATOR);) parts.push_back(part);
    // A stored line with more or fewer '$' separators gives a field count other than four and
    // never verifies.
    if (parts.size() != 4 || parts[0] != SCHEME) return false;
    // At most nine decimal digits keep stoi below 1,000,000,000, inside int, before the range
    // check against MAX_ITERATIONS.
    if (parts[1].empty() || parts[1].size() > 9 ||
        parts[1].find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int iterations = std::stoi(parts[1]);
    std::vector<unsigned char> salt, expected;
    // The whole hash: a prefix of it would be a weaker check that still matched.
    if (iterations < 1 || iterations > MAX_ITERATIONS || !fromHex(parts[2], salt) ||
        !fromHex(parts[3], expected) || expected.size() != PASSWORD_HASH_BYTES)
        return false;
    // Deriving with the stored salt and iteration count reproduces the stored hash only for the
    // same password.
    const std::vector<unsigned char> key = derive(password, salt, iterations, expected.size());
    // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not show how
    // much of the hash matched.
    return CRYPTO_memcmp(key.data(), expected.data(), key.size()) == 0;
}

std::optional<std::string> readPasswordFile(const std::string& path, std::string& problem) {
    std::ifstream in(path);
    // A missing file leaves problem untouched and returns nothing, meaning no password is set; any
    // other open error is reported.
    if (!in) {
        if (errno != ENOENT) problem = "cannot read " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::string line;
    std::getline(in, line);
    // Only the first line is read; an empty first line also means no password, without a problem.
    if (line.empty()) return std::nullopt;
    // The line must begin with "pbkdf2-sha256$"; it is returned whole, and its fields are checked
    // only by verifyPassword.
    if (line.rfind(std::string(SCHEME) + SEPARATOR, 0) != 0) {
        problem = path + " holds no password hash (set one with klyxfs-cli passwd)";
        return std::nullopt;
    }
    return line;
}

bool writePasswordFile(const std::string& path, const std::string& line, std::string& problem) {
    // Written beside and renamed over, so that a reader never sees half a line.
    const std::string temp = path + ".new";
    // O_TRUNC empties a ".new" left by an earlier failed write; FILE_MODE applies only when the
    // file is created.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, FILE_MODE);
    if (fd < 0) {
        problem = "cannot write " + temp + ": " + std::strerror(errno);
        return false;
    }
    const std::string text = line + "\n";
    // A single write call; a short write counts as failure.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool closed = ::close(fd) == 0;
    // rename replaces path in one step; on any failure the temporary file is removed and the
    // caller gets the errno text.
    if (!written || !closed || ::rename(temp.c_str(), path.c_str()) != 0) {
        problem = "cannot write " + path + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace web
