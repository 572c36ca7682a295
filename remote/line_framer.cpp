// SPDX-License-Identifier: MIT
#include "remote/line_framer.h"

namespace scpi {

// Bytes past keep_ in one line are skipped but the line still ends at its line feed: with keep_ 5,
// "abcdefgh\n" yields "abcde". Bytes with no line feed stay in line_ for the next feed.
std::vector<std::string> LineFramer::feed(std::string_view bytes) {
    std::vector<std::string> lines;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        const std::string_view part = bytes.substr(0, end);
        if (line_.size() < keep_) line_.append(part.substr(0, keep_ - line_.size()));
        if (end == std::string_view::npos) break;
        lines.push_back(std::move(line_));
        line_.clear();
        bytes.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace scpi
