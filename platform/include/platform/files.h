// Files, directories and drives of the machine.
//
// Windows paths ("D:\\orvman\\9.0", "bin\\x.exe", "\\tmp") map to host paths
// below the machine folder: drive X: is $QMX_MACHINE/X. Each component is
// matched without regard to case; a component that does not exist yet keeps
// the spelling given. "/" is accepted as a separator. Paths that would
// leave the drive (".." above its root) or follow a symbolic link out of the
// machine folder are refused (kBadPathname, kAccessDenied). Nothing is
// written or created through a link that leads out, dangling or not.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors.h"

namespace qmx::platform {

enum class DriveType {
    Unknown = 0,
    NoRootDir = 1,
    Removable = 2,
    Fixed = 3,
    Remote = 4,
    CdRom = 5,
    RamDisk = 6
};  // the Windows numbers

// File attributes (the Windows values).
inline constexpr Dword kAttrReadOnly = 0x01;
inline constexpr Dword kAttrDirectory = 0x10;
inline constexpr Dword kAttrNormal = 0x80;
inline constexpr Dword kInvalidAttributes = 0xFFFFFFFFu;

struct FindEntry {
    std::string name;  // name as stored, no directory
    Dword attributes = 0;
    std::uint64_t size = 0;
};

class FileSystem {
  public:
    virtual ~FileSystem() = default;

    // Absolute, normalised Windows path ("C:\\a\\b"), resolved against the
    // current directory; spelling of existing components as stored.
    virtual Dword FullPath(const std::string& winPath, std::string* out) = 0;

    // Drive roots in letter order, as GetLogicalDriveStrings lists them ("C:\\").
    virtual std::vector<std::string> DriveRoots() = 0;
    virtual DriveType GetDriveType(const std::string& root) = 0;
    // Bytes free to the caller on the drive of `root`.
    virtual Dword GetFreeSpace(const std::string& root, std::uint64_t* bytesFree) = 0;

    virtual std::string GetCurrentDirectory() = 0;
    virtual Dword SetCurrentDirectory(const std::string& winPath) = 0;

    virtual Dword GetAttributes(const std::string& winPath, Dword* attributes) = 0;
    bool Exists(const std::string& winPath);
    bool IsDirectory(const std::string& winPath);

    // CopyFile: with failIfExists an existing target gives kFileExists.
    virtual Dword CopyFile(const std::string& from, const std::string& to, bool failIfExists) = 0;
    virtual Dword DeleteFile(const std::string& winPath) = 0;
    // Rename or move a file or directory; an existing target gives
    // kAlreadyExists (183), as MoveFile does.
    virtual Dword MoveFile(const std::string& from, const std::string& to) = 0;
    // 183 when it exists, 3 when the parent is missing.
    virtual Dword CreateDirectory(const std::string& winPath) = 0;
    // 145 when not empty.
    virtual Dword RemoveDirectory(const std::string& winPath) = 0;

    // Entries of the directory of `pattern` whose names match its last
    // component ("*" any run, "?" one character, case-insensitive), in name
    // order, "." and ".." left out. kFileNotFound when nothing matches,
    // kPathNotFound when the directory does not exist.
    virtual Dword Find(const std::string& pattern, std::vector<FindEntry>* out) = 0;

    // Whole-file helpers for setup code and stand-ins (host I/O underneath).
    virtual Dword ReadFile(const std::string& winPath, std::string* content) = 0;
    virtual Dword WriteFile(const std::string& winPath, const std::string& content) = 0;
};

// Passes every call on to the file system it wraps. A fake derives from it
// and overrides only the calls it changes.
class FileSystemWrapper : public FileSystem {
  public:
    explicit FileSystemWrapper(std::unique_ptr<FileSystem> target) : target_(std::move(target)) {}
    FileSystem& target() { return *target_; }

    Dword FullPath(const std::string& winPath, std::string* out) override {
        return target_->FullPath(winPath, out);
    }
    std::vector<std::string> DriveRoots() override { return target_->DriveRoots(); }
    DriveType GetDriveType(const std::string& root) override { return target_->GetDriveType(root); }
    Dword GetFreeSpace(const std::string& root, std::uint64_t* bytesFree) override {
        return target_->GetFreeSpace(root, bytesFree);
    }
    std::string GetCurrentDirectory() override { return target_->GetCurrentDirectory(); }
    Dword SetCurrentDirectory(const std::string& winPath) override {
        return target_->SetCurrentDirectory(winPath);
    }
    Dword GetAttributes(const std::string& winPath, Dword* attributes) override {
        return target_->GetAttributes(winPath, attributes);
    }
    Dword CopyFile(const std::string& from, const std::string& to, bool failIfExists) override {
        return target_->CopyFile(from, to, failIfExists);
    }
    Dword DeleteFile(const std::string& winPath) override { return target_->DeleteFile(winPath); }
    Dword MoveFile(const std::string& from, const std::string& to) override {
        return target_->MoveFile(from, to);
    }
    Dword CreateDirectory(const std::string& winPath) override {
        return target_->CreateDirectory(winPath);
    }
    Dword RemoveDirectory(const std::string& winPath) override {
        return target_->RemoveDirectory(winPath);
    }
    Dword Find(const std::string& pattern, std::vector<FindEntry>* out) override {
        return target_->Find(pattern, out);
    }
    Dword ReadFile(const std::string& winPath, std::string* content) override {
        return target_->ReadFile(winPath, content);
    }
    Dword WriteFile(const std::string& winPath, const std::string& content) override {
        return target_->WriteFile(winPath, content);
    }

  private:
    std::unique_ptr<FileSystem> target_;
};

// Case-insensitive "*"/"?" match of a name, as FindFirstFile matches.
bool WildcardMatch(const std::string& pattern, const std::string& name);

}  // namespace qmx::platform
