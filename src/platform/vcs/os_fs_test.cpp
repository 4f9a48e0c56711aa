/*
 * Runs the store on a real scratch directory, for behaviour that an in-memory file system cannot
 * show. It checks the files left on disk, that named pipes do not hang the store, and that
 * interrupted replacements keep the old contents. Failures are injected through a hook in the base
 * file layer, which the tests set and must clear again. Directory listings then reveal leftover
 * temporaries.
 */
#include "platform/vcs/os_fs.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "base/file.h"
#include "base/proc.h"
#include "base/testing.h"
#include "platform/vcs/repo.h"
#include "platform/vcs/vcs_testing.h"

namespace zelko::vcs {
namespace {

using base::testing::HasError;

class GitOSFSTest : public testing::ScratchDirTest {
  protected:
    // The hooks capture a test's local variables by reference. A failed ASSERT can leave a test
    // while one is still set, so it is cleared here, before the base class does its own clean-up.
    void TearDown() override {
        base::internal::SetFileFaultHook(nullptr);
        ScratchDirTest::TearDown();
    }
    // Returns the sorted names; a directory that cannot be opened gives an empty list.
    std::vector<std::string> Names(const std::string& dir) {
        std::vector<std::string> names;
        if (DIR* d = opendir(dir.c_str())) {
            // Hidden names included: a temporary left behind would show.
            while (dirent* e = readdir(d))
                if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..")
                    names.push_back(e->d_name);
            closedir(d);
        }
        // Directory entries come in no fixed order, so they are sorted to be comparable.
        std::sort(names.begin(), names.end());
        return names;
    }

    GitOSFS fs_;
};

TEST_F(GitOSFSTest, TheStoreOnDisk) {
    Repo repo = Repo::Open(fs_, dir_);
    ASSERT_OK(repo.Init());
    ASSERT_OK(fs_.WriteFile(dir_ + "/a.txt", "a\n"));
    // Parents are not made on a write; the caller has to use MkdirAll first.
    EXPECT_THAT(fs_.WriteFile(dir_ + "/no/such/dir/f", "x"), HasError(base::ErrorCode::NotFound));
    ASSERT_OK(repo.Add({"a.txt"}));
    ASSERT_OK_AND_ASSIGN(std::string id, repo.Commit("one", base::Time::Unix(5)));
    EXPECT_EQ(base::ReadFile(dir_ + "/.git/refs/heads/main").value_or(""), id + "\n");
    // The exact list also proves that replacing HEAD, the index and the branch list left no other
    // file.
    EXPECT_EQ(Names(dir_ + "/.git"),
              (std::vector<std::string>{"HEAD", "branches", "index", "objects", "refs"}));
    EXPECT_TRUE(fs_.Exists(dir_ + "/.git/objects"));
    EXPECT_FALSE(fs_.Exists(dir_ + "/.git/nothing"));
}

// Opening a pipe for reading normally waits for a writer, and there is none here, so a plain read
// would hang the test.
TEST_F(GitOSFSTest, AFifoInTheWorkTreeNeverBlocks) {
    Repo repo = Repo::Open(fs_, dir_);
    ASSERT_OK(repo.Init());
    ASSERT_OK(fs_.WriteFile(dir_ + "/f", "f"));
    ASSERT_OK(repo.Add({"f"}));
    ASSERT_OK(repo.Commit("one", base::Time::Unix(1)));
    ASSERT_EQ(::unlink((dir_ + "/f").c_str()), 0);
    // f is tracked and becomes a pipe; g is a pipe that was never added.
    ASSERT_EQ(::mkfifo((dir_ + "/f").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir_ + "/g").c_str(), 0600), 0);
    ASSERT_OK_AND_ASSIGN(auto rows, repo.Status());
    // The tracked path is reported as changed, although its contents cannot be read; the untracked
    // pipe gets no row.
    EXPECT_EQ(rows, (std::vector<FileState>{{"f", false, true}}));
    EXPECT_THAT(repo.Add({"g"}), HasError(base::ErrorCode::Unsupported));
    EXPECT_THAT(repo.Diff("f"), HasError(base::ErrorCode::Unsupported));
}

TEST_F(GitOSFSTest, ReplacementsSurviveFailuresWhole) {
    Repo repo = Repo::Open(fs_, dir_);
    ASSERT_OK(repo.Init());
    ASSERT_OK(fs_.WriteFile(dir_ + "/a.txt", "a\n"));
    ASSERT_OK(repo.Add({"a.txt"}));
    ASSERT_OK_AND_ASSIGN(std::string one, repo.Commit("one", base::Time::Unix(5)));
    const std::string ref = dir_ + "/.git/refs/heads/main", index = dir_ + "/.git/index";
    const std::string indexBefore = base::ReadFile(index).value();

    // The ref, the index and an object are synced before they are renamed into place: a
    // failed sync or rename (a crash at that moment) leaves the old file whole (an object
    // absent) and no temporary behind.
    const std::string blob = "b\n", blobId = hashObject(kBlob, blob);
    const std::string objectDir = dir_ + "/.git/objects/" + blobId.substr(0, 2);
    std::vector<std::string> synced;
    for (base::FileStep failing :
         {base::FileStep::Write, base::FileStep::Sync, base::FileStep::Rename}) {
        // A non-zero return makes that step fail with this error number; zero lets it go on. Each
        // round fails one step for three writers: the ref, the index and an object.
        base::internal::SetFileFaultHook([&](base::FileStep step, std::string_view path) {
            if (step == base::FileStep::Sync) synced.emplace_back(path);
            return step == failing ? EIO : 0;
        });
        EXPECT_FALSE(repo.advance(std::string(40, 'e')).ok());
        EXPECT_FALSE(repo.writeIndex({{"b", one}}).ok());
        EXPECT_FALSE(repo.writeObject(kBlob, blob).ok());
        base::internal::SetFileFaultHook(nullptr);
        EXPECT_EQ(base::ReadFile(ref).value_or(""), one + "\n");
        EXPECT_EQ(base::ReadFile(index).value_or(""), indexBefore);
        // Empty whether the object's directory was made and left empty or was not made at all.
        EXPECT_EQ(Names(objectDir), std::vector<std::string>{});
        EXPECT_EQ(Names(dir_ + "/.git/refs/heads"), std::vector<std::string>{"main"});
        EXPECT_EQ(Names(dir_ + "/.git"),
                  (std::vector<std::string>{"HEAD", "branches", "index", "objects", "refs"}));
    }
    // Proves that the hook saw a sync step; without it the checks above could pass with no sync
    // attempted.
    EXPECT_FALSE(synced.empty());

    // Without faults the replacement syncs the file and its directory.
    synced.clear();
    base::internal::SetFileFaultHook([&](base::FileStep step, std::string_view path) {
        if (step == base::FileStep::Sync) synced.emplace_back(path);
        return 0;
    });
    ASSERT_OK(repo.advance(std::string(40, 'e')));
    EXPECT_FALSE(synced.empty());
    // Emptied so that the exact list below holds only the syncs of this one object.
    synced.clear();
    ASSERT_OK(repo.writeObject(kBlob, blob));
    base::internal::SetFileFaultHook(nullptr);
    EXPECT_EQ(base::ReadFile(ref).value_or(""), std::string(40, 'e') + "\n");
    EXPECT_EQ(Names(objectDir), std::vector<std::string>{blobId.substr(2)});
    // The object's file before its rename, then its directory.
    EXPECT_EQ(synced, (std::vector<std::string>{objectDir + "/" + blobId.substr(2), objectDir}));
}

}  // namespace
}  // namespace zelko::vcs
