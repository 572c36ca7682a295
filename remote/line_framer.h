// SPDX-License-Identifier: MIT
#pragma once
// Cuts a client's byte stream into program messages at each line feed, holding at
// most one message's worth of bytes: a line longer than the engine accepts is
// kept only up to one byte past that length (enough for the engine to refuse it
// with -223) and the rest is dropped up to its line feed.
#include <string>
#include <string_view>
#include <vector>

namespace scpi {

class LineFramer {
public:
    explicit LineFramer(std::size_t maxMessageBytes) : keep_(maxMessageBytes + 1) {}

    // The lines completed by these bytes, line feeds removed.
    std::vector<std::string> feed(std::string_view bytes);
    // Bytes of an unfinished line held so far.
    std::size_t held() const { return line_.size(); }

private:
    std::size_t keep_;
    std::string line_;
};

}  // namespace scpi
