// Writing a file whole: the content goes to a temporary file in the target's
// folder, is synced, and is then put in place under the target's name in one
// step, so that readers see the old file or the new one, never half of it.
// A temporary file that is not put in place is removed again.
#pragma once

#include <stdio.h>
#include <sys/types.h>

#include <string>

namespace qmx::common {

// A temporary file in a folder, open for writing. Its name is the caller's
// choice (each file of the store has its own naming); no link is followed
// and no existing file is opened. Every failure leaves errno set.
class TempFile {
  public:
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    // Discards what was not put in place.
    ~TempFile() { Discard(); }

    // Creates the new file `name` in the folder open on dir (AT_FDCWD: `name`
    // is a path), with open flags `flags` besides O_CREAT | O_EXCL |
    // O_NOFOLLOW | O_CLOEXEC. False with errno EEXIST when the name is taken.
    bool Create(int dir, const std::string& name, int flags, mode_t mode);
    // Creates a file without a name in the folder, which nothing can see
    // until it is linked in and a crash cannot leave behind. False where the
    // file system has no such files.
    bool CreateAnonymous(int dir, int flags, mode_t mode);

    int fd() const { return fd_; }
    const std::string& name() const { return name_; }

    // A stream that writes the file; the file is closed through it from now
    // on. Null, with errno set, when none can be had.
    FILE* Stream(const char* mode);

    // Syncs the file's content, the stream's buffer first.
    bool Sync();
    // Closes the file, keeping its name for RenameTo.
    bool Close();
    // Hands the descriptor to the caller, who closes it from now on.
    int ReleaseFd();

    // Renames the file over `target` in its folder, replacing what is there.
    bool RenameTo(const std::string& target);
    // Links the file in as `target`, never replacing a file: errno EEXIST
    // when the name is taken. The temporary name, if any, stays until
    // Discard.
    bool LinkTo(const std::string& target);

    // Removes the temporary name, if the file still has it, and closes the
    // file unless it was handed on; errno stays as it was.
    void Discard();
    // Closes the file and forgets its name without removing it: the name
    // no longer belongs to this file.
    void Abandon();

  private:
    int dir_ = -1;
    int fd_ = -1;
    FILE* stream_ = nullptr;
    std::string name_;  // empty: anonymous, or no longer named so
};

// Makes the renames and links in the folder open on dir outlive a crash. A
// file system that cannot sync a folder at all (EINVAL) counts as synced.
bool SyncFolder(int dir);

}  // namespace qmx::common
