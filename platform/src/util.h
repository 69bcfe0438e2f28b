// Small helpers shared by the platform sources.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace qmx::platform::detail {

// The shared ASCII helpers under the names the platform sources use.
using text::IEquals;
using text::ILess;
using text::IsControlCharacter;
using text::ToLower;
using text::Utf8CharLength;

// Without the blanks, tabs and line ends at either end.
std::string_view TrimView(std::string_view s);
std::string Trim(std::string_view s);
std::vector<std::string> Split(std::string_view s, char sep);

// ---- ini files (machine.ini and profile files) ----

// A line of machine.ini without its comment, trimmed: a ';' at the start or
// after a blank starts a comment, so PATH values keep their separators.
std::string MachineIniLine(std::string_view raw);
// The section a "[name]" line of machine.ini opens, trimmed and lower-cased;
// false when the line is not one.
bool MachineIniSection(std::string_view line, std::string* name);
// "key = value" of an ini line, each trimmed; false without a '='.
bool SplitIniEntry(std::string_view line, std::string* key, std::string* value);

// Whole host file; false when it cannot be read.
bool ReadHostFile(const std::string& path, std::string* content);
// Opens a host file of the machine for reading without waiting on a FIFO:
// only a regular file is accepted (errno EISDIR for a folder, EACCES for
// anything else). The descriptor, or -1 with errno set.
int OpenRegularForRead(const std::string& path);
// Reads all that is left of `fd` into `content`; false on a read error.
bool ReadAll(int fd, std::string* content);
// Every host file the platform writes is opened here: `name` (below the
// folder `dirFd`, or a path with AT_FDCWD) is opened for writing without
// following a link at its last component and without waiting on a FIFO,
// and only a regular file is accepted, so a planted link or pipe never
// takes the write elsewhere. The descriptor, or -1 with errno set.
int OpenRegularForWrite(int dirFd, const std::string& name, int flags, unsigned mode);
// Writes all of `content` to `fd`; errno-style result: 0 ok.
int WriteAll(int fd, const std::string& content);
// Writes through a new temporary file in the same folder, synced, then
// renamed over the target and the folder synced, so a reader never sees
// half a file and a crash leaves the old one or the new one. A link at the
// target's name is replaced, never written through. errno-style result.
int WriteHostFileAtomic(const std::string& path, const std::string& content);
// Appends one line (adds the newline) to a regular file, created if need be.
void AppendHostLine(const std::string& path, const std::string& line);
// Windows error code for an errno value.
unsigned ErrnoToWin(int err);

}  // namespace qmx::platform::detail

namespace qmx::platform {
// Appends {"event":...,fields} to <folder>/events.log (nothing without a folder).
void RecordMachineEvent(const std::string& folder, const std::string& event,
                        const std::string& fields);
}  // namespace qmx::platform
