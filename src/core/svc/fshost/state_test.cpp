/*
 * Checks how the file host's tree and the session users reach a state directory and come back from
 * it. A change to the tree leaves a record in an in-memory ring; FlushJournal appends those
 * records to undo.log, while SaveState writes the whole state to state.json and leaves no undo.log
 * behind. LoadState restores state.json and then replays the journal records that are newer than
 * its checkpoint. Several tests damage the directory or make a file step fail, then load into a
 * fresh host, which stands for a restart, and compare the trees. The last test drives the ring
 * alone, whose batches let written records be dropped while newer ones stay.
 */
#include "core/svc/fshost/state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "base/testing.h"
#include "core/svc/fshost/journal.h"
#include "core/svc/fshost/ops.h"

namespace zelko::svc {
namespace {

using base::testing::HasErrorText;
using base::testing::IsOk;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace fs = std::filesystem;

// Gives each test its own new directory, so files left by one test cannot change what another one
// loads or counts.
class StateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to
        // a literal.
        char tmpl[] = "/tmp/zelko-state-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        // A hook left installed would outlive the test, and the one set below holds references to
        // that test's locals.
        base::internal::SetFileFaultHook(nullptr);
        fs::remove_all(dir_);
    }

    std::string path(std::string_view name) const { return dir_ + "/" + std::string(name); }
    // Follows symbolic links, so a link whose target is gone counts as absent.
    bool exists(std::string_view name) const { return fs::exists(path(name)); }
    std::string read(std::string_view name) const { return base::ReadFile(path(name)).value(); }
    // Names in the directory that begin with the prefix. They come in no particular order, so a
    // caller that compares the whole list has to sort it first.
    std::vector<std::string> leftovers(std::string_view prefix) const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_))
            if (e.path().filename().string().rfind(prefix, 0) == 0)
                out.push_back(e.path().filename().string());
        return out;
    }

    std::string dir_;
};

// A tree without its modification times: two seeded trees differ in them when the clock
// turns a second in between.
std::map<std::string, fsNode> timeless(std::map<std::string, fsNode> nodes) {
    for (auto& [path, node] : nodes) node.ModTime = 0;
    return nodes;
}

// A Chmod record carries its new permissions in a node that is otherwise empty.
fsNode permOnly(std::string perm) {
    fsNode n;
    n.Perm = std::move(perm);
    return n;
}

// The fixed owner, permissions and time let a test spell out the exact journal line this node
// produces.
fsNode file(std::string name, std::string content, uint64_t tid) {
    fsNode n;
    n.Name = std::move(name);
    n.Content = std::move(content);
    // Taken from the node, because `content` has been moved from by now.
    n.Size = static_cast<int64_t>(n.Content.size());
    n.Perm = "rw-r--r--";
    n.Owner = "root";
    n.ModTime = 1700000000;
    n.ModifyTid = tid;
    return n;
}

