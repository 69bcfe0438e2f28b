/*
 * Maps the Windows paths of a simulated machine to host paths, with drive X mapped to the
 * subfolder X of the machine folder, and carries out file operations there. Each public operation
 * starts with Impl::Resolve. Resolve calls Normalize to apply the current directory, "." and "..",
 * and to reject bad characters. It then walks the components, matches existing ones without case,
 * and refuses links whose real path leaves the machine. Operations that create, rename or write go
 * on through OpenParent, which opens the parent folder, checks the folder's real location through
 * its descriptor, and works relative to that descriptor. The current directory is Impl state, read
 * by Normalize and set by SetCurrentDirectory and the constructor.
 */
#include "machine/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "machine/machine.h"
#include "util.h"

namespace qmx::platform {

using detail::IEquals;

namespace {

// The answer of Resolve: the drive letter, the components with the spelling found on disk, the
// host path, whether the whole path exists and whether its parent does. Missing picks the error
// code from the last two.
struct Resolved {
    char drive = 0;
    std::vector<std::string> parts;  // stored spelling where they exist
    std::string host;
    bool exists = false;
    bool parentExists = false;

    // For example, drive C with parts {"Prog","a.txt"} gives "C:\Prog\a.txt", and no parts gives
    // "C:\".
    std::string Win() const {
        std::string w = std::string(1, drive) + ":\\";
        for (size_t i = 0; i < parts.size(); ++i) w += (i ? "\\" : "") + parts[i];
        return w;
    }
};

// Characters below 0x20 and < > : " | are refused in any component; * and ? are allowed only where
// wildcards is true, as in Find's name part.
bool BadChar(char c, bool wildcards) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20) return true;
    switch (c) {
        case '<':
        case '>':
        case ':':
        case '"':
        case '|':
            return true;
        case '*':
        case '?':
            return !wildcards;
        default:
            return false;
    }
}

// lstat examines the entry itself, not what it leads to; a missing path also answers false.
bool IsSymlink(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The suffix is compared without case, so "X.DLL" counts.
bool EndsWithDll(const std::string& name) {
    return name.size() >= 4 && IEquals(name.substr(name.size() - 4), ".dll");
}

}  // namespace

struct MachineFileSystem::Impl {
    // Drive folders are found below machineDir; machineReal is the resolved form that Inside
    // compares real paths against.
    std::string machineDir;   // as given (absolute)
    std::string machineReal;  // realpath, for link checks
    std::vector<DriveConfig> drives;
    // The first character is the drive letter, and components follow after "X:\".
    std::string current = "C:\\";

    // The letter is upper-cased first, so 'c' finds a drive configured as 'C'; null when no drive
    // has the letter.
    const DriveConfig* Drive(char letter) const {
        for (const auto& d : drives)
            if (d.letter == common::AsciiUpper(letter)) return &d;
        return nullptr;
    }

