/*
 * Reads single lines of machine.ini and translates host errno values into Windows error codes.
 * RemoveFromIni in system.cpp strips each line with MachineIniLine before asking MachineIniSection
 * whether it opens a section. SplitIniEntry cuts an entry line at its '=' into a trimmed key and
 * value.
 */
#include "util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/errors.h"

namespace qmx::platform::detail {

std::string MachineIniLine(std::string_view raw) {
    for (size_t i = 0; i < raw.size(); ++i) {
        // Example: "path = C:\a;D:\b ; note" is cut at the ';' after the blank, so "C:\a;D:\b"
        // stays whole. A ';' first on the line makes the whole line a comment and leaves an empty
        // entry.
        if (raw[i] == ';' && (i == 0 || raw[i - 1] == ' ' || raw[i - 1] == '\t')) {
            raw = raw.substr(0, i);
            break;
        }
    }
    return Trim(raw);
}

bool MachineIniSection(std::string_view line, std::string* name) {
    // The size check keeps front() and back() off an empty line and rejects a lone "[". *name is
    // written only on success, so a caller's current section survives ordinary lines.
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') return false;
    *name = ToLower(Trim(line.substr(1, line.size() - 2)));
    return true;
}

bool SplitIniEntry(std::string_view line, std::string* key, std::string* value) {
    // The line is split at the first '=': "a = b=c" gives key "a" and value "b=c", and "= x" gives
    // an empty key.
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    *key = Trim(line.substr(0, eq));
    *value = Trim(line.substr(eq + 1));
    return true;
}

unsigned ErrnoToWin(int err) {
    // The code whose text says what happened; access denied only for a
    // refusal, never as a stand-in for errors it does not name.
    switch (err) {
        case 0:
            return kOk;
        case ENOENT:
            return kFileNotFound;
        case ENOTDIR:
            return kPathNotFound;
        case EACCES:
        case EPERM:
        case EISDIR:  // a folder opened as a file, as Windows answers it
            return kAccessDenied;
        case EROFS:
            return kWriteProtect;
        case ENOSPC:
        case EDQUOT:
            return kDiskFull;
        case EIO:
            return kIoDevice;
        case EFBIG:
        case EOVERFLOW:
            return kFileTooLarge;
        case ENAMETOOLONG:
        case E2BIG:
            return kFilenameTooLong;
        case ELOOP:
            return kCantResolveFilename;
        case EEXIST:
            return kAlreadyExists;
        case ENOTEMPTY:
            return kDirNotEmpty;
        case ENOMEM:
            return kNotEnoughMemory;
        case ENOEXEC:
            return kBadExeFormat;
        case EINVAL:
            return kInvalidParameter;
        case EBADF:
            return kInvalidHandle;
        case EMFILE:
        case ENFILE:
            return kTooManyOpenFiles;
        case EXDEV:
            return kNotSameDevice;
        case EBUSY:
        case ETXTBSY:
            return kSharingViolation;
        case EMLINK:
            return kTooManyLinks;
        case ENXIO:
        case ENODEV:
            return kNotReady;
        case EAGAIN:
            return kNoSystemResources;
        case ETIMEDOUT:
            return kTimeoutExpired;
        case ENOSYS:
        case EOPNOTSUPP:
            return kNotSupported;
        case ESTALE:
        case ENOTCONN:
        case ECONNABORTED:
        case EHOSTDOWN:
            return kUnexpectedNetError;
        default:
            // Every errno not named above ends here, rather than being mapped to a code whose text
            // would say something else.
            return kInternalError;
    }
}

}  // namespace qmx::platform::detail