TEST_F(StateTest, JournalLinesAndReplay) {
    // An empty batch must not even create the file.
    EXPECT_THAT(appendUndoLog(dir_, {}), IsOk());
    EXPECT_FALSE(exists("undo.log"));

    // The length is given because the bytes contain a NUL, at which the plain constructor would
    // stop after one byte. 0xff is never valid UTF-8, so this content has to take the base64 form.
    const std::string binary("\xff\x00\xfe", 3);
    std::vector<undoRecord> records = {
        {5, undoOp::Write, "/tmp/old", file("old", "x", 5), ""},
        {6, undoOp::Mkdir, "/tmp/d", std::nullopt, ""},
        {7, undoOp::Write, "/tmp/a", file("a", "hi", 7), ""},
        {8, undoOp::Write, "/tmp/bin", file("bin", binary, 8), ""},
        {9, undoOp::Move, "/tmp/a", file("a", "hi", 9), "/tmp/b"},
        {10, undoOp::Move, "/etc/hostname", file("hostname", "zelko", 10), ""},  // no dst
        {11, undoOp::Chmod, "/nowhere", permOnly("rwx------"), ""},
        {12, undoOp::Chmod, "/tmp/b", permOnly("rwx------"), ""},
        {13, undoOp::Delete, "/etc/os-release", std::nullopt, ""},
    };
    ASSERT_THAT(appendUndoLog(dir_, records), IsOk());
    struct stat st {};
    ASSERT_EQ(::stat(path("undo.log").c_str(), &st), 0);
    // The journal contains file contents, so nobody but its owner may read it. The mask strips the
    // file type bits from st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string log = read("undo.log");
    // Write is code 1. The empty "dst", "content_b64", "link", "links" and "devtype" are left out
    // of the line, while is_dir is written even when false.
    EXPECT_THAT(log, StartsWith(R"({"t":5,"op":1,"p":"/tmp/old","n":{"name":"old","is_dir":false,)"
                                R"("content":"x","perm":"rw-r--r--","owner":"root","size":1,)"
                                R"("mtime":1700000000,"modify_tid":5}})"
                                "\n"));
    // With no node and no destination both keys vanish. The leading newline shows that the record
    // starts its own line, the trailing one that the last record is terminated too.
    EXPECT_THAT(log, HasSubstr("\n{\"t\":13,\"op\":3,\"p\":\"/etc/os-release\"}\n"));
    // The bytes ff 00 fe split into the 6-bit groups 63, 48, 3 and 62, which are '/', 'w', 'D' and
    // '+'.
    EXPECT_THAT(log, HasSubstr(R"("content_b64":"/wD+")"));

    auto host = NewFsHost();
    // The checkpoint is 6, so records 5 and 6 count as already contained in the state and are
    // skipped.
    auto applied = replayUndo(dir_, *host, 6);
    ASSERT_THAT(applied, IsOk());
    // Nine records less the two skipped. The Chmod of /nowhere is counted although it changes
    // nothing and must not create the path.
    EXPECT_EQ(applied.value(), 7);
    MemFS& root = host->root();
    EXPECT_FALSE(root.Stat("/tmp/old").ok());  // at the checkpoint: skipped
    EXPECT_EQ(root.ReadFile("/tmp/bin").value(), binary);
    // Written by record 7 and moved away by record 9, so the order of replay matters: record 12
    // then changes the permissions at the new path.
    EXPECT_FALSE(root.Stat("/tmp/a").ok());
    EXPECT_EQ(root.Stat("/tmp/b").value().Perm, "rwx------");
    EXPECT_EQ(root.ReadFile("/etc/hostname").value(), "zelko");
    EXPECT_FALSE(root.Stat("/nowhere").ok());
    EXPECT_FALSE(root.Stat("/etc/os-release").ok());
    // The tree takes over the newest replayed tid. Later changes must be numbered above it, since
    // replay skips records at or below a checkpoint.
    EXPECT_EQ(root.lastTid(), 13u);
    EXPECT_EQ(root.undo().size(), 0);  // replay pushes nothing
    EXPECT_TRUE(exists("undo.log"));
}

TEST_F(StateTest, TornTailIsCutBackSoLaterRecordsStayReadable) {
    ASSERT_THAT(appendUndoLog(dir_, {{1, undoOp::Write, "/tmp/a", file("a", "1", 1), ""},
                                     {2, undoOp::Write, "/tmp/b", file("b", "2", 2), ""}}),
                IsOk());
    const std::string whole = read("undo.log");
    // Length of the first line with its newline, so substr(0, firstLine) is exactly one complete
    // record.
    const size_t firstLine = whole.find('\n') + 1;
    // A crash in the middle of the second line.
    ASSERT_THAT(base::WriteFile(path("undo.log"), whole.substr(0, firstLine + 10), 0600), IsOk());

    auto host = NewFsHost();
    // Replay itself repairs the file: it applies the one whole record and cuts off the ten bytes
    // of the second.
    EXPECT_EQ(replayUndo(dir_, *host, 0).value(), 1);
    EXPECT_EQ(read("undo.log"), whole.substr(0, firstLine));
    EXPECT_TRUE(leftovers("undo.log.damaged").empty());

    // Without the cut this record would be glued to the ten-byte fragment, and the two would form
    // one unreadable line.
    ASSERT_THAT(appendUndoLog(dir_, {{3, undoOp::Write, "/tmp/c", file("c", "3", 3), ""}}), IsOk());
    auto again = NewFsHost();
    // Records 1 and 3; the torn record 2 is gone for good.
    EXPECT_EQ(replayUndo(dir_, *again, 0).value(), 2);
    EXPECT_EQ(again->root().ReadFile("/tmp/c").value(), "3");

    // A bad line with whole lines after it: the file is kept, and replay goes on past it.
    ASSERT_THAT(
        base::WriteFile(path("undo.log"),
                        whole.substr(0, firstLine) + "{bad\n" + whole.substr(firstLine), 0600),
        IsOk());
    auto third = NewFsHost();
    // Both good records are applied, the one before the bad line and the one after it. Unlike a
    // torn tail, damage in the middle leaves a copy of the file behind.
    EXPECT_EQ(replayUndo(dir_, *third, 0).value(), 2);
    EXPECT_EQ(leftovers("undo.log.damaged").size(), 1u);
}

