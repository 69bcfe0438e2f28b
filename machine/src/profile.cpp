/*
 * Reads an INI-style file through the machine's file system and copies into a caller's buffer,
 * with truncation, either one key's value or a NUL-separated list of a section's keys.
 */
#include "machine/profile.h"

#include <cstring>

#include "machine/files.h"
#include "util.h"

namespace qmx::platform {

// Copies at most size - 1 characters plus a NUL and returns the count copied: "hello" into size 4
// gives "hel" and 3.
static Dword CopyOut(const std::string& value, char* out, Dword size) {
    if (!out || size == 0) return 0;
    Dword n = static_cast<Dword>(std::min<size_t>(value.size(), size - 1));
    std::memcpy(out, value.data(), n);
    out[n] = '\0';
    return n;
}

Dword MachineProfile::GetString(const char* section, const char* key, const char* defaultValue,
                                char* out, Dword size, const std::string& winPath) {
    // Trailing blanks of the default are dropped. A null section or an unreadable file returns
    // that default.
    std::string def = common::OrEmpty(defaultValue);
    while (!def.empty() && (def.back() == ' ' || def.back() == '\t')) def.pop_back();
    std::string text;
    if (!section || files_.ReadFile(winPath, &text) != kOk) return CopyOut(def, out, size);
    bool inSection = false;
    std::vector<std::string> keys;
    for (const std::string& raw : detail::Split(text, '\n')) {
        std::string line = detail::Trim(raw);
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            size_t close = line.find(']');
            std::string name = detail::Trim(
                line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            if (inSection && !key) break;  // only the first section of that name
            // Headers match case-insensitively. When a key is asked for, a later section of the
            // same name is searched as well.
            inSection = detail::IEquals(name, section);
            continue;
        }
        if (!inSection) continue;
        std::string k, v;
        const bool entry = detail::SplitIniEntry(line, &k, &v);
        if (!key) {
            // A line without '=' lists as a key too.
            keys.push_back(entry ? k : line);
            continue;
        }
        if (!entry || !detail::IEquals(k, key)) continue;
        // One pair of matching quotes around a value is removed.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        return CopyOut(v, out, size);
    }
    if (!key) {
        // Key names, each NUL-terminated, the list ending in a second NUL.
        if (!out || size < 2) return 0;
        Dword pos = 0;
        for (const auto& k : keys) {
            // Each key needs its length plus two bytes, for its own NUL and the closing one. With
            // size 10 and keys abc and de, the buffer gets abc, NUL, de, NUL, NUL, and the call
            // returns 7.
            if (pos + k.size() + 2 > size) break;
            std::memcpy(out + pos, k.data(), k.size());
            pos += static_cast<Dword>(k.size());
            out[pos++] = '\0';
        }
        out[pos] = '\0';
        return pos;
    }
    return CopyOut(def, out, size);
}

}  // namespace qmx::platform