    // Windows path -> drive and components ("." and ".." applied).
    Dword Normalize(const std::string& winPath, char* drive, std::vector<std::string>* parts,
                    bool wildcards) const {
        std::string p = winPath;
        // Slashes become backslashes, so "C:/a/b" and "C:\a\b" normalize alike.
        std::replace(p.begin(), p.end(), '/', '\\');
        if (p.empty()) return kPathNotFound;
        if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\') return kBadPathname;  // UNC
        std::vector<std::string> base;
        char d = 0;
        std::string rest;
        // Takes the drive from the first character of current ('C' when current is empty) and the
        // components from after "X:\"; for example "D:\work\src" gives 'D' and {"work","src"}.
        auto currentParts = [&](char* cd, std::vector<std::string>* cp) {
            *cd = common::AsciiUpper(current.empty() ? 'C' : current[0]);
            cp->clear();
            if (current.size() > 3)
                for (auto& c : detail::Split(current.substr(3), '\\'))
                    if (!c.empty()) cp->push_back(c);
        };
        // For "X:" followed by a relative rest, the walk starts from the current directory only
        // when it is on the same drive, and from the drive's root otherwise: with current D:\work,
        // "D:foo" becomes D:\work\foo and "C:foo" becomes C:\foo.
        if (p.size() >= 2 && p[1] == ':') {
            if (!common::IsAsciiLetter(p[0])) return kInvalidName;
            d = common::AsciiUpper(p[0]);
            rest = p.substr(2);
            if (rest.empty() || rest[0] != '\\') {
                char cd;
                std::vector<std::string> cp;
                currentParts(&cd, &cp);
                if (cd == d) base = cp;
            }
        } else if (p[0] == '\\') {
            // A path starting with a backslash takes the current drive but starts from its root,
            // so these components are discarded.
            std::vector<std::string> cp;
            currentParts(&d, &cp);
            rest = p;
        } else {
            // A plain relative path starts from the current directory.
            currentParts(&d, &base);
            rest = p;
        }
        for (auto& c : detail::Split(rest, '\\')) {
            if (c.empty() || c == ".") continue;
            if (c == "..") {
                // "C:\.." fails rather than staying at the root.
                if (base.empty()) return kBadPathname;  // would leave the drive
                base.pop_back();
                continue;
            }
            for (char ch : c)
                if (BadChar(ch, wildcards)) return kInvalidName;
            base.push_back(c);
        }
        // The drive is checked after the components, so a bad character answers kInvalidName even
        // on an unknown drive.
        if (!Drive(d)) return kPathNotFound;
        *drive = d;
        *parts = std::move(base);
        return kOk;
    }

    bool Inside(const std::string& real) const {
        // Comparing against the prefix plus "/" keeps a sibling folder such as /m/machine2 from
        // counting as inside /m/machine.
        return real == machineReal || real.rfind(machineReal + "/", 0) == 0;
    }