// The record layout of state.json, for comparing the streamed file with the plain encoding.
struct savedState {
    int64_t Schema = 0;
    uint64_t CheckpointTid = 0;
    std::string MachineID;
    std::string Owner;
    std::map<std::string, fsNode> FS;
    std::map<std::string, persistUser> Users;
};
// The comparison is made on text, so the order of the keys and the choice of those dropped when
// empty must match what SaveState writes. "fs" and "users" appear even when empty.
ZELKO_JSON_FIELDS(savedState, (Schema, "schema", OmitEmpty),
                  (CheckpointTid, "checkpoint_tid", OmitEmpty),
                  (MachineID, "machine_id", OmitEmpty), (Owner, "owner", OmitEmpty), (FS, "fs"),
                  (Users, "users"))

TEST_F(StateTest, SaveWritesTheWholeStateAndEmptiesTheJournal) {
    auto host = NewFsHost();
    auto sessions = NewSessionMgr(TemplatePasswords{"rootpw", ""});
    ASSERT_THAT(host->root().WriteFile("/tmp/a", "hi", false), IsOk());
    // Puts the first change into undo.log, while the Mkdir below stays in the ring. The save then
    // has to account for changes in both places.
    ASSERT_THAT(FlushJournal(dir_, *host), IsOk());
    EXPECT_TRUE(exists("undo.log"));
    ASSERT_THAT(host->root().Mkdir("/tmp/d"), IsOk());
    sessions->SetMachineBinding("m-1", "");

    // Neither level exists yet, so the save has to create the directories.
    const std::string sub = dir_ + "/new/dir";
    ASSERT_THAT(SaveState(sub, *host, *sessions), IsOk());
    ASSERT_THAT(SaveState(dir_, *host, *sessions), IsOk());
    EXPECT_FALSE(exists("undo.log"));
    EXPECT_EQ(host->root().undo().size(), 0);
    EXPECT_TRUE(leftovers(".state-").empty());
    struct stat st {};
    ASSERT_EQ(::stat(path("state.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The checkpoint equals the last tid, which covers both changes above; a leftover journal
    // record with such a tid would be skipped on load.
    savedState want{1, host->root().lastTid(), "m-1", "", host->root().exportNodes(), {}};
    for (auto& [name, u] : sessions->ExportUsers())
        want.Users[name] = persistUser{u.Name, u.UID, u.GID, u.Home, u.Shell, u.Groups, u.PassHash};
    // Compared byte for byte, indentation included, so the streamed writer cannot drift from the
    // ordinary encoder.
    EXPECT_EQ(read("state.json"), base::json::MarshalIndent(want, "", "  ").value());
    EXPECT_EQ(base::ReadFile(sub + "/state.json").value(), read("state.json"));

    // Back again, over a host whose tree has moved on.
    auto restored = NewFsHost();
    auto sessions2 = NewSessionMgr(TemplatePasswords{"", ""});
    ASSERT_THAT(LoadState(dir_, restored.get(), *sessions2), IsOk());
    EXPECT_EQ(restored->root().exportNodes(), host->root().exportNodes());
    EXPECT_EQ(restored->root().lastTid(), host->root().lastTid());
    EXPECT_EQ(sessions2->MachineID(), "m-1");
    EXPECT_EQ(sessions2->ExportUsers(), sessions->ExportUsers());
}

TEST_F(StateTest, LoadVariants) {
    auto seededNodes = timeless(NewFsHost()->root().exportNodes());
    struct Case {
        const char* name;
        const char* state;  // nullptr: no state.json
        bool hostGiven;
        bool wantOk;
        // Whether the tree equals a freshly seeded one once the journal's /j is taken out.
        bool wantSeeded;
    };
    // A state without "fs" keeps the seeded tree, and a higher schema number is still accepted.
    // Without a host the users and machine ID load, but the tree and the journal are left alone.
    const Case cases[] = {
        {"no schema, no fs", R"({"checkpoint_tid":3,"users":null})", true, true, true},
        {"schema 2", R"({"schema":2,"fs":{"/":{"name":"/","is_dir":true}}})", true, true, false},
        {"no host", R"({"fs":{"/":{"name":"/","is_dir":true}},"machine_id":"m"})", false, true,
         true},
        {"no state file", nullptr, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path("state.json"));
        if (c.state) {
            ASSERT_THAT(base::WriteFile(path("state.json"), c.state, 0600), IsOk());
        }
        // A journal change on top of whatever the file restores.
        fs::remove(path("undo.log"));
        // Tid 5 lies above the checkpoint 3 of the first case and above the absent checkpoint of
        // the others, so it is replayed wherever a host is given.
        ASSERT_THAT(appendUndoLog(dir_, {{5, undoOp::Write, "/j", file("j", "journal", 5), ""}}),
                    IsOk());
        auto host = NewFsHost();
        auto sessions = NewSessionMgr(TemplatePasswords{"", ""});
        auto r = LoadState(dir_, c.hostGiven ? host.get() : nullptr, *sessions);
        EXPECT_EQ(r.ok(), c.wantOk);
        if (!c.wantOk) {
            // A missing state.json is reported as not found, which lets a caller tell it from a
            // damaged one. The journal is replayed in that case as well.
            EXPECT_TRUE(base::IsNotFound(r.error()));
        }
        auto nodes = timeless(host->root().exportNodes());
        // Erasing does two jobs: the count tells whether the record was replayed, and without /j
        // the rest can be compared with the seeded tree.
        const bool journalApplied = nodes.erase("/j") == 1;
        EXPECT_EQ(journalApplied, c.hostGiven);
        EXPECT_EQ(nodes == seededNodes, c.wantSeeded);
        if (c.hostGiven) {
            EXPECT_EQ(host->root().lastTid(), 5u);
        }
        EXPECT_EQ(sessions->MachineID(), std::string(c.name) == "no host" ? "m" : "");
    }
}

TEST_F(StateTest, SavedEmptyHashKeepsTheHeldOne) {
    ::setenv("ZELKO_ALLOW_INSECURE_DEFAULT_USERS", "1", 1);
    // The variable is set around this call alone, so managers made later in the process do not see
    // it.
    auto sessions = NewSessionMgr(TemplatePasswords{"rootpw", ""});
    ::unsetenv("ZELKO_ALLOW_INSECURE_DEFAULT_USERS");
    const std::string held = sessions->ExportUsers().at("root").PassHash;
    // With an empty hash here, the comparison after the load would prove nothing.
    ASSERT_FALSE(held.empty());
    ASSERT_THAT(base::WriteFile(path("state.json"),
                                R"({"users":{"root":{"name":"root","uid":0,"gid":0,)"
                                R"("home":"/root","shell":"/bin/sh","groups":null,"pass_hash":""},)"
                                R"("ann":{"name":"ann","uid":1000,"gid":1000,"pass_hash":"x"}}})",
                                0600),
                IsOk());
    // Loading merges by name: root keeps its held hash because the saved one is empty, and ann is
    // added.
    ASSERT_THAT(LoadState(dir_, nullptr, *sessions), IsOk());
    auto users = sessions->ExportUsers();
    EXPECT_EQ(users.at("root").PassHash, held);
    EXPECT_EQ(users.at("ann").PassHash, "x");
    EXPECT_EQ(users.count("user"), 1u);  // held, not in the file: stays
}

TEST_F(StateTest, UnreadableStateIsKeptAsideAndNeverOverwritten) {
    // Broken in two ways: the name is a number, and three braces are opened but two closed.
    ASSERT_THAT(base::WriteFile(path("state.json"), R"({"fs":{"/":{"name":1}})", 0600), IsOk());
    auto host = NewFsHost();
    auto sessions = NewSessionMgr(TemplatePasswords{"", ""});
    auto r = LoadState(dir_, host.get(), *sessions);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().Message(),
                HasSubstr("is unreadable, kept as " + path("state.json.unreadable-")));
    // The part of the name after the prefix is not fixed, so the file is found by listing.
    auto aside = leftovers("state.json.unreadable-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read(aside[0]), R"({"fs":{"/":{"name":1}})");
    EXPECT_FALSE(exists("state.json"));
    // A failed load must leave the host's tree as it was.
    EXPECT_EQ(timeless(host->root().exportNodes()), timeless(NewFsHost()->root().exportNodes()));

    // The save puts a new file at state.json, and the damaged bytes must survive it.
    ASSERT_THAT(SaveState(dir_, *host, *sessions), IsOk());
    EXPECT_EQ(read(aside[0]), R"({"fs":{"/":{"name":1}})");
}

TEST_F(StateTest, OnlyARegularStateFileIsRead) {
    // Each stands where state.json goes; none may stall or feed the load, and each is kept
    // aside, so the next save writes a regular file.
    struct Case {
        std::string name;
        std::function<void()> make;
        std::string aside;  // the error's cause
    };
    // Opening a FIFO for reading normally waits for a writer, and /dev/zero never reaches an end,
    // so the file type has to be settled before the load reads. The last case is a link, whose
    // target's type is what counts.
    const std::vector<Case> cases = {
        {"fifo", [&] { ASSERT_EQ(::mkfifo(path("state.json").c_str(), 0600), 0); },
         "not a regular file"},
        {"directory", [&] { fs::create_directory(path("state.json")); }, "not a regular file"},
        {"device", [&] { fs::create_symlink("/dev/zero", path("state.json")); },
         "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        auto host = NewFsHost();
        auto sessions = NewSessionMgr(TemplatePasswords{"", ""});
        auto r = LoadState(dir_, host.get(), *sessions);
        ASSERT_FALSE(r.ok());
        EXPECT_THAT(r.error().Message(), HasSubstr("is unreadable, kept as "));
        ASSERT_NE(r.error().Cause(), nullptr);
        EXPECT_THAT(r.error().Cause()->Message(), HasSubstr(c.aside));
        EXPECT_EQ(sessions->MachineID(), "");
        EXPECT_EQ(leftovers("state.json.unreadable-").size(), 1u);
        ASSERT_THAT(SaveState(dir_, *host, *sessions), IsOk());
        // symlink_status looks at the entry itself, so this also proves that the save replaced the
        // name and did not write through a link.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path("state.json"))));
        // The next case needs the name state.json free and must find exactly one file kept aside.
        // Links are removed without touching their targets.
        fs::remove_all(dir_);
        fs::create_directory(dir_);
    }
    // A symlink to a regular file is read as before.
    ASSERT_THAT(base::WriteFile(path("elsewhere"), R"({"machine_id":"m"})", 0600), IsOk());
    fs::create_symlink(path("elsewhere"), path("state.json"));
    auto host = NewFsHost();
    auto sessions = NewSessionMgr(TemplatePasswords{"", ""});
    EXPECT_THAT(LoadState(dir_, host.get(), *sessions), IsOk());
    EXPECT_EQ(sessions->MachineID(), "m");
    EXPECT_TRUE(leftovers("state.json.unreadable-").empty());
}

TEST_F(StateTest, LoadingRemovesTheTemporariesOfUnfinishedSaves) {
    // The first two have the form that is removed: ".state-", digits, ".tmp". The others each
    // break it once: no digits, a letter among them, something after ".tmp", no leading dot.
    for (const char* name : {".state-123.tmp", ".state-9.tmp", ".state-.tmp", ".state-12a.tmp",
                             ".state-1.tmp.keep", "state-1.tmp"})
        ASSERT_THAT(base::WriteFile(path(name), "partial", 0600), IsOk());
    const std::vector<std::string> kept = {".state-.tmp", ".state-1.tmp.keep", ".state-12a.tmp"};
    auto sessions = NewSessionMgr(TemplatePasswords{"", ""});
    // A login process loads without the file host while the saver may be mid-save: it
    // removes nothing.
    (void)LoadState(dir_, nullptr, *sessions);
    // Five of the six, as "state-1.tmp" lacks the dot.
    EXPECT_EQ(leftovers(".state-").size(), 5u);

    // There is still no state.json, so this load has nothing to restore, yet the cleanup must run.
    auto host = NewFsHost();
    (void)LoadState(dir_, host.get(), *sessions);
    auto left = leftovers(".state-");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, kept);
    EXPECT_TRUE(exists("state-1.tmp"));
}

TEST_F(StateTest, DamagedStateFilesAreRefusedWhole) {
    // Besides cut-off text this covers text after a complete object, a comma before a closing
    // brace, a member of the wrong type, a negative number for an unsigned field, a missing comma
    // and an array at the top.
    const char* damaged[] = {
        "",
        "{",
        R"({"fs":{"/":{"name":"/","is_dir":true})",
        R"({"fs":{"/":{"name":"/"}}} trailing)",
        R"({"fs":[1]})",
        R"({"fs":{"/":{"name":"/"},}})",
        R"({"fs":{"/x":{"content":"unterminated}}})",
        R"({"fs":{"/x":{"content":"an escaped quote ends nothing\"}}})",
        R"({"users":{"root":5}})",
        R"({"checkpoint_tid":-1})",
        R"({"schema":1 "fs":{}})",
        "[]",
    };
    for (const char* text : damaged) {
        SCOPED_TRACE(text);
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        ASSERT_THAT(base::WriteFile(path("state.json"), text, 0600), IsOk());
        auto host = NewFsHost();
        auto sessions = NewSessionMgr(TemplatePasswords{"", ""});
        auto r = LoadState(dir_, host.get(), *sessions);
        ASSERT_FALSE(r.ok());
        EXPECT_THAT(r.error().Message(), HasSubstr("is unreadable, kept as"));
        // Some of these texts hold a good node before the damage, such as the one followed by
        // "trailing". The tree must still be the seeded one, so nothing may be installed until the
        // whole file has been accepted.
        EXPECT_EQ(timeless(host->root().exportNodes()),
                  timeless(NewFsHost()->root().exportNodes()));
        EXPECT_EQ(leftovers("state.json.unreadable-").size(), 1u);
    }
    // Any member order, duplicate paths (the last wins), unknown members and nulls load.
    ASSERT_THAT(base::WriteFile(path("state.json"),
                                R"( {"extra":[{"a":"}"}],"fs":{"/b":{"name":"b","content":"1"},)"
                                R"("/":{"name":"/","is_dir":true},"/b":{"name":"b","content":"2"},)"
                                R"("/n":null},"schema":1} )",
                                0600),
                IsOk());
    auto host = NewFsHost();
    auto sessions = NewSessionMgr(TemplatePasswords{"", ""});
    // The brace inside the string of "extra" must not end that object while the unknown member is
    // being skipped.
    ASSERT_THAT(LoadState(dir_, host.get(), *sessions), IsOk());
    // "/" and "/b": the duplicate path collapses into one node and the null "/n" creates none.
    EXPECT_EQ(host->root().exportNodes().size(), 2u);
    EXPECT_EQ(host->root().ReadFile("/b").value(), "2");
}

