// JSON output of the qmxhist tool (--json, --facts). Store values are bytes
// as the installer wrote them: valid UTF-8 passes through, anything else is
// escaped, so every line is valid JSON whatever the store holds.
#include <stdio.h>

#include "tool.h"

namespace tool {

namespace {

// Length of the valid UTF-8 sequence at s[0] (1 to 4), or 0 when the bytes
// there are not one: a stray continuation byte, an overlong form, a
// surrogate, a code point past U+10FFFF or a sequence cut short.
size_t Utf8Length(std::string_view s) {
    const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
    const unsigned char c = b(0);
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
        if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
        if (c == 0xF4 && b(1) >= 0x90) return 0;  // past U+10FFFF
        return 4;
    }
    return 0;
}

}  // namespace

void JsonString(std::string& out, std::string_view s) {
    out += '"';
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t n = Utf8Length(s.substr(i));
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
        if (n == 1 && c >= 0x20) {
            out += static_cast<char>(c);
        } else {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        }
    }
    out += '"';
}

void JsonObject::Key(const char* key) {
    if (out_.size() > 1) out_ += ',';
    JsonString(out_, key);
    out_ += ':';
}

JsonObject& JsonObject::Text(const char* key, const char* value) {
    Key(key);
    if (value == nullptr) {
        out_ += "null";
    } else {
        JsonString(out_, value);
    }
    return *this;
}

JsonObject& JsonObject::List(const char* key, char** list) {
    Key(key);
    out_ += '[';
    for (int i = 0; list != nullptr && list[i] != nullptr; ++i) {
        if (i > 0) out_ += ',';
        JsonString(out_, list[i]);
    }
    out_ += ']';
    return *this;
}

JsonObject& JsonObject::Int(const char* key, long long value) {
    Key(key);
    out_ += std::to_string(value);
    return *this;
}

JsonObject& JsonObject::Bool(const char* key, bool value) {
    Key(key);
    out_ += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::Raw(const char* key, const std::string& json) {
    Key(key);
    out_ += json;
    return *this;
}

std::string JsonObject::Take() {
    std::string done = out_ + '}';
    out_.resize(1);  // "{" again, for the next object
    return done;
}

void JsonObject::Line() {
    std::string line = Take();
    line += '\n';
    fputs(line.c_str(), stdout);
}

}  // namespace tool