    // A drive's folder: a folder, or a link to a folder of the machine.
    Dword CheckDriveFolder(const std::string& cur) const {
        // stat follows a link, so a drive must lead to a folder. If the drive folder is a link,
        // its real path must lie strictly below the machine folder; the machine folder itself is
        // refused.
        struct stat st {};
        if (::stat(cur.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kPathNotFound;
        if (IsSymlink(cur)) {
            char buf[PATH_MAX];
            if (!::realpath(cur.c_str(), buf)) return kPathNotFound;
            std::string real = buf;
            if (real.rfind(machineReal + "/", 0) != 0) return kAccessDenied;
        }
        return kOk;
    }

    // The entry of the host folder `dir` that is `*name` without regard to
    // case (the first in byte order when several are); false when none is.
    static bool MatchWithoutCase(const std::string& dir, std::string* name) {
        // Called only after an exact lstat has failed. When both "Data" and "data" exist,
        // min_element picks "Data", since uppercase letters sort first in byte order.
        DIR* d = ::opendir(dir.c_str());
        if (!d) return false;
        std::vector<std::string> hits;
        while (dirent* e = ::readdir(d))
            if (IEquals(e->d_name, *name)) hits.push_back(e->d_name);
        ::closedir(d);
        if (hits.empty()) return false;
        *name = *std::min_element(hits.begin(), hits.end());
        return true;
    }

    // Maps to the host, matching existing components without case and
    // refusing links that lead out of the machine. `forWrite`: a dangling
    // link on the way is refused too, because where it leads cannot be
    // checked and a write would create its target.
    Dword Resolve(const std::string& winPath, Resolved* r, bool wildcards = false,
                  bool dllLink = false, bool forWrite = false) const {
        std::vector<std::string> parts;
        char d = 0;
        if (Dword rc = Normalize(winPath, &d, &parts, wildcards)) return rc;
        r->drive = d;
        // The host path starts at machineDir/<letter>, which CheckDriveFolder has just checked.
        std::string cur = machineDir + "/" + std::string(1, d);
        if (Dword rc = CheckDriveFolder(cur)) return rc;
        struct stat st {};
        bool exists = true;
        r->parentExists = true;
        r->parts.clear();
        for (size_t i = 0; i < parts.size(); ++i) {
            std::string name = parts[i];
            bool last = i + 1 == parts.size();
            // Once a component is missing, the rest are appended as given and parentExists turns
            // false from the next one on. So C:\new\a.txt, with "new" missing, ends with
            // kPathNotFound from Missing, while a missing C:\a.txt gives kFileNotFound.
            if (exists) {
                r->parentExists = true;
                std::string exact = cur + "/" + name;
                struct stat est {};
                // The exact spelling is tried first; only when it fails does the case-blind scan
                // run, and then name takes the stored spelling.
                if (::lstat(exact.c_str(), &est) != 0 && !MatchWithoutCase(cur, &name))
                    exists = false;
                if (exists) {
                    std::string next = cur + "/" + name;
                    // A link at any component is followed and checked, except a last component
                    // ending in .dll when dllLink is set; such a link may lead anywhere on the
                    // host.
                    if (IsSymlink(next) && !(last && dllLink && EndsWithDll(name))) {
                        char buf[PATH_MAX];
                        // realpath fails for a dangling link. For a write this is refused, because
                        // the write would create the link's unchecked target; for a read the path
                        // counts as missing.
                        if (!::realpath(next.c_str(), buf)) {
                            // A dangling link: it cannot be followed at all.
                            if (forWrite) return kAccessDenied;
                            exists = false;
                        } else if (!Inside(buf)) {
                            return kAccessDenied;
                        }
                    }
                    // A file in the middle of the path makes the rest count as missing.
                    if (!last && exists && ::stat(next.c_str(), &est) == 0 && !S_ISDIR(est.st_mode))
                        exists = false;  // a file in the middle of a path
                }
            } else {
                r->parentExists = false;
            }
            // The host path grows with the spelling found on disk, so later components are looked
            // up inside the stored folder.
            cur += "/" + name;
            r->parts.push_back(name);
        }
        r->host = cur;
        // A final lstat confirms the last entry exists; with no components the path is the drive
        // root, which CheckDriveFolder already checked.
        r->exists = exists && (parts.empty() || ::lstat(cur.c_str(), &st) == 0);
        if (parts.empty()) r->parentExists = true;
        return kOk;
    }

    static Dword Missing(const Resolved& r) {
        // A missing entry in an existing folder is kFileNotFound, and a missing folder on the way
        // is kPathNotFound.
        return r.parentExists ? kFileNotFound : kPathNotFound;
    }

    // Opens the folder holding the host path `host` and answers the last
    // component in `name`. The folder is checked through its descriptor, so
    // a link swapped in after Resolve cannot take the change out of the
    // machine. A link at the last component (Resolve found it inside) is
    // replaced by the place it leads to.
    Dword OpenParent(const Resolved& r, int* dirFd, std::string* name) const {
        std::string host = r.host;
        // The last component is resolved again at this moment, so a link there is checked once
        // more and replaced by the place it leads to.
        if (IsSymlink(host)) {
            char buf[PATH_MAX];
            if (!::realpath(host.c_str(), buf) || !Inside(buf)) return kAccessDenied;
            host = buf;
        }
        size_t slash = host.rfind('/');
        // A host path without a slash, or ending in one, has no last component to create.
        if (slash == std::string::npos || slash + 1 == host.size()) return kAccessDenied;
        *name = host.substr(slash + 1);
        // Opening with O_DIRECTORY refuses anything that is not a folder.
        int fd = ::open(host.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return errno == ENOENT ? kPathNotFound : detail::ErrnoToWin(errno);
        char real[PATH_MAX];
        // /proc/self/fd gives the real folder behind the descriptor itself, so swapping links on
        // the path after this check cannot move the operation.
        std::string self = "/proc/self/fd/" + std::to_string(fd);
        // One byte of the buffer is kept back because readlink does not add a terminator; n <= 0
        // counts as failure.
        ssize_t n = ::readlink(self.c_str(), real, sizeof real - 1);
        if (n <= 0 || !Inside(std::string(real, static_cast<size_t>(n)))) {
            ::close(fd);
            return kAccessDenied;
        }
        *dirFd = fd;
        return kOk;
    }

    // Opens the file of `r` for writing (flags as for open) below its
    // checked folder; the file itself is never reached through a link.
    Dword OpenForWrite(const Resolved& r, int flags, int* out) const {
        // Opens the parent through OpenParent, then creates or opens the file relative to the
        // checked folder descriptor.
        int dirFd = -1;
        std::string name;
        if (Dword rc = OpenParent(r, &dirFd, &name)) return rc;
        int fd = detail::OpenRegularForWrite(dirFd, name, flags, 0644);
        // errno is saved before close, which could overwrite it; EEXIST, from O_EXCL, becomes
        // kFileExists.
        int e = errno;
        ::close(dirFd);
        if (fd < 0) return e == EEXIST ? kFileExists : detail::ErrnoToWin(e);
        *out = fd;
        return kOk;
    }
};

MachineFileSystem::MachineFileSystem(std::string machineDir, const MachineConfig& config)
    : impl_(std::make_unique<Impl>()) {
    impl_->machineDir = std::move(machineDir);
    char buf[PATH_MAX];
    // Without a folder, or when realpath fails, the given path serves for link checks as it
    // stands.
    impl_->machineReal = (!impl_->machineDir.empty() && ::realpath(impl_->machineDir.c_str(), buf))
                             ? std::string(buf)
                             : impl_->machineDir;
    impl_->drives = config.drives;
    impl_->current = "C:\\";
    std::string full;
    // FullPath needs machineReal and drives set first. If the configured current directory does
    // not resolve, the current directory stays at C:\; a machine without a folder skips the
    // lookup.
    if (!impl_->machineDir.empty() && FullPath(config.currentDir, &full) == kOk)
        impl_->current = full;
}

MachineFileSystem::~MachineFileSystem() = default;

Dword MachineFileSystem::ToHostPath(const std::string& winPath, std::string* hostPath) {
    Resolved r;
    if (Dword rc = impl_->Resolve(winPath, &r)) return rc;
    *hostPath = r.host;
    return kOk;
}

Dword MachineFileSystem::ToHostPathForWrite(const std::string& winPath, std::string* hostPath) {
    Resolved r;
    if (Dword rc = impl_->Resolve(winPath, &r, false, false, true)) return rc;
    *hostPath = r.host;
    return kOk;
}

Dword MachineFileSystem::CreateForWrite(const std::string& winPath, int* hostFd) {
    Resolved r;
    if (Dword rc = impl_->Resolve(winPath, &r, false, false, true)) return rc;
    // The file itself may be missing, but its folder must exist.
    if (!r.parentExists) return kPathNotFound;
    return impl_->OpenForWrite(r, O_WRONLY | O_CREAT | O_TRUNC, hostFd);
}

Dword MachineFileSystem::ToHostLibraryPath(const std::string& winPath, std::string* hostPath) {
    Resolved r;
    if (Dword rc = impl_->Resolve(winPath, &r, false, true)) return rc;
    // Unlike ToHostPath, the path must exist, and a missing one gets the error from Missing.
    if (!r.exists) return Impl::Missing(r);
    *hostPath = r.host;
    return kOk;
}

Dword MachineFileSystem::FullPath(const std::string& winPath, std::string* out) {
    Resolved r;
    // The path need not exist; existing components come back in their stored spelling.
    if (Dword rc = impl_->Resolve(winPath, &r)) return rc;
    *out = r.Win();
    return kOk;
}

std::vector<std::string> MachineFileSystem::DriveRoots() {
    std::vector<std::string> roots;
    for (const auto& d : impl_->drives) roots.push_back(std::string(1, d.letter) + ":\\");
    return roots;
}

DriveType MachineFileSystem::GetDriveType(const std::string& root) {
    // Only the "X:" prefix of the root is looked at.
    if (root.size() < 2 || root[1] != ':') return DriveType::NoRootDir;
    const DriveConfig* d = impl_->Drive(root[0]);
    return d ? d->type : DriveType::NoRootDir;
}

Dword MachineFileSystem::GetFreeSpace(const std::string& root, std::uint64_t* bytesFree) {
    if (!bytesFree) return kInvalidParameter;
    Resolved r;
    if (Dword rc = impl_->Resolve(root, &r)) return rc;
    // d cannot be null here, because Normalize succeeds only for a configured drive.
    const DriveConfig* d = impl_->Drive(r.drive);
    if (!r.exists) return kPathNotFound;
    if (d->freeGiven) {
        *bytesFree = d->freeBytes;
        return kOk;
    }
    struct statvfs sv {};
    if (::statvfs(r.host.c_str(), &sv) != 0) return detail::ErrnoToWin(errno);
    *bytesFree = static_cast<std::uint64_t>(sv.f_bavail) * sv.f_frsize;
    return kOk;
}

std::string MachineFileSystem::GetCurrentDirectory() {
    return impl_->current;
}

Dword MachineFileSystem::SetCurrentDirectory(const std::string& winPath) {
    Resolved r;
    if (Dword rc = impl_->Resolve(winPath, &r)) return rc;
    if (!r.exists) return Impl::Missing(r);
    struct stat st {};
    if (::stat(r.host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kDirectoryInvalid;
    // The normalized Windows spelling is stored, and later relative paths start from it.
    impl_->current = r.Win();
    return kOk;
}

Dword MachineFileSystem::GetAttributes(const std::string& winPath, Dword* attributes) {
    Resolved r;
    if (Dword rc = impl_->Resolve(winPath, &r)) return rc;
    if (!r.exists) return Impl::Missing(r);
    struct stat st {};
    // stat follows links, so a dangling link at the end counts as not found.
    if (::stat(r.host.c_str(), &st) != 0) return kFileNotFound;
    Dword a = 0;
    // A folder gets kAttrDirectory, a clear owner write bit adds kAttrReadOnly, and an entry with
    // neither gets kAttrNormal.
    if (S_ISDIR(st.st_mode)) a |= kAttrDirectory;
    if (!(st.st_mode & S_IWUSR)) a |= kAttrReadOnly;
    if (a == 0) a = kAttrNormal;
    if (attributes) *attributes = a;
    return kOk;
}

Dword MachineFileSystem::CopyFile(const std::string& from, const std::string& to,
                                  bool failIfExists) {
    Resolved src, dst;
    if (Dword rc = impl_->Resolve(from, &src)) return rc;
    // The destination is resolved for writing, so a dangling link on its way is refused.
    if (Dword rc = impl_->Resolve(to, &dst, false, false, true)) return rc;
    if (!src.exists) return Impl::Missing(src);
    struct stat st {};
    if (::stat(src.host.c_str(), &st) != 0) return kFileNotFound;
    if (S_ISDIR(st.st_mode)) return kAccessDenied;
    if (!dst.parentExists) return kPathNotFound;
    if (dst.exists) {
        if (failIfExists) return kFileExists;
        struct stat dt {};
        if (::stat(dst.host.c_str(), &dt) == 0 && S_ISDIR(dt.st_mode)) return kAccessDenied;
        // A copy onto the same file would truncate the source before reading it.
        if (dt.st_ino == st.st_ino && dt.st_dev == st.st_dev) return kAccessDenied;  // same file
    }
    // Only a regular file is copied: a pipe as the source would hold the
    // copy until something wrote to it.
    int in = detail::OpenRegularForRead(src.host);
    // EISDIR from the regular-file open is answered as kAccessDenied, as a folder source is above.
    if (in < 0) return errno == EISDIR ? kAccessDenied : detail::ErrnoToWin(errno);
    int out = -1;
    // With failIfExists, O_EXCL makes a file that appeared after the checks fail with kFileExists
    // instead of being overwritten.
    if (Dword rc = impl_->OpenForWrite(dst, O_WRONLY | O_CREAT | (failIfExists ? O_EXCL : O_TRUNC),
                                       &out)) {
        ::close(in);
        return rc;
    }
    ::fchmod(out, st.st_mode & 0777);
    // The permission bits of the source were copied just before; data now moves in chunks of 64
    // KiB.
    char buf[65536];
    Dword rc = kOk;
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        // A read interrupted by a signal is retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            rc = detail::ErrnoToWin(errno);
            break;
        }
        if (n == 0) break;
        if (int e = detail::WriteAll(out, std::string_view(buf, static_cast<size_t>(n)))) {
            rc = detail::ErrnoToWin(e);
            break;
        }
    }
    ::close(in);
    // A failing close is reported only when nothing failed before it.
    if (::close(out) != 0 && rc == kOk) rc = detail::ErrnoToWin(errno);
    if (rc != kOk) ::unlink(dst.host.c_str());  // no half copies
    return rc;
}

Dword MachineFileSystem::DeleteFile(const std::string& winPath) {
    Resolved r;
    if (Dword rc = impl_->Resolve(winPath, &r)) return rc;
    if (!r.exists) return Impl::Missing(r);
    struct stat st {};
    // lstat does not follow a link, so a link to a folder is unlinked as an entry of its own,
    // while a real folder is refused.
    if (::lstat(r.host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return kAccessDenied;
    if (::unlink(r.host.c_str()) != 0) return detail::ErrnoToWin(errno);
    return kOk;
}

Dword MachineFileSystem::MoveFile(const std::string& from, const std::string& to) {
    Resolved src, dst;
    if (Dword rc = impl_->Resolve(from, &src)) return rc;
    if (Dword rc = impl_->Resolve(to, &dst, false, false, true)) return rc;
    if (!src.exists) return Impl::Missing(src);
    if (!dst.parentExists) return kPathNotFound;
    std::string target = dst.host;
    if (dst.exists) {
        // A different existing destination is refused; the same host entry means the names differ
        // only in case.
        if (dst.host != src.host) return kAlreadyExists;
        // Same entry under another spelling: a change of case only.
        std::string given;
        // The destination is normalized again to get the spelling the caller gave, since Resolve
        // replaced it with the stored one. For example, moving "C:\a.txt" to "C:\A.TXT" resolves
        // both to .../a.txt, and target becomes .../A.TXT.
        std::vector<std::string> parts;
        char d;
        impl_->Normalize(to, &d, &parts, false);
        target = src.host.substr(0, src.host.rfind('/') + 1) + (parts.empty() ? "" : parts.back());
        // The same spelling on both sides leaves nothing to rename.
        if (target == src.host) return kOk;
    }
    Resolved into = dst;
    into.host = target;
    int dirFd = -1;
    std::string name;
    if (Dword rc = impl_->OpenParent(into, &dirFd, &name)) return rc;
    // The source is named by its host path, and the destination relative to the checked folder
    // descriptor.
    int e = ::renameat(AT_FDCWD, src.host.c_str(), dirFd, name.c_str()) == 0 ? 0 : errno;
    ::close(dirFd);
    return e == 0 ? kOk : detail::ErrnoToWin(e);
}

Dword MachineFileSystem::CreateDirectory(const std::string& winPath) {
    Resolved r;
    if (Dword rc = impl_->Resolve(winPath, &r, false, false, true)) return rc;
    // An existing entry is answered before the parent check.
    if (r.exists) return kAlreadyExists;
    if (!r.parentExists) return kPathNotFound;
    int dirFd = -1;
    std::string name;
    if (Dword rc = impl_->OpenParent(r, &dirFd, &name)) return rc;
    int e = ::mkdirat(dirFd, name.c_str(), 0755) == 0 ? 0 : errno;
    ::close(dirFd);
    return e == 0 ? kOk : detail::ErrnoToWin(e);
}

Dword MachineFileSystem::RemoveDirectory(const std::string& winPath) {
    Resolved r;
    if (Dword rc = impl_->Resolve(winPath, &r)) return rc;
    if (!r.exists) return Impl::Missing(r);
    // A drive root cannot be removed.
    if (r.parts.empty()) return kAccessDenied;  // a drive's root stays
    struct stat st {};
    if (::lstat(r.host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kDirectoryInvalid;
    // EEXIST is answered as kDirNotEmpty; any other errno goes through ErrnoToWin.
    if (::rmdir(r.host.c_str()) != 0)
        return errno == EEXIST ? kDirNotEmpty : detail::ErrnoToWin(errno);
    return kOk;
}

Dword MachineFileSystem::Find(const std::string& pattern, std::vector<FindEntry>* out) {
    out->clear();
    // The pattern is split at its last backslash into a folder and a name. "C:*.txt" splits into
    // "C:" (the current directory when C is the current drive) and "*.txt", and a bare "*.txt"
    // searches ".", the current directory.
    std::string p = pattern;
    std::replace(p.begin(), p.end(), '/', '\\');
    size_t cut = p.rfind('\\');
    std::string dirPart, name;
    if (cut == std::string::npos) {
        if (p.size() >= 2 && p[1] == ':') {
            dirPart = p.substr(0, 2);
            name = p.substr(2);
        } else {
            dirPart = ".";
            name = p;
        }
    } else {
        dirPart = p.substr(0, cut + 1);
        name = p.substr(cut + 1);
    }
    // A pattern ending in a backslash has no name to match.
    if (name.empty()) return kFileNotFound;
    // Wildcards are allowed only in the name part; the folder part is resolved without them.
    for (char c : name)
        if (BadChar(c, true)) return kInvalidName;
    Resolved r;
    if (Dword rc = impl_->Resolve(dirPart, &r)) return rc;
    struct stat st {};
    if (!r.exists || ::stat(r.host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kPathNotFound;
    DIR* dir = ::opendir(r.host.c_str());
    if (!dir) return detail::ErrnoToWin(errno);
    while (dirent* e = ::readdir(dir)) {
        std::string n = e->d_name;
        if (n == "." || n == ".." || !WildcardMatch(name, n)) continue;
        FindEntry fe;
        fe.name = n;
        struct stat est {};
        std::string full = r.host + "/" + n;
        // stat follows links; for a dangling one, lstat describes the link itself.
        if (::stat(full.c_str(), &est) != 0) ::lstat(full.c_str(), &est);
        fe.attributes = S_ISDIR(est.st_mode) ? kAttrDirectory : kAttrNormal;
        if (!(est.st_mode & S_IWUSR)) fe.attributes |= kAttrReadOnly;
        fe.size = S_ISDIR(est.st_mode) ? 0 : static_cast<std::uint64_t>(est.st_size);
        out->push_back(fe);
    }
    ::closedir(dir);
    // readdir order is not fixed, so the entries are sorted by name without case.
    std::sort(out->begin(), out->end(),
              [](const FindEntry& a, const FindEntry& b) { return detail::ILess(a.name, b.name); });
    // With no match, out stays empty and the answer is kFileNotFound.
    return out->empty() ? kFileNotFound : kOk;
}

Dword MachineFileSystem::ReadFile(const std::string& winPath, std::string* content) {
    Resolved r;
    if (Dword rc = impl_->Resolve(winPath, &r)) return rc;
    if (!r.exists) return Impl::Missing(r);
    // A pipe planted where a file belongs is refused, never waited on.
    int fd = detail::OpenRegularForRead(r.host);
    // The regular-file open refuses a pipe planted where a file belongs, so the read never waits
    // on one.
    if (fd < 0) return detail::ErrnoToWin(errno);
    const bool ok = detail::ReadAll(fd, content);
    // errno is saved before close can change it.
    const int e = errno;
    ::close(fd);
    return ok ? kOk : detail::ErrnoToWin(e);
}

Dword MachineFileSystem::WriteFile(const std::string& winPath, const std::string& content) {
    int fd = -1;
    // Goes through CreateForWrite, so the path is resolved for writing and an existing file is
    // emptied first.
    if (Dword rc = CreateForWrite(winPath, &fd)) return rc;
    int e = detail::WriteAll(fd, content);
    // A failing close counts as an error only when the write itself succeeded.
    if (::close(fd) != 0 && e == 0) e = errno;
    return e == 0 ? kOk : detail::ErrnoToWin(e);
}

}  // namespace qmx::platform