// Backslash runs of every parity before a quote, in contents, names and paths: only an
// unescaped quote ends a string, so each file comes back byte for byte.
TEST_F(StateTest, EscapedQuotesAndBackslashRunsLoadExactly) {
    const std::vector<std::string> contents = {
        "\"",     "\\",       "\\\"",         "\\\\\"",   "a\\",        "\\\\",
        "\"\"\"", "x\\\"y\\", "}\",\"z\":\"", "\\\\\\\"", "tail\\\\\\", "",
    };
    auto host = NewFsHost();
    auto sessions = NewSessionMgr(TemplatePasswords{"", ""});
    for (size_t i = 0; i < contents.size(); ++i) {
        // The path itself holds a backslash and a quote, so the map keys and node names go through
        // the same escaping as the contents.
        const std::string p = "/tmp/q\\\"" + std::to_string(i);
        ASSERT_THAT(host->root().WriteFile(p, contents[i], false), IsOk());
    }
    ASSERT_THAT(SaveState(dir_, *host, *sessions), IsOk());
    auto restored = NewFsHost();
    auto sessions2 = NewSessionMgr(TemplatePasswords{"", ""});
    ASSERT_THAT(LoadState(dir_, restored.get(), *sessions2), IsOk());
    for (size_t i = 0; i < contents.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string p = "/tmp/q\\\"" + std::to_string(i);
        EXPECT_EQ(restored->root().ReadFile(p).value(), contents[i]);
    }
    EXPECT_EQ(restored->root().exportNodes(), host->root().exportNodes());
}

