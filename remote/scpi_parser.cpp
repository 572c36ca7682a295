// SPDX-License-Identifier: MIT
#include "remote/scpi_parser.h"

#include <cctype>
#include <charconv>
#include <limits>

namespace scpi {

namespace {

constexpr unsigned char FIRST_PRINTABLE = 0x20;
constexpr unsigned char DELETE_CHAR = 0x7F;
constexpr std::size_t MAX_SUFFIX_DIGITS = 9;
constexpr int DECIMAL_BASE = 10;
constexpr int HEX_BASE = 16;
constexpr int OCTAL_BASE = 8;
constexpr int BINARY_BASE = 2;

// Carriage return counts as white space, but a newline does not, so a message still ending in '\n'
// is treated as binary by hasBinaryBytes.
bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool isLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool isWordChar(char c) { return isLetter(c) || isDigit(c) || c == '_'; }

// True for any control byte other than space, tab or CR, and for DEL and every byte above it;
// parseMessage then rejects the whole message without reading it.
bool hasBinaryBytes(std::string_view s) {
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < FIRST_PRINTABLE && !isWhite(ch)) || c >= DELETE_CHAR) return true;
    }
    return false;
}

std::string upper(std::string_view s) {
    std::string u(s);
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

// A cursor over one message; s_ is a view, so the message text must outlive the Reader.
class Reader {
public:
    explicit Reader(std::string_view text) : s_(text) {}

    bool atEnd() const { return i_ >= s_.size(); }
    char peek(std::size_t ahead = 0) const {
        return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0';
    }
    void skipWhite() {
        while (!atEnd() && isWhite(s_[i_])) ++i_;
    }
    bool take(char c) {
        // At the end peek() gives '\0', so the atEnd() check keeps take('\0') from succeeding past
        // the text.
        if (peek() != c || atEnd()) return false;
        ++i_;
        return true;
    }
    bool atUnitEnd() const { return atEnd() || peek() == ';'; }

    // Letters, digits and underscores starting with a letter; empty when none.
    std::string_view word() {
        const std::size_t from = i_;
        if (!isLetter(peek())) return {};
        while (!atEnd() && isWordChar(s_[i_])) ++i_;
        return s_.substr(from, i_ - from);
    }

    // After a fault: on to the next ';' that is not inside a string.
    void skipUnit() {
        char quote = '\0';
        for (; !atEnd(); ++i_) {
            const char c = s_[i_];
            if (quote != '\0') {
                if (c == quote) quote = '\0';
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == ';') {
                return;
            }
        }
    }

    bool readUnit(Unit& u);

private:
    bool readHeader(Unit& u);
    bool readParam(Param& p);
    bool readNumber(Param& p);
    bool readNonDecimal(Param& p);
    bool readString(Param& p);

    std::string_view s_;
    std::size_t i_ = 0;
};

// Splits trailing digits off as the numeric suffix: "MEAS2" gives {"MEAS", 2}, "MEAS" gives
// NO_SUFFIX. The name part is never empty, because word() starts with a letter.
Mnemonic splitSuffix(std::string_view w) {
    std::size_t end = w.size();
    while (end > 0 && isDigit(w[end - 1])) --end;
    Mnemonic m{upper(w.substr(0, end)), NO_SUFFIX};
    const std::string_view digits = w.substr(end);
    if (digits.empty()) return m;
    // Nine digits fit an int (at most 999999999), so the sum below cannot overflow; longer runs
    // are flagged rather than parsed.
    if (digits.size() > MAX_SUFFIX_DIGITS) {
        m.suffix = SUFFIX_TOO_LARGE;
        return m;
    }
    int n = 0;
    for (const char c : digits) n = n * DECIMAL_BASE + (c - '0');
    m.suffix = n;
    return m;
}

bool Reader::readHeader(Unit& u) {
    // A common header is a single word with no suffix split and no ':' levels, so "*IDN?" yields
    // {"IDN"} with common set.
    if (take('*')) {
        u.common = true;
        const std::string_view w = word();
        if (w.empty()) return false;
        u.header.push_back({upper(w), NO_SUFFIX});
    } else {
        u.rooted = take(':');
        do {
            const std::string_view w = word();
            if (w.empty()) return false;
            u.header.push_back(splitSuffix(w));
        } while (take(':'));
    }
    u.query = take('?');
    return true;
}

// The opening quote decides the closing one, so the other quote character is plain text inside; a
// string left open at the end of the message fails.
bool Reader::readString(Param& p) {
    const char quote = peek();
    ++i_;
    p.kind = Param::Kind::Text;
    while (!atEnd()) {
        const char c = s_[i_++];
        if (c != quote) {
            p.text += c;
        } else if (peek() == quote) {  // a doubled quote stands for one
            p.text += c;
            ++i_;
        } else {
            return true;
        }
    }
    return false;
}

bool Reader::readNumber(Param& p) {
    // The sign is stepped over and applied afterwards, since std::from_chars does not accept a
    // leading '+'.
    const bool negative = peek() == '-';
    if (peek() == '+' || peek() == '-') ++i_;
    const std::size_t mantissa = i_;
    std::size_t digits = 0;
    for (; isDigit(peek()); ++i_) ++digits;
    if (take('.'))
        for (; isDigit(peek()); ++i_) ++digits;
    // A bare "." or a lone sign has no digits and is no number.
    if (digits == 0) return false;
    // An E starts an exponent only when digits follow; otherwise it begins a unit.
    if ((peek() == 'e' || peek() == 'E') &&
        (isDigit(peek(1)) || ((peek(1) == '+' || peek(1) == '-') && isDigit(peek(2))))) {
        // Skips the E and either its sign or its first digit; the loop takes the rest: "1.5E+3"
        // reads 1500.
        i_ += 2;
        while (isDigit(peek())) ++i_;
    }
    std::string_view text = s_.substr(mantissa, i_ - mantissa);
    double value = 0.0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    // A magnitude beyond double's range becomes infinity (keeping its sign) instead of failing the
    // parse.
    if (r.ec == std::errc::result_out_of_range)
        value = std::numeric_limits<double>::infinity();
    else if (r.ec != std::errc() || r.ptr != text.data() + text.size())
        return false;
    p.kind = Param::Kind::Number;
    p.number = negative ? -value : value;

    // Letters after the number, with or without white space between, are its unit, upper-cased
    // into p.text: "10 GHz" gives 10 and "GHZ".
    skipWhite();
    if (isLetter(peek())) {
        const std::size_t unitFrom = i_;
        while (isLetter(peek())) ++i_;
        p.text = upper(s_.substr(unitFrom, i_ - unitFrom));
    }
    return true;
}

// #H, #Q or #B and the digits of that base (hexadecimal, octal, binary): a
// number without sign, fraction or unit.
bool Reader::readNonDecimal(Param& p) {
    ++i_;
    const char base = static_cast<char>(std::toupper(static_cast<unsigned char>(peek())));
    const int radix = base == 'H'   ? HEX_BASE
                      : base == 'Q' ? OCTAL_BASE
                      : base == 'B' ? BINARY_BASE
                                    : 0;
    if (radix == 0) return false;
    ++i_;
    double value = 0.0;
    std::size_t digits = 0;
    for (;; ++i_, ++digits) {
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(peek())));
        // Any other character maps to radix itself, so it always ends the digits; "#B102" stops at
        // '2', then fails because a digit follows.
        const int d = isDigit(c)               ? c - '0'
                      : (c >= 'A' && c <= 'F') ? c - 'A' + DECIMAL_BASE
                                               : radix;
        if (d >= radix) break;
        // The value is built in a double, so a long hexadecimal run loses precision instead of
        // wrapping.
        value = value * radix + d;
    }
    // A digit of another base, or letters, right after: no number of this base.
    if (digits == 0 || isWordChar(peek())) return false;
    p.kind = Param::Kind::Number;
    p.number = value;
    return true;
}

