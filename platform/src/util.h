// Small helpers shared by the platform sources.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qmx::platform::detail {

inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
inline char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
std::string ToLower(std::string_view s);
bool IEquals(std::string_view a, std::string_view b);
// Case-insensitive ordering (ASCII).
bool ILess(std::string_view a, std::string_view b);
std::string Trim(std::string_view s);
std::vector<std::string> Split(std::string_view s, char sep);
// Bytes of the well-formed UTF-8 character that starts `s`; 0 when it does
// not start with one (a stray continuation byte, an overlong form, a
// surrogate, a value past U+10FFFF, a character cut short, an empty `s`).
std::size_t Utf8CharLength(std::string_view s);

// Whole host file; false when it cannot be read.
bool ReadHostFile(const std::string& path, std::string* content);
// Writes through a temporary file in the same folder and renames it over
// the target, so a reader never sees half a file. errno-style result: 0 ok.
int WriteHostFileAtomic(const std::string& path, const std::string& content);
// Appends one line (adds the newline).
void AppendHostLine(const std::string& path, const std::string& line);
// Windows error code for an errno value.
unsigned ErrnoToWin(int err);

}  // namespace qmx::platform::detail

namespace qmx::platform {
// Appends {"event":...,fields} to <folder>/events.log (nothing without a folder).
void RecordMachineEvent(const std::string& folder, const std::string& event,
                        const std::string& fields);
}  // namespace qmx::platform