TEST_F(StateTest, FaultsLoseNothingAlreadyDurable) {
    struct Case {
        const char* name;
        base::FileStep step;
        const char* file;  // the name the failing step touches
        bool duringSave;
    };
    // A save touches undo.log too, so it can fail there before state.json is replaced. The steps
    // on the state are matched by its final name, although a save may leave ".state-" temporaries.
    const Case cases[] = {
        {"append write", base::FileStep::Write, "undo.log", false},
        {"append sync", base::FileStep::Sync, "undo.log", false},
        {"save: journal sync", base::FileStep::Sync, "undo.log", true},
        {"save: state write", base::FileStep::Write, "state.json", true},
        {"save: state sync", base::FileStep::Sync, "state.json", true},
        {"save: rename", base::FileStep::Rename, "state.json", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        auto host = NewFsHost();
        auto sessions = NewSessionMgr(TemplatePasswords{"", ""});
        ASSERT_THAT(host->root().WriteFile("/tmp/saved", "1", false), IsOk());
        ASSERT_THAT(SaveState(dir_, *host, *sessions), IsOk());
        const std::string before = read("state.json");
        // This change is so far only in the ring, and a failed step must not lose it.
        ASSERT_THAT(host->root().WriteFile("/tmp/pending", "2", false), IsOk());

        const std::string target = path(c.file);
        base::internal::SetFileFaultHook([&](base::FileStep step, std::string_view p) {
            // A nonzero return makes the step fail with that errno; 0 lets it go ahead.
            return step == c.step && p == target ? EIO : 0;
        });
        auto r = c.duringSave ? SaveState(dir_, *host, *sessions) : FlushJournal(dir_, *host);
        // Removed before the checks, since the flush below has to succeed.
        base::internal::SetFileFaultHook(nullptr);
        ASSERT_FALSE(r.ok());
        EXPECT_THAT(r.error().Message(), HasSubstr("input/output error"));
        // The old state stays byte for byte until the rename, which is why even a failure of the
        // rename itself leaves it whole.
        EXPECT_EQ(read("state.json"), before);
        EXPECT_TRUE(leftovers(".state-").empty());
        EXPECT_EQ(host->root().undo().size(), 1);  // still held for the next try

        // The next flush writes it; a restart then has everything acknowledged.
        ASSERT_THAT(FlushJournal(dir_, *host), IsOk());
        EXPECT_EQ(host->root().undo().size(), 0);
        auto restarted = NewFsHost();
        ASSERT_THAT(LoadState(dir_, restarted.get(), *sessions), IsOk());
        // This one comes back from the journal, /tmp/saved from state.json.
        EXPECT_EQ(restarted->root().ReadFile("/tmp/pending").value(), "2");
        EXPECT_EQ(restarted->root().ReadFile("/tmp/saved").value(), "1");
    }
}

TEST_F(StateTest, FlushNeedsASaveOnceTheJournalIsIncomplete) {
    auto host = NewFsHost();
    auto sessions = NewSessionMgr(TemplatePasswords{"", ""});
    EXPECT_THAT(FlushJournal("", *host), IsOk());

    // One write more than there are slots: 4097 records for 4096 places, so the oldest is
    // overwritten and lost() becomes 1.
    for (int i = 0; i <= undoFIFO::kSlots; ++i)
        ASSERT_THAT(host->root().WriteFile("/tmp/f", std::to_string(i), false), IsOk());
    // The journal would have a gap, so the flush refuses instead of writing a history that cannot
    // be replayed.
    auto r = FlushJournal(dir_, *host);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().Is(ErrJournalIncomplete));

    // Declared outside the block because the flusher's callback refers to it and must not outlive
    // it.
    std::vector<std::string> reports;
    {
        JournalFlusher flusher(dir_, *host, *sessions,
                               [&](const base::Error& e) { reports.push_back(e.Message()); });
        // Where FlushJournal alone gave an error, the flusher falls back to a whole save. That
        // clears lost() and is not reported as an error.
        flusher.Flush();
        EXPECT_TRUE(reports.empty());
        EXPECT_TRUE(exists("state.json"));
        EXPECT_FALSE(exists("undo.log"));
        EXPECT_EQ(host->root().undo().lost(), 0u);

        // While it lives, a full ring is flushed before anything is overwritten.
        for (int i = 0; i < 2 * undoFIFO::kSlots; ++i)
            ASSERT_THAT(host->root().WriteFile("/tmp/g", std::to_string(i), false), IsOk());
        EXPECT_EQ(host->root().undo().lost(), 0u);
        auto restarted = NewFsHost();
        ASSERT_THAT(LoadState(dir_, restarted.get(), *sessions), IsOk());
        // The loop makes 8192 writes, exactly two full rings, and calls no Flush. The last value,
        // 8191, fills the ring for the second time and must already be on disk.
        EXPECT_EQ(restarted->root().ReadFile("/tmp/g").value(),
                  std::to_string(2 * undoFIFO::kSlots - 1));
    }
    // Gone, it is no longer called: the ring overwrites again.
    for (int i = 0; i < 2 * undoFIFO::kSlots; ++i)
        ASSERT_THAT(host->root().WriteFile("/tmp/h", std::to_string(i), false), IsOk());
    // With nobody emptying the ring, 8192 writes into 4096 slots overwrite at least 4096 records.
    EXPECT_GT(host->root().undo().lost(), 0u);
    EXPECT_TRUE(reports.empty());
}

