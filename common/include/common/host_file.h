// Host files read and written whole, safely: only regular files are opened,
// a link at the last component is never followed for a write, and a file
// written whole is replaced at once (temporary file, sync, rename).
#pragma once

#include <string>

namespace qmx::common {

// Whole host file, opened as OpenRegularForRead opens it (only a regular
// file, never a wait on a FIFO); false with errno set when it cannot be read.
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
// Writes through a new temporary file in the same folder, synced, then
// renamed over the target and the folder synced, so a reader never sees
// half a file and a crash leaves the old one or the new one. A link at the
// target's name is replaced, never written through. errno-style result;
// a folder that cannot be synced is an error too: the rename may not last.
int WriteHostFileAtomic(const std::string& path, const std::string& content);
// Appends one line (adds the newline) to a regular file, created if need be.
void AppendHostLine(const std::string& path, const std::string& line);

}  // namespace qmx::common
