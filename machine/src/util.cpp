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
        if (raw[i] == ';' && (i == 0 || raw[i - 1] == ' ' || raw[i - 1] == '\t')) {
            raw = raw.substr(0, i);
            break;
        }
    }
    return Trim(raw);
}

bool MachineIniSection(std::string_view line, std::string* name) {
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') return false;
    *name = ToLower(Trim(line.substr(1, line.size() - 2)));
    return true;
}

bool SplitIniEntry(std::string_view line, std::string* key, std::string* value) {
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    *key = Trim(line.substr(0, eq));
    *value = Trim(line.substr(eq + 1));
    return true;
}

unsigned ErrnoToWin(int err) {
    switch (err) {
        case 0:
            return kOk;
        case ENOENT:
            return kFileNotFound;
        case ENOTDIR:
            return kPathNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
            return kAccessDenied;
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
        case ENAMETOOLONG:
            return kBadPathname;
        case ELOOP:
            return kAccessDenied;
        case EISDIR:
            return kAccessDenied;
        default:
            return kAccessDenied;
    }
}

}  // namespace qmx::platform::detail