TEST_F(StateTest, FlusherSavesAnImportAtOnce) {
    auto host = NewFsHost();
    auto sessions = NewSessionMgr(TemplatePasswords{"", ""});
    std::vector<std::string> reports;
    // Must exist before the import is handled, as it is what saves the state during that call.
    JournalFlusher flusher(dir_, *host, *sessions,
                           [&](const base::Error& e) { reports.push_back(e.Message()); });
    Msg import;
    import.Ordinal = ops::fshost::kImport;
    import.Data = base::json::RawJSON(R"({"/":{"name":"/","is_dir":true,"perm":"rwxr-xr-x"},)"
                                      R"("/x":{"name":"x","content":"one"}})");
    ASSERT_EQ(host->Handle(std::move(import)).Err, "");

    // The journal cannot replay an import: the state was saved instead.
    EXPECT_TRUE(reports.empty());
    // A replaced tree is counted as one lost change through markIncomplete; the save takes that
    // count off again.
    EXPECT_EQ(host->root().undo().lost(), 0u);
    auto restarted = NewFsHost();
    ASSERT_THAT(LoadState(dir_, restarted.get(), *sessions), IsOk());
    EXPECT_EQ(restarted->root().ReadFile("/x").value(), "one");
    // A fresh host is seeded with /etc. Its absence shows that the loaded tree replaces the seeded
    // one and is not merged into it.
    EXPECT_FALSE(restarted->root().Stat("/etc").ok());
}

