// SPDX-License-Identifier: MIT
#pragma once
// Reading the value of a command-line option: the whole text must be the number.
#include <charconv>
#include <cmath>
#include <optional>
#include <string>

namespace cli {

template <class T>
std::optional<T> numberArg(const std::string& text) {
    T value{};
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+') ++first;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (text.empty() || ec != std::errc() || end != last) return std::nullopt;
    if constexpr (std::is_floating_point_v<T>)
        if (!std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace cli
