// Reading what the user was shown from the UI transcript of a test machine.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/testing.h"

namespace qmx::testsupport {

// The unescaped value of string field `key` in one JSON transcript line.
inline std::string JsonField(const std::string& line, const std::string& key) {
    // Finds the first literal "key":" and reads up to the next unescaped quote or the line's end;
    // returns empty when the key is absent.
    const std::string start = "\"" + key + "\":\"";
    std::size_t pos = line.find(start);
    if (pos == std::string::npos) return {};
    std::string out;
    for (pos += start.size(); pos < line.size() && line[pos] != '"'; ++pos) {
        // A backslash that ends the line is kept as an ordinary character.
        if (line[pos] != '\\' || pos + 1 >= line.size()) {
            out += line[pos];
            continue;
        }
        char e = line[++pos];
        switch (e) {
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u':
                out += static_cast<char>(std::strtol(line.substr(pos + 1, 4).c_str(), nullptr, 16));
                pos += 4;
                break;
            default:
                // Other escapes, such as \" or \\, give the escaped character itself.
                out += e;
        }
    }
    return out;
}

struct Box {
    std::string caption, text;
    bool operator==(const Box&) const = default;
};

inline std::vector<Box> Boxes(platform::testing::TempMachine& tm) {
    std::vector<Box> boxes;
    // One Box per "box" event, in transcript order.
    for (const auto& line : tm.TranscriptEvents("box"))
        boxes.push_back({JsonField(line, "caption"), JsonField(line, "text")});
    return boxes;
}

inline std::ostream& operator<<(std::ostream& os, const Box& b) {
    return os << "[" << b.caption << "] " << b.text;
}

}  // namespace qmx::testsupport
