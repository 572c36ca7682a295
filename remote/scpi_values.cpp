// SPDX-License-Identifier: MIT
#include "remote/scpi_values.h"

#include <charconv>
#include <cmath>

namespace scpi {

namespace {

// Room for one formatted number. A fixed-notation text longer than this makes to_chars report an
// error, and formatSetting then stops trying decimal counts.
constexpr std::size_t NUMBER_TEXT_SIZE = 64;
constexpr int FULL_DIGITS = 17;  // a double's every digit

// MINimum, MAXimum or DEFault in a word parameter.
bool namedBound(const Param& p, const Bounds& b, double& value) {
    // Only a word can name a bound. Numbers and quoted text fall through so that readOne can give
    // them their own errors. `value` is written only when a word matches.
    if (p.kind != Param::Kind::Word) return false;
    if (matchesMnemonic(p.text, "MINimum"))
        value = b.min;
    else if (matchesMnemonic(p.text, "MAXimum"))
        value = b.max;
    else if (matchesMnemonic(p.text, "DEFault"))
        value = b.def;
    else
        return false;
    return true;
}

// The order matters. Bound words are tried first, so any other word is an illegal value rather
// than a type error, and quoted text is the wrong data type. A number, with its suffix, goes to
// toBaseUnit, which returns its own errors. There is no range check here.
Error readOne(const Param& p, Quantity q, const Bounds& b, double& value) {
    if (namedBound(p, b, value)) return Error::None;
    if (p.kind == Param::Kind::Word) return Error::IllegalParameterValue;
    if (p.kind == Param::Kind::Text) return Error::DataType;
    return toBaseUnit(p.number, p.text, q, value);
}

// Zero parameters and extra parameters give different errors, so a script can tell a missing value
// from one too many.
Error expectOne(const Unit& u) {
    if (u.params.empty()) return Error::MissingParameter;
    if (u.params.size() > 1) return Error::ParameterNotAllowed;
    return Error::None;
}

}  // namespace

Error readNumber(const Unit& u, Quantity q, const Bounds& b, double& value) {
    if (const Error e = expectOne(u); e != Error::None) return e;
    return readOne(u.params[0], q, b, value);
}

Error checkRange(double value, const Bounds& b) {
    return value >= b.min && value <= b.max ? Error::None : Error::DataOutOfRange;
}

// The range check runs on the rounded value. With max 2, an input of 2.4 becomes 2 and passes,
// while 2.5 becomes 3 (std::round rounds halves away from zero) and is out of range. The int cast
// comes only after the check.
Error readInteger(const Unit& u, const Bounds& b, int& value) {
    double v = 0.0;
    if (const Error e = readNumber(u, Quantity::Count, b, v); e != Error::None) return e;
    v = std::round(v);
    if (const Error e = checkRange(v, b); e != Error::None) return e;
    value = static_cast<int>(v);
    return Error::None;
}

Error readNumberList(const Unit& u, Quantity q, const Bounds& b, std::size_t most,
                     std::vector<double>& values) {
    if (u.params.empty()) return Error::MissingParameter;
    if (u.params.size() > most) return Error::TooMuchData;
    // The list is built apart and moved in only when every parameter reads and is in range. On the
    // first error, `values` keeps its old content.
    std::vector<double> read;
    for (const Param& p : u.params) {
        double v = 0.0;
        if (const Error e = readOne(p, q, b, v); e != Error::None) return e;
        if (const Error e = checkRange(v, b); e != Error::None) return e;
        read.push_back(v);
    }
    values = std::move(read);
    return Error::None;
}

Error readBoolean(const Unit& u, bool& value) {
    if (const Error e = expectOne(u); e != Error::None) return e;
    const Param& p = u.params[0];
    if (p.kind == Param::Kind::Text) return Error::DataType;
    if (p.kind == Param::Kind::Word) {
        // ON and OFF are compared exactly, not through matchesMnemonic as in readChoice.
        if (p.text == "ON")
            value = true;
        else if (p.text == "OFF")
            value = false;
        else
            return Error::IllegalParameterValue;
        return Error::None;
    }
    // For a number, `text` holds its suffix, and a boolean takes none.
    if (!p.text.empty()) return Error::InvalidSuffix;
    if (!std::isfinite(p.number)) return Error::IllegalParameterValue;
    // For example, 0.4 rounds to 0 (OFF), 0.5 rounds to 1 (ON) and -0.6 rounds to -1 (ON).
    value = std::round(p.number) != 0;
    return Error::None;
}

Error readChoice(const Unit& u, std::initializer_list<const char*> words, int& index) {
    if (const Error e = expectOne(u); e != Error::None) return e;
    const Param& p = u.params[0];
    if (p.kind != Param::Kind::Word) return Error::DataType;
    // `index` is the word's position in `words`. The first match wins, so the order of the list
    // decides between words that both match.
    int i = 0;
    for (const char* w : words) {
        if (matchesMnemonic(p.text, w)) {
            index = i;
            return Error::None;
        }
        ++i;
    }
    return Error::IllegalParameterValue;
}

Error readQueryBound(const Unit& u, const Bounds& b, bool& asked, double& value) {
    // Cleared first, so every error path and the no-parameter case report false. `value` is
    // written only when a bound is named, and a number is an illegal value here.
    asked = false;
    if (u.params.empty()) return Error::None;
    if (u.params.size() > 1) return Error::ParameterNotAllowed;
    if (!namedBound(u.params[0], b, value)) return Error::IllegalParameterValue;
    asked = true;
    return Error::None;
}

Error expectNoParameters(const Unit& u) {
    return u.params.empty() ? Error::None : Error::ParameterNotAllowed;
}

// Behaves like printf's %g in the C locale: trailing zeros are dropped, and large or small
// exponents switch to scientific form. For example, 1234567 with 3 digits gives "1.23e+06".
std::string formatNumber(double value, int significantDigits) {
    char text[NUMBER_TEXT_SIZE];
    const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::general,
                                 significantDigits);
    return std::string(text, r.ptr);
}

std::string formatSetting(double value, int mostDecimals,
                          const std::function<bool(double)>& sameSetting) {
    // This tries 0 decimals, then 1, and so on. For example, take 0.3 compared exactly: "0" fails,
    // then "0.3" reads back as the same double and is returned.
    for (int decimals = 0; decimals <= mostDecimals; ++decimals) {
        char text[NUMBER_TEXT_SIZE];
        const auto w =
            std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
        if (w.ec != std::errc()) break;
        double back = 0.0;
        const auto r = std::from_chars(text, w.ptr, back);
        if (r.ec == std::errc() && sameSetting(back)) return std::string(text, w.ptr);
    }
    // Seventeen significant digits read back as the same double, so this fallback still
    // round-trips.
    return formatNumber(value, FULL_DIGITS);
}

}  // namespace scpi