TEST_F(StateTest, ChangesMadeWhileSavingReachTheDisk) {
    auto host = NewFsHost();
    auto sessions = NewSessionMgr(TemplatePasswords{"", ""});
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // Each of the 300 files is written ten times: /tmp/f0 gets 0, 300 and so on up to 2700.
        // The 3000 records fit into the ring's 4096 slots, so a flush cannot fail for an
        // incomplete journal however slowly the other thread runs.
        for (int i = 0; i < 3000; ++i)
            ASSERT_THAT(host->root().WriteFile("/tmp/f" + std::to_string(i % 300),
                                               std::to_string(i), false),
                        IsOk());
        done = true;
    });
    int saves = 0;
    while (!done.load()) {
        // Even rounds flush and odd rounds save, so both ways of emptying the ring run against the
        // writer. A record pushed between copying the ring and dropping the copied part must stay
        // in it.
        ASSERT_THAT(saves % 2 ? SaveState(dir_, *host, *sessions) : FlushJournal(dir_, *host),
                    IsOk());
        ++saves;
    }
    writer.join();
    // Picks up writes made after the loop's last round; it has to follow the join, or more could
    // still arrive.
    ASSERT_THAT(FlushJournal(dir_, *host), IsOk());
    auto restarted = NewFsHost();
    ASSERT_THAT(LoadState(dir_, restarted.get(), *sessions), IsOk());
    EXPECT_EQ(restarted->root().exportNodes(), host->root().exportNodes());
    // At least two rounds ran, hence one flush and one save.
    EXPECT_GT(saves, 1);
}

