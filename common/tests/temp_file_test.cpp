#include "common/temp_file.h"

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

#include "common/host_file.h"

namespace {

namespace fs = std::filesystem;
using qmx::common::TempFile;

class TempFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qmx-tempfile.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        folder_ = tmpl;
        dir_ = open(tmpl, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dir_, 0);
    }
    void TearDown() override {
        close(dir_);
        fs::remove_all(folder_);
    }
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