bool Reader::readParam(Param& p) {
    const char c = peek();
    if (c == '"' || c == '\'') return readString(p);
    if (c == '#') return readNonDecimal(p);
    if (isLetter(c)) {
        p.kind = Param::Kind::Word;
        p.text = upper(word());
        return true;
    }
    if (isDigit(c) || c == '+' || c == '-' || c == '.') return readNumber(p);
    return false;
}

bool Reader::readUnit(Unit& u) {
    if (!readHeader(u)) return false;
    if (atUnitEnd()) return true;
    // Parameters must be separated from the header by white space; "FREQ,1" is a syntax error.
    if (!isWhite(peek())) return false;
    skipWhite();
    if (atUnitEnd()) return true;
    for (;;) {
        Param p;
        if (!readParam(p)) return false;
        u.params.push_back(std::move(p));
        skipWhite();
        if (atUnitEnd()) return true;
        // Each further parameter needs a comma; "1 2" fails here.
        if (!take(',')) return false;
        skipWhite();
    }
}

}  // namespace

std::vector<Unit> parseMessage(std::string_view message) {
    std::vector<Unit> units;
    // Binary bytes anywhere turn the whole message into a single command-error unit.
    if (hasBinaryBytes(message)) {
        Unit u;
        u.error = Error::Command;
        units.push_back(u);
        return units;
    }
    Reader r(message);
    r.skipWhite();
    while (!r.atEnd()) {
        Unit u;
        if (!r.readUnit(u)) {
            // Drops the header words and parameters read before the fault, so the unit carries
            // only the error; skipUnit then resumes at the next ';'.
            u = Unit{};
            u.error = Error::Syntax;
            r.skipUnit();
        }
        units.push_back(std::move(u));
        // An empty unit as in "A;;B" fails in readHeader and gives a syntax error, but a trailing
        // ';' adds no unit, because the loop ends at the end of the text.
        if (r.take(';')) r.skipWhite();
    }
    return units;
}

// The short form is the node's leading run before its first lowercase letter: for "FREQuency" only
// "FREQ" and "FREQUENCY" match, not "FREQU". A node with no lowercase matches only in full. `sent`
// must already be upper case.
bool matchesMnemonic(std::string_view sent, std::string_view node) {
    std::size_t shortLength = 0;
    while (shortLength < node.size() &&
           !std::islower(static_cast<unsigned char>(node[shortLength])))
        ++shortLength;
    const std::string full = upper(node);
    return sent == full || sent == std::string_view(full).substr(0, shortLength);
}

}  // namespace scpi
