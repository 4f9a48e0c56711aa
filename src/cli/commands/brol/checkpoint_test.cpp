/*
 * The tests run the capture, restore, listing and review of files an agent changes, and compare
 * the exact terminal text, the files left behind and the notes kept for the model. A test moves to
 * a new request with request(), changes a file as the agent with agentWrites(), which captures
 * before it writes, and changes one behind the agent's back with put(), which captures nothing.
 * The commands share the session s_, so checkpoints left by one step are the input of the next.
 * File calls pass through a scripted host that can refuse a chosen operation, and review questions
 * are answered from a scripted list.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "cli/commands/brol/internal/brol.h"
#include "cli/shell/shell_testing.h"
#include "core/svc/fshost/fshost.h"
#include "core/svc/fshost/ops.h"

namespace zelko::commands::brol {
namespace {

namespace fsops = svc::ops::fshost;

// The file host behind a shell whose answers a test can replace: a refusal with a given text
// for one operation on one path (an empty path: every path).
class scriptedFiles final : public svc::Service {
  public:
    // Finds the path a request is about, answers with the scripted refusal if there is one, and
    // otherwise hands the request unchanged to the real file host.
    svc::Msg Handle(svc::Msg request) override {
        std::string path;
        // The two write operations carry a writeArg; the others are decoded as a bare JSON string.
        // A request that fits neither keeps an empty path and can only match a refusal meant for
        // every path.
        if (request.Ordinal == fsops::kWriteFile || request.Ordinal == fsops::kWriteBinary) {
            svc::writeArg arg;
            if (base::json::Unmarshal(request.Data.str(), arg).ok()) path = arg.path;
        } else {
            if (!base::json::Unmarshal(request.Data.str(), path).ok()) path.clear();
        }
        // The exact path is tried before the empty one, so a refusal for one file wins over a
        // refusal for all of them.
        for (const auto& key : {std::make_pair(request.Ordinal, path),
                                std::make_pair(request.Ordinal, std::string())}) {
            if (auto it = refusals.find(key); it != refusals.end()) {
                calls.push_back(request.Ordinal);
                return svc::errorReply(it->second);
            }
        }
        // The ordinal is read here because the next line moves the request away.
        calls.push_back(request.Ordinal);
        return inner_->Handle(std::move(request));
    }
    std::string Name() const override { return "fshost"; }

    // Keyed by operation and path, with the error text as the value. An entry stays in force until
    // a test clears it, also for the reads the test itself makes through bytes().
    std::map<std::pair<uint32_t, std::string>, std::string> refusals;
    std::vector<uint32_t> calls;

  private:
    // Answers whatever is not refused, so files written in a test are kept and can be read back.
    std::unique_ptr<svc::FsHost> inner_ = svc::NewFsHost();
};

// A shell, its agent session, and the file host in front of the shell's file service.
class checkpointTest : public ::testing::Test {
  protected:
    // The scripted host is registered before any test body runs, so a refusal added later takes
    // effect on the next file call.
    checkpointTest() : files_(std::make_shared<scriptedFiles>()) {
        fx_.host().Register(files_);
        // Tests that never call request() file their captures under #1 "first task", which is why
        // their listings show that row and they restore with restore(1).
        s_.request = 1;
        s_.task = "first task";
    }

    // Each call makes a new Env over the same shell and session, so what one command changes in s_
    // is seen by the next.
    Env env() { return Env{fx_.shell(), s_}; }
    CommandContext& sh() { return fx_.shell(); }

    // Sets up a file, or edits it as a user would, without a snapshot. A failed ASSERT_TRUE leaves
    // this helper only; the test that called it goes on.
    void put(const std::string& path, const std::string& text) {
        ASSERT_TRUE(sh().fs().WriteBinary(path, text).ok()) << path;
    }
    // A file's bytes, or "<missing>".
    std::string bytes(const std::string& path) {
        // Any failed read gives "<missing>", a refused one too, so refusals of binary reads must
        // be cleared before this is used.
        auto r = sh().fs().ReadBinary(path);
        return r.ok() ? r.value() : "<missing>";
    }
    void request(int64_t n, std::string task) {
        s_.request = n;
        s_.task = std::move(task);
    }
    // What a tool does: the snapshot, then the write.
    void agentWrites(const std::string& path, const std::string& text) {
        // The snapshot has to come first: taken after the write, it would record the agent's text
        // as the original.
        brolSnapshot(env(), path);
        ASSERT_TRUE(agentWriteFile(sh(), path, text).ok()) << path;
    }
    template <typename F>
    std::string shown(F&& f) {
        return fx_.shell().captureOutput(std::forward<F>(f));
    }
    std::string list() {
        return shown([&] { brolListCheckpoints(env()); });
    }
    std::string restore(int64_t n) {
        return shown([&] { brolRestore(env(), n); });
    }

    shell::ShellFixture fx_;
    std::shared_ptr<scriptedFiles> files_;
    brolSession s_;
};

// Answers a review's questions from a script, then reports the end of input.
class scriptedLines final : public lineSource {
  public:
    explicit scriptedLines(std::vector<std::string> answers) : answers_(std::move(answers)) {}
    lineResult next() override {
        // Counts questions, not answers: the call that finds the script used up is counted too.
        asked++;
        // A default lineResult stands for the end of input; a real line, even an empty one, comes
        // with true.
        if (at_ == answers_.size()) return {};
        return {answers_[at_++], true};
    }
    int asked = 0;

  private:
    std::vector<std::string> answers_;
    size_t at_ = 0;
};

// Expected output is built with these sequences, so a changed colour fails a test just as changed
// words do.
const std::string dim = "\033[2m", red = "\033[31m", green = "\033[32m", cyan = "\033[36m",
                  yellow = "\033[33m", off = "\033[0m";

// Within one request a path is captured once: the second write to /tmp/a.txt does not replace "a0"
// with "a1". The next request opens its own checkpoint, which starts from "a2".
TEST_F(checkpointTest, TheFirstCaptureOfARequestWins) {
    put("/tmp/a.txt", "a0\n");
    agentWrites("/tmp/a.txt", "a1\n");
    agentWrites("/tmp/a.txt", "a2\n");
    agentWrites("/tmp/new.txt", "n1\n");
    request(2, "second");
    agentWrites("/tmp/a.txt", "a3\n");

    ASSERT_EQ(s_.checkpoints.size(), 2u);
    const checkpoint& first = s_.checkpoints[0];
    EXPECT_EQ(first.request, 1);
    EXPECT_EQ(first.task, "first task");
    // Paths stand in the order of their first capture, and /tmp/a.txt appears once despite two
    // writes.
    EXPECT_EQ(first.order, (std::vector<std::string>{"/tmp/a.txt", "/tmp/new.txt"}));
    EXPECT_EQ(first.orig.at("/tmp/a.txt"), std::optional<std::string>("a0\n"));
    // No value means the file did not exist, provided the path is not in unreadable as well; a
    // failed read leaves no value either.
    EXPECT_EQ(first.orig.at("/tmp/new.txt"), std::nullopt);
    EXPECT_TRUE(first.unreadable.empty());
    EXPECT_EQ(s_.checkpoints[1].orig.at("/tmp/a.txt"), std::optional<std::string>("a2\n"));
    // A request that changes nothing leaves no checkpoint.
    request(3, "only reads");
    EXPECT_EQ(s_.checkpoints.size(), 2u);
}

// A restore takes every checkpoint numbered at or above the given one, puts each file back to its
// earliest copy among them, and drops those checkpoints. The number need not belong to a
// checkpoint: 4 reaches request 5 here.
TEST_F(checkpointTest, RestorePutsFilesBackAsBeforeTheEarliestChosenRequest) {
    put("/tmp/f.txt", "v0\n");
    put("/tmp/other.txt", "o0\n");
    request(3, "three");
    agentWrites("/tmp/f.txt", "v3\n");
    agentWrites("/tmp/made.txt", "made\n");
    request(5, "five");
    agentWrites("/tmp/f.txt", "v5\n");
    agentWrites("/tmp/other.txt", "o5\n");

    // Nothing at or after #7: nothing changes.
    EXPECT_EQ(restore(7), "  no checkpoint at or after #7\n");
    EXPECT_EQ(s_.checkpoints.size(), 2u);

    // #4 chooses request 5 alone.
    EXPECT_EQ(restore(4),
              green + "  restored to before #4: /tmp/f.txt, /tmp/other.txt" + off + "\n");
    // Request 3 was not chosen, so the file goes back to what request 5 found, "v3", and not to
    // "v0".
    EXPECT_EQ(bytes("/tmp/f.txt"), "v3\n");
    EXPECT_EQ(bytes("/tmp/other.txt"), "o0\n");
    ASSERT_EQ(s_.checkpoints.size(), 1u);
    EXPECT_EQ(s_.checkpoints[0].request, 3);

    // The created file is deleted; 0 is the newest checkpoint.
    EXPECT_EQ(restore(0),
              green + "  restored to before #3: /tmp/f.txt, /tmp/made.txt" + off + "\n");
    EXPECT_EQ(bytes("/tmp/f.txt"), "v0\n");
    EXPECT_EQ(bytes("/tmp/made.txt"), "<missing>");
    EXPECT_TRUE(s_.checkpoints.empty());
    // Each restore leaves one note. It gives the number the user asked for, #4, though the
    // checkpoint was #5; for 0 it gives the number of the checkpoint found, #3.
    EXPECT_EQ(s_.notes, (std::vector<std::string>{
                            "[Note: the user restored these files to how they were before request "
                            "#4; your later changes to them are gone: /tmp/f.txt, /tmp/other.txt]",
                            "[Note: the user restored these files to how they were before request "
                            "#3; your later changes to them are gone: /tmp/f.txt, /tmp/made.txt]",
                        }));
    // With no checkpoints left, 0 gets its own message instead of the "no checkpoint at or after"
    // one.
    EXPECT_EQ(restore(0), dim + "  nothing to restore" + off + "\n");
}

// The path is in both checkpoints: absent before request 3, "v3" before request 5. The earlier one
// decides, so the restore wants the file gone; that it is gone already counts as success.
TEST_F(checkpointTest, ACreatedFileAlreadyGoneIsStillRestored) {
    request(3, "three");
    agentWrites("/tmp/f.txt", "v3\n");
    request(5, "five");
    agentWrites("/tmp/f.txt", "v5\n");
    ASSERT_TRUE(sh().fs().Remove("/tmp/f.txt").ok());
    EXPECT_EQ(restore(3), green + "  restored to before #3: /tmp/f.txt" + off + "\n");
    EXPECT_EQ(bytes("/tmp/f.txt"), "<missing>");
}

TEST_F(checkpointTest, AReadThatFailsForAnotherReasonIsNotTakenAsAbsence) {
    put("/tmp/secret.txt", "kept\n");
    // Only the text read is refused. The agent's write still goes through, so the file changes
    // while no copy of "kept" exists.
    files_->refusals[{fsops::kReadFile, "/tmp/secret.txt"}] = "permission denied: /tmp/secret.txt";
    agentWrites("/tmp/secret.txt", "agent's\n");
    put("/tmp/plain.txt", "p0\n");
    agentWrites("/tmp/plain.txt", "p1\n");

    const checkpoint& cp = s_.checkpoints.at(0);
    EXPECT_EQ(cp.unreadable.at("/tmp/secret.txt"), "permission denied: /tmp/secret.txt");
    EXPECT_EQ(list(),
              "  #1   \"first task\"                                         "
              "/tmp/secret.txt (not recorded: unreadable), /tmp/plain.txt\n");

    // The review cannot show what it was, and does not ask.
    scriptedLines answers({"n"});
    // The single "n" must reach /tmp/plain.txt. If the unreadable file used it up, the question
    // about /tmp/plain.txt would meet the end of input and its change would stay.
    EXPECT_EQ(shown([&] { brolReview(env(), answers); }),
              "\n" + cyan + "── /tmp/secret.txt" + off + "\n" + dim +
                  "  (not recorded: it could not be read before the change: permission denied: "
                  "/tmp/secret.txt)" +
                  off + "\n" + "\n" + cyan + "── /tmp/plain.txt" + off + "\n" + "  " + cyan +
                  "@@ -1,1 +1,1 @@" + off + "\n  " + red + "-p0" + off + "\n  " + green + "+p1" +
                  off + "\n  keep this change? [Y/n] " + dim + "  rejected — file put back" + off +
                  "\n");

    // The restore leaves the file that may have existed where it is, and says why.
    files_->refusals.clear();
    // The file can be read again by now, so it is the failure recorded at capture that holds the
    // restore back. /tmp/plain.txt is not named because its rejection in review took it out of the
    // checkpoint, and the restored line is printed even with no names on it.
    EXPECT_EQ(restore(1), green + "  restored to before #1: " + off + "\n" + red +
                              "  could not restore /tmp/secret.txt: it could not be read before "
                              "the change (permission denied: /tmp/secret.txt), so it is left as "
                              "it is" +
                              off + "\n");
    EXPECT_EQ(bytes("/tmp/secret.txt"), "agent's\n");
    EXPECT_EQ(bytes("/tmp/plain.txt"), "p0\n");
    // The one note comes from the review; the restore put nothing back and adds none.
    EXPECT_EQ(s_.notes, (std::vector<std::string>{
                            "[Note: in review the user rejected your changes to these files, "
                            "which are back as they were: /tmp/plain.txt]"}));
}

TEST_F(checkpointTest, ADirectoryIsNeverRemoved) {
    // write_file on a directory: the read fails ("is a directory"), so the path is recorded
    // as unreadable and the restore keeps the directory and its contents.
    ASSERT_TRUE(sh().fs().Mkdir("/tmp/dir").ok());
    put("/tmp/dir/inside.txt", "in\n");
    // The snapshot is called directly because agentWrites() expects its write to succeed, and this
    // one is refused.
    brolSnapshot(env(), "/tmp/dir");
    EXPECT_FALSE(agentWriteFile(sh(), "/tmp/dir", "x").ok());
    // Taken alone, this missing value would mean "did not exist" and the restore would try a
    // delete; the entry in unreadable is what prevents that.
    EXPECT_EQ(s_.checkpoints.at(0).orig.at("/tmp/dir"), std::nullopt);

    // A path that did not exist and is a directory now: the put-back refuses too.
    agentWrites("/tmp/later", "x\n");
    ASSERT_TRUE(sh().fs().Remove("/tmp/later").ok());
    ASSERT_TRUE(sh().fs().Mkdir("/tmp/later").ok());

    // Files that failed while being put back are reported first and the unreadable ones after
    // them, so /tmp/later comes before /tmp/dir although it was captured second.
    EXPECT_EQ(restore(1), green + "  restored to before #1: " + off + "\n" + red +
                              "  could not restore /tmp/later: /tmp/later is a directory now and "
                              "was not there before; it is left in place" +
                              off + "\n" + red +
                              "  could not restore /tmp/dir: it could not be read before the "
                              "change (is a directory: /tmp/dir), so it is left as it is" +
                              off + "\n");
    EXPECT_EQ(bytes("/tmp/dir/inside.txt"), "in\n");
    EXPECT_TRUE(sh().fs().Stat("/tmp/later").value().IsDir);
    // Nothing was restored, so the model is told nothing; the checkpoint is gone all the same.
    EXPECT_TRUE(s_.notes.empty());
    EXPECT_TRUE(s_.checkpoints.empty());
}

// One refused delete does not keep the other file from being restored; the failure gets its own
// line after the list of restored files.
TEST_F(checkpointTest, PutBackFailuresAreReportedAndDoNotStopTheWalk) {
    agentWrites("/tmp/a.txt", "a\n");
    agentWrites("/tmp/b.txt", "b\n");
    files_->refusals[{fsops::kRemove, "/tmp/b.txt"}] = "permission denied: /tmp/b.txt";
    EXPECT_EQ(restore(1), green + "  restored to before #1: /tmp/a.txt" + off + "\n" + red +
                              "  could not restore /tmp/b.txt: permission denied: /tmp/b.txt" +
                              off + "\n");
    EXPECT_EQ(bytes("/tmp/a.txt"), "<missing>");
    EXPECT_EQ(bytes("/tmp/b.txt"), "b\n");
    // The checkpoint is dropped although /tmp/b.txt failed, so a second restore would not try that
    // file again.
    EXPECT_TRUE(s_.checkpoints.empty());

    // A delete answered "not found" or "no such" is done already.
    for (const std::string answer : {"not found: /tmp/c.txt", "no such file: /tmp/c.txt"}) {
        files_->refusals[{fsops::kRemove, "/tmp/c.txt"}] = answer;
        // Putting back "no value" means deleting, so a file that is not there is already in the
        // wanted state.
        EXPECT_TRUE(brolPutBack(env(), "/tmp/c.txt", std::nullopt).ok()) << answer;
    }
}

TEST_F(checkpointTest, BytesThatAreNotUtf8AreKeptExactly) {
    // The length is given because the literal holds a zero byte: built from the pointer alone, the
    // string would end after 10 bytes and lose the zero and "tail".
    const std::string binary("\x89PNG\r\n\x1a\n\xff\xfe\x00tail", 15);
    put("/tmp/img.bin", binary);
    agentWrites("/tmp/img.bin", "text now\n");
    const checkpoint& cp = s_.checkpoints.at(0);
    EXPECT_EQ(cp.orig.at("/tmp/img.bin"), std::optional<std::string>(binary));
    EXPECT_TRUE(cp.lossy.empty());

    // The same bytes again count as unchanged in review.
    put("/tmp/img.bin", binary);
    // An empty script together with asked == 0 shows that no question was put, not merely that
    // none was answered.
    scriptedLines none({});
    EXPECT_EQ(
        shown([&] { brolReview(env(), none); }),
        "\n" + cyan + "── /tmp/img.bin" + off + "\n" + dim + "  (unchanged now)" + off + "\n");
    EXPECT_EQ(none.asked, 0);

    // Writes the agent's text again, so that the restore has a change to undo.
    put("/tmp/img.bin", "text now\n");
    EXPECT_EQ(restore(1), green + "  restored to before #1: /tmp/img.bin" + off + "\n");
    EXPECT_EQ(bytes("/tmp/img.bin"), binary);
}

TEST_F(checkpointTest, ACopyKeptOnlyAsTextIsMarkedLossy) {
    // A file host that cannot hand out bytes: the text, with U+FFFD for the bad bytes, is all
    // there is.
    put("/tmp/latin1.txt", "caf\xe9\n");
    // The empty path refuses binary reads of every file, which leaves the text read as the only
    // source for the copy.
    files_->refusals[{fsops::kReadBinary, ""}] = "unknown fs operation";
    agentWrites("/tmp/latin1.txt", "cafe\n");
    const checkpoint& cp = s_.checkpoints.at(0);
    // The single byte E9 is not valid UTF-8 and became the three bytes EF BF BD, so the copy is
    // two bytes longer than the file was.
    EXPECT_EQ(cp.orig.at("/tmp/latin1.txt"), std::optional<std::string>("caf\xEF\xBF\xBD\n"));
    EXPECT_EQ(cp.lossy, (std::set<std::string>{"/tmp/latin1.txt"}));
    EXPECT_EQ(list(),
              "  #1   \"first task\"                                         "
              "/tmp/latin1.txt (lossy copy)\n");

    // The review shows the change and says the copy from before is not exact.
    scriptedLines keep({""});
    EXPECT_NE(shown([&] { brolReview(env(), keep); })
                  .find(yellow +
                        "  the copy from before is lossy: bytes that were not UTF-8 are U+FFFD in "
                        "it" +
                        off + "\n  keep this change? [Y/n] "),
              std::string::npos);

    // A lossy copy is still put back, since it is the only one, and a warning follows the list of
    // restored files.
    EXPECT_EQ(restore(1), green + "  restored to before #1: /tmp/latin1.txt" + off + "\n" + yellow +
                              "  /tmp/latin1.txt was put back from a lossy copy: bytes that were "
                              "not UTF-8 are now U+FFFD" +
                              off + "\n");
    // bytes() reads through the refused operation and would give "<missing>" while the refusal
    // stands.
    files_->refusals.clear();
    EXPECT_EQ(bytes("/tmp/latin1.txt"), "caf\xEF\xBF\xBD\n");
}

TEST_F(checkpointTest, Listing) {
    EXPECT_EQ(list(),
              dim + "  no checkpoints — the agent has not changed any file yet" + off + "\n");
    request(3, "fix \"the\" path\\name\n");
    agentWrites("/tmp/a", "a\n");
    agentWrites("/tmp/b", "b\n");
    // 60 bytes: 47 and "...".
    request(12, std::string(60, 'x'));
    agentWrites("/tmp/c", "c\n");
    // A character cut in half at byte 47 is written as escaped bytes.
    request(100, std::string(46, 'y') + "é and more text to pass fifty bytes");
    agentWrites("/tmp/d", "d\n");
    // The number is padded to three digits and the quoted task to 52 columns. The first task takes
    // 26 columns with its escapes and quotes, so 26 spaces follow; 47 bytes, "..." and two quotes
    // fill the 52 exactly. The last row keeps 46 letters and the first byte of "é", which is
    // written as four characters, so it runs 3 columns over and is not cut again.
    EXPECT_EQ(list(), "  #3   \"fix \\\"the\\\" path\\\\name\\n\"" + std::string(26, ' ') +
                          " /tmp/a, /tmp/b\n"
                          "  #12  \"" +
                          std::string(47, 'x') +
                          "...\" /tmp/c\n"
                          "  #100 \"" +
                          std::string(46, 'y') + "\\xc3...\" /tmp/d\n");
}

// The six files cover the outcomes of a review: kept, rejected, created and rejected, back to the
// old text, created and gone again, and changed in the final newline only.
TEST_F(checkpointTest, ReviewKeepsOrRejectsEachFile) {
    put("/tmp/keep.txt", "k0\n");
    put("/tmp/reject.txt", "r0\n");
    put("/tmp/same.txt", "s\n");
    // The old text lacks the final newline the agent adds. The diff has no lines to show and the
    // review says "(no change)", yet the bytes differ, so it still asks. "(unchanged now)" is for
    // equal contents and skips the question.
    put("/tmp/newline.txt", "n");
    agentWrites("/tmp/keep.txt", "k1\n");
    agentWrites("/tmp/ghost.txt", "g\n");
    agentWrites("/tmp/reject.txt", "r1\n");
    agentWrites("/tmp/same.txt", "s2\n");
    agentWrites("/tmp/newline.txt", "n\n");
    agentWrites("/tmp/made.txt", "m\n");
    // Absent before and absent now counts as unchanged, so this file is shown but uses up no
    // answer.
    ASSERT_TRUE(sh().fs().Remove("/tmp/ghost.txt").ok());
    put("/tmp/same.txt", "s\n");

    // keep.txt: empty answer keeps; reject.txt: " No " rejects; newline.txt: "y" keeps;
    // made.txt: "N" rejects (deleted).
    scriptedLines answers({"", " No ", "y", "N"});
    const std::string out = shown([&] { brolReview(env(), answers); });
    auto header = [](const std::string& p) { return "\n" + cyan + "── " + p + off + "\n"; };
    auto change = [](const std::string& minus, const std::string& plus) {
        return "  " + cyan + "@@ -1,1 +1,1 @@" + off + "\n  " + red + "-" + minus + off + "\n  " +
               green + "+" + plus + off + "\n";
    };
    const std::string ask = "  keep this change? [Y/n] ";
    const std::string rejected = dim + "  rejected — file put back" + off + "\n";
    // Files are shown in capture order. Only four of the six ask, which matches the four scripted
    // answers. The created file is compared with nothing, hence "-1,0" in its hunk header.
    EXPECT_EQ(out, header("/tmp/keep.txt") + change("k0", "k1") + ask + header("/tmp/ghost.txt") +
                       dim + "  (unchanged now)" + off + "\n" + header("/tmp/reject.txt") +
                       change("r0", "r1") + ask + rejected + header("/tmp/same.txt") + dim +
                       "  (unchanged now)" + off + "\n" + header("/tmp/newline.txt") + dim +
                       "  (no change)" + off + "\n" + ask + header("/tmp/made.txt") + "  " + cyan +
                       "@@ -1,0 +1,1 @@" + off + "\n  " + green + "+m" + off + "\n" + ask +
                       rejected);
    EXPECT_EQ(bytes("/tmp/keep.txt"), "k1\n");
    EXPECT_EQ(bytes("/tmp/reject.txt"), "r0\n");
    EXPECT_EQ(bytes("/tmp/made.txt"), "<missing>");
    EXPECT_EQ(s_.notes, (std::vector<std::string>{
                            "[Note: in review the user rejected your changes to these files, "
                            "which are back as they were: /tmp/reject.txt, /tmp/made.txt]"}));
    const checkpoint& cp = s_.checkpoints.at(0);
    // Rejected paths leave the checkpoint; kept and unchanged ones stay, so a later restore can
    // still undo what the review accepted.
    EXPECT_EQ(cp.order, (std::vector<std::string>{"/tmp/keep.txt", "/tmp/ghost.txt",
                                                  "/tmp/same.txt", "/tmp/newline.txt"}));
    EXPECT_FALSE(cp.orig.count("/tmp/reject.txt"));

    // A later restore no longer touches the rejected paths.
    put("/tmp/reject.txt", "edited by hand\n");
    // The names come out sorted by path, not in capture order: ghost before keep, newline before
    // same.
    EXPECT_EQ(restore(1), green +
                              "  restored to before #1: /tmp/ghost.txt, /tmp/keep.txt, "
                              "/tmp/newline.txt, /tmp/same.txt" +
                              off + "\n");
    EXPECT_EQ(bytes("/tmp/reject.txt"), "edited by hand\n");
    EXPECT_EQ(bytes("/tmp/newline.txt"), "n");
}

TEST_F(checkpointTest, ReviewEndsWithTheInput) {
    // With no checkpoints the review prints its message and returns without needing an answer.
    EXPECT_EQ(shown([&] {
                  scriptedLines none({});
                  brolReview(env(), none);
              }),
              dim + "  no changes to review" + off + "\n");
    put("/tmp/a", "a0\n");
    put("/tmp/b", "b0\n");
    put("/tmp/c", "c0\n");
    agentWrites("/tmp/a", "a1\n");
    agentWrites("/tmp/b", "b1\n");
    agentWrites("/tmp/c", "c1\n");
    scriptedLines answers({"n"});
    const std::string out = shown([&] { brolReview(env(), answers); });
    // The question about /tmp/b got no answer: /tmp/c is never shown.
    EXPECT_EQ(answers.asked, 2);
    EXPECT_EQ(out.find("/tmp/c"), std::string::npos);
    EXPECT_EQ(bytes("/tmp/a"), "a0\n");
    // The end of input is not a rejection: the file in question keeps the agent's text.
    EXPECT_EQ(bytes("/tmp/b"), "b1\n");
    // The file already put back is still told to the model.
    EXPECT_EQ(s_.notes, (std::vector<std::string>{
                            "[Note: in review the user rejected your changes to these files, "
                            "which are back as they were: /tmp/a]"}));
}

TEST_F(checkpointTest, ACheckpointWhoseFilesWereAllRejectedStaysListed) {
    agentWrites("/tmp/only", "x\n");
    scriptedLines answers({"no"});
    shown([&] { brolReview(env(), answers); });
    // The row ends in the space that separates the task from the file names, with no names after
    // it.
    EXPECT_EQ(list(), "  #1   \"first task\"                                         \n");
    // The emptied checkpoint still counts as one to restore, so the answer is an empty list and
    // not "no checkpoint at or after #1".
    EXPECT_EQ(restore(1), green + "  restored to before #1: " + off + "\n");
}

TEST_F(checkpointTest, ARejectThatFailsIsReported) {
    agentWrites("/tmp/x", "x\n");
    files_->refusals[{fsops::kRemove, "/tmp/x"}] = "read-only file system: /tmp/x";
    scriptedLines answers({"n"});
    const std::string out = shown([&] { brolReview(env(), answers); });
    // Only the end of the output is compared, since the diff before the question does not matter
    // here.
    EXPECT_TRUE(out.ends_with("  keep this change? [Y/n] " + red +
                              "  could not reject: read-only file system: /tmp/x" + off + "\n"))
        << out;
    // A failed rejection leaves the path in the checkpoint, so a later restore can still try to
    // remove the file.
    EXPECT_EQ(s_.checkpoints.at(0).order, (std::vector<std::string>{"/tmp/x"}));
    // The model is told only of files that were really put back.
    EXPECT_TRUE(s_.notes.empty());
}

}  // namespace
}  // namespace zelko::commands::brol
