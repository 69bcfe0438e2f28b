// The file system's shared helpers, written once over its interface.
#include "platform/files.h"

#include "common/text.h"

namespace qmx::platform {

// Any failure of GetAttributes counts as absent, whatever the error code, so a path that cannot be
// read for lack of access also reports false.
bool FileSystem::Exists(const std::string& winPath) {
    Dword a = 0;
    return GetAttributes(winPath, &a) == kOk;
}

bool FileSystem::IsDirectory(const std::string& winPath) {
    Dword a = 0;
    return GetAttributes(winPath, &a) == kOk && (a & kAttrDirectory);
}

// Matches case-insensitively for ASCII, with "?" taking one character and "*" any run; on a
// mismatch it backtracks to the last "*" and lets it take one more character. For "a*c" against
// "abbc", the star first takes nothing, and the retries move the mark until "c" lines up.
bool WildcardMatch(const std::string& pattern, const std::string& name) {
    // "*.*" is widened to "*" so that names without a dot also match.
    std::string p = pattern == "*.*" ? "*" : pattern;
    size_t pi = 0, ni = 0, star = std::string::npos, mark = 0;
    while (ni < name.size()) {
        if (pi < p.size() &&
            (p[pi] == '?' || common::AsciiLower(p[pi]) == common::AsciiLower(name[ni]))) {
            ++pi;
            ++ni;
        } else if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = ni;
        } else if (star != std::string::npos) {
            pi = star + 1;
            ni = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

}  // namespace qmx::platform
