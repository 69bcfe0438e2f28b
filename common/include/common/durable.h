// Durable writes, in one place: the loop that writes all of a buffer, the
// one rule for what a failed sync is, and files written whole. A file
// written whole goes to a temporary file beside its target, is synced, and
// is then put in place under the target's name in one step, with the folder
// synced after, so that readers see the old file or the new one, never half
// of it, and a crash leaves one of the two. A temporary file that is not put
// in place is removed again.
//
// Temporary files have one naming: "<target>.<six letters or digits>",
// chosen at random, created new (never a name that is there, never through
// a link), and locked (flock) for as long as their writer holds them open,
// so that a clean-up tells a killed writer's file from a running one's.
#pragma once

#include <stdio.h>
#include <sys/types.h>

#include <string>
#include <string_view>

namespace qmx::common {

// Writes all of `bytes` to `fd`, again after an interruption or a short
// write. errno-style result, errno set too: 0 when all went out; ENOSPC
// when a write took nothing. Async-signal-safe: a terminal is given back with it.
int WriteAll(int fd, std::string_view bytes);
// Writes `bytes` with a single write call, again only after an
// interruption: a short write is a failure (ENOSPC), and nothing more is
// written after it. For what must land whole or not at all among several
// appenders (O_APPEND); errno-style result, errno set too.
int WriteOnce(int fd, std::string_view bytes);

// The one rule for every sync: true when it is done, or when the file
// system cannot sync this kind of file at all (EINVAL); false, with errno
// set, when what was written may not be on the disk.
bool SyncFile(int fd);
// The same for an append: only the data and the size changed, which
// fdatasync covers at less cost.
bool SyncData(int fd);
// Makes the renames and links in the folder open on dir outlive a crash.
bool SyncFolder(int dir);

// True while `name` in the folder open on dir is the file open on fd.
bool NamesFile(int dir, const char* name, int fd);

// A temporary file in a folder, open for reading and writing. No link is
// followed and no existing file is opened. Every failure leaves errno set.
class TempFile {
  public:
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    // Discards what was not put in place.
    ~TempFile() { Discard(); }

    // Creates a new temporary file for `target` in the folder open on dir,
    // named and locked as every temporary file is (above). `mode` is given
    // to the open, so the umask applies. False with errno set (EEXIST when
    // no free name was found).
    bool CreateFor(int dir, const std::string& target, mode_t mode);
    // Creates the new file `name` itself (O_CREAT | O_EXCL | O_NOFOLLOW |
    // O_CLOEXEC besides `flags`), unlocked. The writers use CreateFor; this
    // is its first step.
    bool Create(int dir, const std::string& name, int flags, mode_t mode);
    // Creates a file without a name in the folder, which nothing can see
    // until it is linked in and a crash cannot leave behind. False where the
    // file system has no such files. Only LinkTo can put it in place.
    bool CreateAnonymous(int dir, int flags, mode_t mode);

    int fd() const { return fd_; }
    const std::string& name() const { return name_; }

    // Gives the file `mode` exactly, whatever the umask.
    bool SetMode(mode_t mode);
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
    // Puts the file in place of `target`: synced, closed, renamed over it,
    // and the folder synced. errno-style result. Before the rename a failure
    // discards the file and leaves the old target; after it (the folder's
    // sync) the new file stays in place, but may not outlive a crash, and
    // the caller may not take it as written.
    int Commit(const std::string& target);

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

// Replaces `name` in the folder open on dir with `content` through a
// temporary file (TempFile::Commit). `exactMode`: the file gets `mode`
// whatever the umask; otherwise the umask applies. errno-style result.
int ReplaceFile(int dir, const std::string& name, std::string_view content, mode_t mode,
                bool exactMode);
// The same for a path; its folder is opened by name.
int ReplaceFile(const std::string& path, std::string_view content, mode_t mode, bool exactMode);

// True when `name` is a temporary file's name for `target`.
bool IsTempName(std::string_view name, std::string_view target);
// The target that a temporary file's name is for; empty when `name` is no
// temporary file's name.
std::string_view TempTarget(std::string_view name);
// True while a running writer holds the temporary file `name` of the folder.
bool TempInUse(int dir, const char* name);
// Removes the temporary files for `target` that killed writers left in the
// folder: only regular files of that naming that no writer holds, and no
// link is followed.
void RemoveStaleTemps(int dir, const std::string& target);

}  // namespace qmx::common