TEST(UndoFIFOTest, ConsumeKeepsWhatCameAfterTheBatch) {
    undoFIFO ring;
    ring.push(1, undoOp::Write, "/a", std::nullopt, "");
    ring.push(2, undoOp::Write, "/b", std::nullopt, "");
    // The batch holds records 1 and 2 and its end position is 2, the number pushed so far.
    auto batch = ring.drainBatch();
    ASSERT_EQ(batch.records.size(), 2u);
    ring.push(3, undoOp::Write, "/c", std::nullopt, "");
    // Three records are pushed and three held, so the oldest position is 0 and min(2 - 0, 3) = 2
    // are dropped, leaving record 3.
    ring.consume(batch);
    auto left = ring.drain();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].Tid, 3u);
    ring.consume(batch);  // twice: nothing more goes
    EXPECT_EQ(ring.size(), 1);

    // A batch overtaken by a wrap-around drops only what is still held of it.
    auto small = ring.drainBatch();
    for (int i = 0; i < undoFIFO::kSlots + 10; ++i)
        ring.push(100 + i, undoOp::Write, "/x", std::nullopt, "");
    // One record was held, so 4095 of the 4106 pushes fill the ring and the remaining 11
    // overwrite.
    EXPECT_EQ(ring.lost(), 11u);
    // Now 4109 are pushed and 4096 held, so the oldest position is 13. The batch ended at 3, so
    // nothing is dropped, and as it was taken with a lost count of 0, the 11 remain.
    ring.consume(small);
    EXPECT_EQ(ring.size(), undoFIFO::kSlots);
    auto big = ring.drainBatch();
    ring.consume(big);
    EXPECT_EQ(ring.size(), 0);
    // This batch was taken when lost() was 11, so consuming it takes off exactly those.
    EXPECT_EQ(ring.lost(), 0u);
}

}  // namespace
}  // namespace zelko::svc
