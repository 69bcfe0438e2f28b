// The machine's files and drives: Windows paths mapped to host paths below the machine folder.
#pragma once

#include <memory>
#include <string>

#include "platform/files.h"

namespace qmx::platform {

struct MachineConfig;

class MachineFileSystem : public FileSystem {
  public:
    // `machineDir`: host folder of the machine; `config`: its drives and
    // initial current directory.
    MachineFileSystem(std::string machineDir, const MachineConfig& config);
    ~MachineFileSystem() override;

    // Windows path -> host path. Relative paths are taken from the current
    // directory. 3 for an unknown drive or a malformed path.
    Dword ToHostPath(const std::string& winPath, std::string* hostPath);
    Dword FullPath(const std::string& winPath, std::string* out) override;
    std::vector<std::string> DriveRoots() override;
    DriveType GetDriveType(const std::string& root) override;
    Dword GetFreeSpace(const std::string& root, std::uint64_t* bytesFree) override;
    std::string GetCurrentDirectory() override;
    Dword SetCurrentDirectory(const std::string& winPath) override;
    Dword GetAttributes(const std::string& winPath, Dword* attributes) override;
    Dword CopyFile(const std::string& from, const std::string& to, bool failIfExists) override;
    Dword DeleteFile(const std::string& winPath) override;
    Dword MoveFile(const std::string& from, const std::string& to) override;
    Dword CreateDirectory(const std::string& winPath) override;
    Dword RemoveDirectory(const std::string& winPath) override;
    Dword Find(const std::string& pattern, std::vector<FindEntry>* out) override;
    Dword ReadFile(const std::string& winPath, std::string* content) override;
    Dword WriteFile(const std::string& winPath, const std::string& content) override;

    // Like ToHostPath, for a path below which something will be written or
    // created: a dangling link on the way is refused too (kAccessDenied),
    // since where it leads cannot be checked.
    Dword ToHostPathForWrite(const std::string& winPath, std::string* hostPath);
    // Creates or empties the file for writing and answers its host
    // descriptor (close-on-exec), e.g. for a program's redirected output.
    // As WriteFile: never through a link that leads out of the machine.
    Dword CreateForWrite(const std::string& winPath, int* hostFd);

    // Like ToHostPath, but the last component may be a symbolic link whose
    // name ends in ".dll" pointing anywhere on the host: a machine's library
    // may stand for a host shared object.
    Dword ToHostLibraryPath(const std::string& winPath, std::string* hostPath);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qmx::platform
