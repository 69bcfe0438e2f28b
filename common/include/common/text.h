// Text helpers every component shares: ASCII letters and case, null strings,
// decimal numbers, JSON strings. Header-only, so the history library and the
// tool use them without linking the platform. Bytes outside ASCII are never
// letters here, whatever the locale.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace qmx::common {

inline char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
inline char AsciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}
inline bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
inline bool IsAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}
// White space as the C library's isspace has it: blank, \t, \n, \v, \f, \r.
inline bool IsAsciiSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

inline std::string ToLower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = AsciiLower(c);
    return out;
}

// Equal without regard to the case of ASCII letters.
inline bool IEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

// Ordering without regard to the case of ASCII letters; other bytes by value.
inline bool ILess(std::string_view a, std::string_view b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(AsciiLower(a[i]));
        const auto y = static_cast<unsigned char>(AsciiLower(b[i]));
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

// The string, or "" for null: callers pass optional C strings on as text.
inline const char* OrEmpty(const char* s) {
    return s != nullptr ? s : "";
}

// What ParseDecimal does with a number outside int.
enum class Overflow {
    kRefuse,  // the number is not read
    kClamp,   // INT_MAX or INT_MIN
};

// Reads a decimal int at s[pos]: white space, an optional sign, digits. On
// success stores it in out, advances pos past it and returns true; on failure
// pos and out are unchanged. Without digits there is no number, unless
// `zeroWithoutDigits` is set, when the result is 0 (as atoi reads "x").
inline bool ParseDecimal(std::string_view s, std::size_t& pos, int& out,
                         Overflow overflow = Overflow::kRefuse, bool zeroWithoutDigits = false) {
    std::size_t p = pos;
    while (p < s.size() && IsAsciiSpace(s[p])) ++p;
    bool negative = false;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
        negative = s[p] == '-';
        ++p;
    }
    if ((p >= s.size() || !IsAsciiDigit(s[p])) && !zeroWithoutDigits) return false;
    // One past INT_MAX's magnitude is enough to tell INT_MIN from an overflow.
    constexpr long long kLimit = static_cast<long long>(INT_MAX) + 1;
    long long value = 0;
    bool tooBig = false;
    for (; p < s.size() && IsAsciiDigit(s[p]); ++p) {
        if (!tooBig) value = value * 10 + (s[p] - '0');
        if (value > kLimit) {
            tooBig = true;
            value = kLimit;
        }
    }
    if (negative) value = -value;
    if (tooBig || value > INT_MAX) {
        if (overflow == Overflow::kRefuse) return false;
        value = negative ? INT_MIN : INT_MAX;
    }
    out = static_cast<int>(value);
    pos = p;
    return true;
}

// The leading number of s as atoi reads it, saturated at the ends of int.
inline int LeadingNumber(std::string_view s) {
    std::size_t pos = 0;
    int value = 0;
    ParseDecimal(s, pos, value, Overflow::kClamp, true);
    return value;
}

// Bytes of the well-formed UTF-8 character that starts `s`; 0 when it does
// not start with one (a stray continuation byte, an overlong form, a
// surrogate, a value past U+10FFFF, a character cut short, an empty `s`).
inline std::size_t Utf8CharLength(std::string_view s) {
    if (s.empty()) return 0;
    const auto byte = [s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t n = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
    } else {
        return 0;
    }
    if (s.size() < n || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < n; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
    }
    return n;
}

// True when the character of n bytes (as Utf8CharLength gives it) at the
// start of s is one a terminal acts on: C0, DEL or C1.
inline bool IsControlCharacter(std::string_view s, std::size_t n) {
    const auto lead = static_cast<unsigned char>(s[0]);
    return (n == 1 && (lead < 0x20 || lead == 0x7f)) ||
           (n == 2 && lead == 0xC2 && static_cast<unsigned char>(s[1]) < 0xA0);
}

// Appends s to out as a terminal may show it, as ls -b does: well-formed
// UTF-8 passes, and every control character and every byte that is not part
// of well-formed UTF-8 becomes a backslash escape (\n, \r, \t, \a, \b, \f,
// \v, or three octal digits, \033 for ESC), so that no value can send the
// terminal a command. A backslash stays as it is: Windows paths read as
// they are written.
inline void AppendVisible(std::string& out, std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = Utf8CharLength(s.substr(i));
        if (n > 0 && !IsControlCharacter(s.substr(i), n)) {
            out.append(s.substr(i, n));
            i += n;
            continue;
        }
        // A C1 character is shown byte by byte, as a byte that is not UTF-8.
        for (std::size_t k = 0; k < (n == 0 ? 1 : n); ++k, ++i) {
            const auto c = static_cast<unsigned char>(s[i]);
            // clang-format off
            switch (c) {
                case '\a': out += "\\a"; continue;
                case '\b': out += "\\b"; continue;
                case '\t': out += "\\t"; continue;
                case '\n': out += "\\n"; continue;
                case '\v': out += "\\v"; continue;
                case '\f': out += "\\f"; continue;
                case '\r': out += "\\r"; continue;
                default: break;
            }
            // clang-format on
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\%03o", c);
            out += esc;
        }
    }
}

// What AppendJsonString does with DEL (0x7f): JSON lets it stand, a terminal
// showing the text would not.
enum class JsonDel { kAsIs, kEscaped };

// Appends s to out as a JSON string. Well-formed UTF-8 passes as it is; every
// C0 control character is escaped, and so is any byte that is not part of
// well-formed UTF-8, as \u00XX (read as Latin-1, as text from older Windows
// setups is), so the result is valid JSON whatever bytes s holds.
inline void AppendJsonString(std::string& out, std::string_view s, JsonDel del) {
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t n = Utf8CharLength(s.substr(i));
        if (n > 1) {
            out.append(s.substr(i, n));
            i += n;
            continue;
        }
        ++i;
        // clang-format off
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            default: break;
        }
        // clang-format on
        if (n == 1 && c >= 0x20 && !(c == 0x7f && del == JsonDel::kEscaped)) {
            out += static_cast<char>(c);
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        }
    }
    out += '"';
}

// Without the blanks, tabs and line ends at either end.
inline std::string_view TrimView(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n'))
        --e;
    return s.substr(b, e - b);
}

inline std::string Trim(std::string_view s) {
    return std::string(TrimView(s));
}

// `s` cut at every `sep`.
inline std::vector<std::string> Split(std::string_view s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == sep) {
            out.emplace_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

}  // namespace qmx::common
