#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/durable.h"
#include "common/host_file.h"
#include "testing/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using qmx::common::TempFile;

class TempFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(scratch_.Path().empty());
        folder_ = scratch_.Path();
        dir_ = open(scratch_.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dir_, 0);
    }
    void TearDown() override { close(dir_); }
    std::string Read(const std::string& name) const {
        std::ifstream in(folder_ / name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void Put(const std::string& name, const std::string& text) const {
        std::ofstream(folder_ / name, std::ios::binary) << text;
    }
    bool Exists(const std::string& name) const {
        return fs::exists(fs::symlink_status(folder_ / name));
    }
    void Write(TempFile& tmp, const std::string& text) const {
        ASSERT_EQ(write(tmp.fd(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    qmx::testing::ScratchDir scratch_{"qmx-tempfile"};
    fs::path folder_;
    int dir_ = -1;
};

// A name that is there, a file or a link, is never opened nor followed.
TEST_F(TempFileTest, CreateRefusesWhatIsThereAndNeverFollowsALink) {
    Put("taken", "keep");
    Put("target", "keep too");
    fs::create_symlink(folder_ / "target", folder_ / "link");
    for (const char* name : {"taken", "link"}) {
        TempFile tmp;
        errno = 0;
        EXPECT_FALSE(tmp.Create(dir_, name, O_WRONLY, 0600)) << name;
        EXPECT_EQ(errno, EEXIST) << name;
    }
    EXPECT_EQ(Read("taken"), "keep");
    EXPECT_EQ(Read("target"), "keep too");
}

TEST_F(TempFileTest, RenamePutsTheWholeFileInPlaceAndTheTemporaryNameGoes) {
    Put("summary", "old");
    {
        TempFile tmp;
        ASSERT_TRUE(tmp.Create(dir_, "summary.tmp", O_WRONLY, 0600));
        FILE* out = tmp.Stream("w");
        ASSERT_NE(out, nullptr);
        fputs("new", out);
        ASSERT_TRUE(tmp.Sync());
        EXPECT_EQ(Read("summary.tmp"), "new");  // the stream's buffer is out
        ASSERT_TRUE(tmp.Close());
        ASSERT_TRUE(tmp.RenameTo("summary"));
    }
    EXPECT_EQ(Read("summary"), "new");
    EXPECT_FALSE(Exists("summary.tmp"));
    EXPECT_TRUE(qmx::common::SyncFolder(dir_));
}

// Whatever is not put in place goes, and the caller's errno stays.
TEST_F(TempFileTest, WhatIsNotPutInPlaceIsRemovedAndErrnoKept) {
    {
        TempFile tmp;
        ASSERT_TRUE(tmp.Create(dir_, "half", O_WRONLY, 0600));
        Write(tmp, "half a file");
        errno = ENOSPC;
    }
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_FALSE(Exists("half"));

    // A name no longer the file's is left to whoever has it now.
    TempFile tmp;
    ASSERT_TRUE(tmp.Create(dir_, "theirs", O_WRONLY, 0600));
    tmp.Abandon();
    EXPECT_TRUE(Exists("theirs"));
    EXPECT_EQ(tmp.fd(), -1);
}

// Linking in never replaces a file, named or anonymous.
TEST_F(TempFileTest, LinkRefusesATakenNameAndPutsInANewOne) {
    Put("taken", "theirs");
    for (bool anonymous : {false, true}) {
        TempFile tmp;
        if (anonymous) {
            if (!tmp.CreateAnonymous(dir_, O_RDWR, 0600)) GTEST_SKIP() << "no anonymous files here";
        } else {
            ASSERT_TRUE(tmp.Create(dir_, ".new.tmp", O_RDWR, 0600));
        }
        const std::string text = anonymous ? "anonymous" : "named";
        Write(tmp, text);
        errno = 0;
        EXPECT_FALSE(tmp.LinkTo("taken"));
        EXPECT_EQ(errno, EEXIST);
        EXPECT_EQ(Read("taken"), "theirs");
        ASSERT_TRUE(tmp.LinkTo(text));
        const int fd = tmp.ReleaseFd();
        tmp.Discard();
        EXPECT_FALSE(Exists(".new.tmp"));
        EXPECT_EQ(Read(text), text);
        close(fd);
    }
}

// Every writer's temporary file is named for its target and locked while it
// is held: a clean-up removes a killed writer's file, never a running one's.
TEST_F(TempFileTest, TemporaryFilesAreNamedForTheirTargetAndLockedWhileHeld) {
    TempFile live;
    ASSERT_TRUE(live.CreateFor(dir_, "Summary.ini", 0600));
    EXPECT_TRUE(qmx::common::IsTempName(live.name(), "Summary.ini")) << live.name();
    std::string dead;
    {
        TempFile killed;
        ASSERT_TRUE(killed.CreateFor(dir_, "Summary.ini", 0600));
        dead = killed.name();
        EXPECT_NE(dead, live.name());
        killed.Abandon();  // as a killed writer leaves it: named, unlocked
    }
    EXPECT_TRUE(qmx::common::TempInUse(dir_, live.name().c_str()));
    EXPECT_FALSE(qmx::common::TempInUse(dir_, dead.c_str()));
    qmx::common::RemoveStaleTemps(dir_, "Summary.ini");
    EXPECT_TRUE(Exists(live.name()));
    EXPECT_FALSE(Exists(dead));
}

TEST_F(TempFileTest, TemporaryNamesAreToldApart) {
    const struct {
        const char* name;
        const char* target;  // "" when no temporary file's name
    } cases[] = {
        {"Summary.ini.Ab12Cd", "Summary.ini"},
        {"orvell-9.0.zzzzzz", "orvell-9.0"},
        {"Summary.ini.Ab12C", ""},
        {"Summary.ini.Ab12Cde", ""},
        {"Summary.ini.ab-12c", ""},
        {".Ab12Cd", ""},
        {"Summary.iniXAb12Cd", ""},
        {"Summary.ini", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qmx::common::TempTarget(c.name), c.target) << c.name;
        EXPECT_EQ(qmx::common::IsTempName(c.name, "Summary.ini"),
                  std::string(c.target) == "Summary.ini")
            << c.name;
    }
}

// A file written whole replaces its target, and has the mode asked for,
// whatever the umask when asked so; a failure before the rename leaves the
// old file and no temporary one.
TEST_F(TempFileTest, ReplaceFilePutsTheFileInPlaceOrLeavesTheOldOne) {
    const mode_t umaskBefore = umask(077);
    for (bool exact : {false, true}) {
        Put("target", "old");
        ASSERT_EQ(qmx::common::ReplaceFile(dir_, "target", "new", 0644, exact), 0);
        EXPECT_EQ(Read("target"), "new");
        struct stat st;
        ASSERT_EQ(fstatat(dir_, "target", &st, 0), 0);
        EXPECT_EQ(st.st_mode & 0777, exact ? 0644u : 0600u);
    }
    umask(umaskBefore);
    fs::create_directory(folder_ / "folder");
    EXPECT_NE(qmx::common::ReplaceFile((folder_ / "folder").string(), "new", 0644, false), 0);
    EXPECT_TRUE(fs::is_directory(folder_ / "folder"));
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(folder_)) entries += e.exists() ? 1 : 0;
    EXPECT_EQ(entries, 2u);  // target and folder: no temporary file
}

// Run with the sync spy preloaded and told to fail the folder's sync (the
// durability tests do); skipped otherwise. The file is renamed into place,
// but a rename that may not outlive a crash is no success.
TEST_F(TempFileTest, AtomicWriteFailsWhenItsFolderCannotBeSynced) {
    const char* failing = getenv("SYNC_SPY_FAIL");
    if (failing == nullptr || folder_.string().find(failing) == std::string::npos)
        GTEST_SKIP() << "needs the sync spy failing this folder's syncs";
    EXPECT_EQ(qmx::common::WriteHostFileAtomic((folder_ / "machine.ini").string(), "[a]\n"), EIO);
}

}  // namespace
