// SPDX-License-Identifier: MIT
#include "remote/scpi_tree.h"

namespace scpi {

namespace {

constexpr char COMMON_MARK = '*';

// The pattern is matched recursively with backtracking. An optional node is first tried as left
// out, then as matched. For "[SOURce]:FREQuency", both FREQ and SOUR:FREQ match. Only the first
// name that matches a mnemonic is followed further.
bool matchFrom(const HeaderPattern& p, std::size_t node, const std::vector<Mnemonic>& h,
               std::size_t sent) {
    if (node == p.size()) return sent == h.size();
    if (p[node].optional && matchFrom(p, node + 1, h, sent)) return true;
    if (sent == h.size()) return false;
    for (const std::string& name : p[node].names)
        if (matchesMnemonic(h[sent].name, name)) return matchFrom(p, node + 1, h, sent + 1);
    return false;
}

}  // namespace

HeaderPattern parsePattern(std::string_view pattern) {
    HeaderPattern nodes;
    std::size_t from = 0;
    // The <= lets the text after the last ':' become a node. A trailing ':' gives a node with one
    // empty name, and so does an empty pattern.
    while (from <= pattern.size()) {
        std::size_t end = pattern.find(':', from);
        if (end == std::string_view::npos) end = pattern.size();
        std::string_view text = pattern.substr(from, end - from);
        PatternNode node;
        // The '*' is taken off before the brackets, so "*[X]" is read as common and optional.
        if (!text.empty() && text.front() == COMMON_MARK) {
            node.common = true;
            text.remove_prefix(1);
        }
        if (!text.empty() && text.front() == '[' && text.back() == ']') {
            node.optional = true;
            text = text.substr(1, text.size() - 2);
        }
        std::size_t nameFrom = 0;
        // Each '|' ends one name. "CW|FIXed" gives the two names CW and FIXed.
        while (nameFrom <= text.size()) {
            std::size_t bar = text.find('|', nameFrom);
            if (bar == std::string_view::npos) bar = text.size();
            node.names.emplace_back(text.substr(nameFrom, bar - nameFrom));
            nameFrom = bar + 1;
        }
        nodes.push_back(std::move(node));
        from = end + 1;
    }
    return nodes;
}

bool isCommonPattern(const HeaderPattern& pattern) {
    return !pattern.empty() && pattern.front().common;
}

bool matchesPattern(const HeaderPattern& pattern, const std::vector<Mnemonic>& header) {
    return matchFrom(pattern, 0, header, 0);
}

}  // namespace scpi
