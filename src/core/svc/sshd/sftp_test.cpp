/*
 * Drives ServeSFTP as a client would: a test joins request packets into one input string, runs a
 * whole session over it and takes the collected output apart into replies. Req and the small
 * builders encode packets, ChunkReader feeds them in, and parseReplies and Cursor decode what
 * comes back. All requests are written before the first reply is seen, so tests predict handle
 * names such as f1 or d1 instead of reading them from replies. The fixture gives each test a fresh
 * home on the real file system, and many checks look at the disk as well as at the answers.
 */
#include "core/svc/sshd/sftp.h"

#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/testing.h"
#include "base/time.h"
#include "core/svc/sshd/sftp_ops.h"

namespace zelko::svc {
namespace {

using base::testing::HasErrorText;
using base::testing::IsOk;
using ::testing::ElementsAre;

namespace stdfs = std::filesystem;
using namespace ops::sftp;

// Highest byte first, the order SFTP uses for integers. The shift runs 24, 16, 8, 0 and the cast
// keeps the low eight bits, so 258 becomes the bytes 0, 0, 1, 2.
std::string be32(uint32_t v) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>(v >> shift));
    return s;
}

// One request packet, built field by field.
class Req {
  public:
    // INIT carries no id; its version number sits in the same four bytes, so Req(kInit, 3) offers
    // version 3.
    Req(uint8_t type, uint32_t id) {
        body_.push_back(static_cast<char>(type));
        u32(id);
    }
    // Returns the packet itself so that fields can be chained in wire order. Nothing checks that
    // the fields suit the type, which lets a test leave some out on purpose.
    Req& u32(uint32_t v) {
        body_ += be32(v);
        return *this;
    }
    // The high half goes first, so the two 32-bit writes form one big-endian 64-bit value.
    Req& u64(uint64_t v) {
        u32(static_cast<uint32_t>(v >> 32));
        return u32(static_cast<uint32_t>(v));
    }
    // The length comes from the view and not from a terminator, so a NUL byte inside a path is
    // sent like any other byte.
    Req& str(std::string_view s) {
        u32(static_cast<uint32_t>(s.size()));
        body_.append(s);
        return *this;
    }
    // Adds bytes without a length prefix. After u32 it makes a string whose stated length is
    // untrue: u32(100).raw("short") promises 100 bytes and delivers five.
    Req& raw(std::string_view s) {
        body_.append(s);
        return *this;
    }
    // The frame length counts the type, id and fields but not its own four bytes; Req(kInit, 3)
    // has a body of five bytes and a frame of nine. The conversion is implicit so that a Req can
    // stand among plain strings in a packet list.
    operator std::string() const { return be32(static_cast<uint32_t>(body_.size())) + body_; }

  private:
    std::string body_;
};

// Request builders for the common shapes.
std::string pathReq(uint8_t type, uint32_t id, std::string_view path) {
    // Fits any request whose only field is one string, so tests also use it with a handle in place
    // of the path, for CLOSE, READDIR and FSTAT.
    return Req(type, id).str(path);
}
std::string openReq(uint32_t id, std::string_view path, uint32_t flags) {
    // The last zero is an empty attribute flag word: no permissions follow. A test that wants to
    // send some builds the packet by hand.
    return Req(kOpen, id).str(path).u32(flags).u32(0);
}
std::string readReq(uint32_t id, std::string_view handle, uint64_t offset, uint32_t len) {
    return Req(kRead, id).str(handle).u64(offset).u32(len);
}
std::string writeReq(uint32_t id, std::string_view handle, uint64_t offset, std::string_view data) {
    return Req(kWrite, id).str(handle).u64(offset).str(data);
}
std::string chmodReq(uint32_t id, std::string_view path, uint32_t perm) {
    // The flag word precedes the value it announces; with kAttrPerm alone, the permissions are the
    // only field after it.
    return Req(kSetstat, id).str(path).u32(kAttrPerm).u32(perm);
}

// Reads the replies back.
class Cursor {
  public:
    // Only views the caller's bytes, so the string behind it must outlive the cursor. Each
    // successful read takes its bytes off the front.
    explicit Cursor(std::string_view s) : s_(s) {}
    size_t left() const { return s_.size(); }
    uint32_t u32() {
        // The comma lets one statement both record the test failure and yield 0. Nothing is
        // consumed, and the caller goes on with the zero.
        if (s_.size() < 4) return ADD_FAILURE() << "short reply", 0;
        uint32_t v = 0;
        // Without the cast, a byte such as 0xff would become -1 where char is signed and set all
        // the higher bits of v.
        for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(s_[i]);
        s_.remove_prefix(4);
        return v;
    }
    uint64_t u64() {
        // The high half is read in its own statement because the operands of | may be evaluated in
        // either order; two calls in one expression could swap the halves.
        uint64_t hi = u32();
        return hi << 32 | u32();
    }
    std::string str() {
        uint32_t n = u32();
        // Checked first because substr would quietly return fewer bytes, and remove_prefix must
        // not be given more than is left.
        if (s_.size() < n) return ADD_FAILURE() << "short reply string", "";
        std::string v(s_.substr(0, n));
        s_.remove_prefix(n);
        return v;
    }

  private:
    std::string_view s_;
};

// Attributes as decoded by readAttrs. There is no owner field because no reply is expected to
// carry one, and no access time because it must equal mtime.
struct Attrs {
    uint32_t flags = 0;
    uint64_t size = 0;
    uint32_t perm = 0;
    uint32_t mtime = 0;
};

Attrs readAttrs(Cursor& c) {
    Attrs a;
    a.flags = c.u32();
    // No flags means that no fields follow, as in a REALPATH answer; reading on would eat into
    // whatever comes next.
    if (a.flags == 0) return a;
    // The reads below assume exactly this set, 0x1 | 0x4 | 0x8 = 0xd. Any other set would shift
    // the fields, so it is reported here first.
    EXPECT_EQ(a.flags, kAttrSize | kAttrPerm | kAttrTimes);
    a.size = c.u64();
    a.perm = c.u32();
    uint32_t atime = c.u32();
    a.mtime = c.u32();
    // Both times on the wire are expected to be the modification time, even for files whose access
    // time on disk differs.
    EXPECT_EQ(atime, a.mtime);
    return a;
}

// One item of a NAME reply. In a directory listing longName is a line in the style of ls -l; in a
// REALPATH answer it repeats the name.
struct Entry {
    std::string name;
    std::string longName;
    Attrs attrs;
};

// One decoded frame. The body stays raw until a test picks the accessor for the type it expects,
// and each accessor starts a new Cursor, so calling it twice gives the same answer.
struct Reply {
    uint8_t type = 0;
    uint32_t id = 0;
    std::string body;  // after the id (after the type for VERSION)

    // "code text" of a STATUS; the text of anything else.
    std::string status() const {
        // Returned as text and not recorded as a failure, because the other accessors call this to
        // explain a wrong type. A test that expected a status still fails on the comparison.
        if (type != kStatus) return "not a status: type " + std::to_string(type);
        Cursor c(body);
        uint32_t code = c.u32();
        std::string text = c.str();
        EXPECT_EQ(c.str(), "") << "language tag";
        // A success with an empty message gives "0 " with its trailing space, which is why tests
        // compare with that string.
        return std::to_string(code) + " " + text;
    }
    std::string handle() const {
        // EXPECT and not ASSERT, here and in the accessors below: a failed ASSERT returns without
        // a value, which a function with a result can't do.
        EXPECT_EQ(type, kHandle) << status();
        Cursor c(body);
        return c.str();
    }
    std::string data() const {
        EXPECT_EQ(type, kData) << status();
        Cursor c(body);
        return c.str();
    }
    Attrs attrs() const {
        EXPECT_EQ(type, kAttrs) << status();
        Cursor c(body);
        return readAttrs(c);
    }
    std::vector<Entry> names() const {
        EXPECT_EQ(type, kName) << status();
        Cursor c(body);
        // The reply starts with the number of entries, so the vector gets its final size first and
        // the loop fills it in place.
        std::vector<Entry> out(c.u32());
        for (Entry& e : out) {
            e.name = c.str();
            e.longName = c.str();
            e.attrs = readAttrs(c);
        }
        return out;
    }
};

// Hands out its input a few bytes at a time, so packets arrive split.
class ChunkReader final : public base::Reader {
  public:
    explicit ChunkReader(std::string in, size_t chunk) : in_(std::move(in)), chunk_(chunk) {}
    base::Result<size_t> Read(char* buf, size_t n) override {
        // The least of the caller's room, the chunk size and what is left. With a chunk of 1, a
        // nine-byte INIT takes nine reads. Once the input is used up the result is 0, the only
        // sign of the end this reader gives.
        size_t take = std::min({n, chunk_, in_.size() - pos_});
        std::memcpy(buf, in_.data() + pos_, take);
        pos_ += take;
        return take;
    }

  private:
    std::string in_;
    size_t chunk_;
    size_t pos_ = 0;
};

// The return value is kept beside the replies because a session may answer several requests and
// still end in an error.
struct Session {
    base::Result<void> result;
    std::vector<Reply> replies;
};

// Cuts the output into frames, each a four-byte length followed by that many bytes. It stops at
// the first bad frame, since without a sound length there is no telling where the next one starts.
std::vector<Reply> parseReplies(std::string_view out) {
    std::vector<Reply> replies;
    while (!out.empty()) {
        Cursor c(out);
        uint32_t len = c.u32();
        if (len < 1 || out.size() < 4 + len) {
            ADD_FAILURE() << "reply frame of " << len << " bytes with " << out.size() - 4
                          << " left";
            break;
        }
        std::string_view pkt = out.substr(4, len);
        Reply r;
        r.type = static_cast<uint8_t>(pkt[0]);
        // VERSION is the reply without an id. Treated like the others, its version number would be
        // taken for the id and leave the body empty.
        if (r.type == kVersion) {
            r.body = std::string(pkt.substr(1));
        } else {
            Cursor id(pkt.substr(1));
            r.id = id.u32();
            // Skips five bytes: the type and the four of the id.
            r.body = std::string(pkt.substr(5));
        }
        replies.push_back(std::move(r));
        out.remove_prefix(4 + len);
    }
    return replies;
}

// Builds a temporary tree with the account's home at data/home/alice and files beside it that no
// session should touch. Each test gets its own instance, so no file carries over from one test to
// another.
class SFTPTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so it needs a writable array and
        // not a string literal.
        char tmpl[] = "/tmp/sftp-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        tmp_ = tmpl;
        home_ = tmp_ + "/data/home/alice";
        // The mask belongs to the whole process. Fixing it at 022 keeps modes such as 0644 and
        // 0755 intact whatever the environment had, and TearDown puts the old one back. It must be
        // set before the directories below are made.
        oldMask_ = ::umask(022);
        ASSERT_OK(base::MkdirAll(home_, 0755));
        // What no request may reach: the state beside the homes.
        ASSERT_OK(base::MkdirAll(tmp_ + "/outside", 0755));
        // Both the text and its length of six bytes serve as markers: later checks look for either
        // one in the replies.
        ASSERT_OK(base::WriteFile(tmp_ + "/outside/secret", "secret", 0600));
        ASSERT_OK(base::WriteFile(tmp_ + "/data/state.json", "{}", 0600));
    }
    void TearDown() override {
        ::umask(oldMask_);
        // With an error code remove_all reports trouble instead of throwing, so a failed cleanup
        // doesn't fail the test.
        std::error_code ec;
        stdfs::remove_all(tmp_, ec);
    }

    // Runs one whole session and returns after it has ended. Packets are joined with nothing
    // between them, since each carries its own length. The chunk size is the most that a single
    // read hands over, so a small one splits packets across reads.
    Session serve(const std::vector<std::string>& packets, size_t chunk = 4096) {
        std::string in;
        for (const std::string& p : packets) in += p;
        ChunkReader reader(std::move(in), chunk);
        base::StringWriter out;
        auto r = ServeSFTP(reader, out, SFTPAccount{"alice", home_});
        return Session{std::move(r), parseReplies(out.String())};
    }
    // The one reply to one request; the session must end cleanly.
    Reply one(const std::string& packet) {
        // Each call is a session of its own, so a handle from one call means nothing in the next.
        Session run = serve({packet});
        EXPECT_THAT(run.result, IsOk());
        EXPECT_EQ(run.replies.size(), 1u);
        // With no reply at all, an empty Reply lets the caller's comparison fail instead of
        // reading a missing element.
        return run.replies.empty() ? Reply{} : run.replies.back();
    }
    // Takes a path relative to the home, while get takes a full one so that it can look outside
    // too. A failed ASSERT leaves only this helper; the test itself runs on.
    void put(const std::string& rel, std::string_view content, mode_t mode = 0644) {
        ASSERT_OK(base::WriteFile(home_ + "/" + rel, content, mode));
    }
    std::string get(const std::string& path) {
        auto r = base::ReadFile(path);
        // A read error comes back in angle brackets, so a failed comparison shows the reason.
        return r.ok() ? *r : "<" + r.error().Message() + ">";
    }

    std::string tmp_;
    std::string home_;
    mode_t oldMask_ = 0;
};

TEST_F(SFTPTest, MalformedPacketsEndTheSessionOrGetAStatus) {
    struct Case {
        const char* name;
        std::string input;
        const char* result;      // "" for a clean end
        const char* lastStatus;  // "" when no reply is expected
    };
    // Three outcomes are covered. A broken frame ends the session with an error, input that stops
    // inside a packet is a normal end, and a whole packet with bad fields gets a STATUS. A frame
    // may be complete and still too short: be32(3) with type 5 holds only two of the four id
    // bytes.
    const Case cases[] = {
        {"zero length", be32(0), "sftp: bad packet length 0", ""},
        {"huge length", be32(2000000) + std::string(64, 'x'), "sftp: bad packet length 2000000",
         ""},
        {"cut inside the length", std::string("\0\0", 2), "", ""},
        {"cut inside the packet", be32(100) + std::string(10, '\x11'), "", ""},
        {"init without a version", be32(1) + "\x01", "sftp: short INIT", ""},
        {"packet without an id", be32(3) + std::string("\x05\0\0", 3), "sftp: short packet type 5",
         ""},
        {"unknown type", Req(200, 7).str("x"), "", "8 sftp: unsupported request 200"},
        {"open without flags", Req(kOpen, 1).str("/f"), "", "4 short OPEN"},
        {"read without offset", Req(kRead, 1).str("f1").u32(0), "", "4 short READ"},
        {"write without offset", Req(kWrite, 1).str("f1").u32(0), "", "4 short WRITE"},
        {"read of a bad handle", readReq(1, "f99", 0, 10), "", "4 unknown handle"},
        {"write of a bad handle", writeReq(1, "nope", 0, "x"), "", "4 unknown handle"},
        {"readdir of a bad handle", pathReq(kReaddir, 1, "d1"), "", "4 unknown handle"},
        {"close of a bad handle", pathReq(kClose, 1, "f1"), "", "4 unknown handle"},
        {"handle string overruns the packet", Req(kRead, 1).u32(1000).str("f1"), "",
         "4 short READ"},
        {"path string overruns the packet", Req(kRemove, 1).u32(0xffffffff).raw("abc"), "",
         "4 remove /: invalid argument"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // After a status the session goes on: a second request is answered.
        Session run =
            *c.lastStatus ? serve({c.input, pathReq(kRealpath, 42, "after")}) : serve({c.input});
        // The first character tells a filled string from an empty one. Where an error is expected,
        // the session must end before it writes any reply.
        if (*c.result) {
            EXPECT_THAT(run.result, HasErrorText(c.result));
            EXPECT_TRUE(run.replies.empty());
            continue;
        }
        EXPECT_THAT(run.result, IsOk());
        if (!*c.lastStatus) {
            EXPECT_TRUE(run.replies.empty());
            continue;
        }
        // The second reply shows that the stream is still in step: the bad packet was consumed
        // exactly, and the REALPATH after it was read from its first byte.
        ASSERT_EQ(run.replies.size(), 2u);
        EXPECT_EQ(run.replies[0].status(), c.lastStatus);
        EXPECT_EQ(run.replies[1].id, 42u);
        EXPECT_EQ(run.replies[1].names()[0].name, "/after");
    }
}

TEST_F(SFTPTest, InitAnswersVersionThreeEveryTime) {
    // A chunk of 1 delivers the packets byte by byte, so frames must be put together from many
    // reads. The numbers 3, 6 and 0 are the versions the client offers.
    Session run = serve({Req(kInit, 3), Req(kInit, 6), Req(kInit, 0)}, 1);
    ASSERT_THAT(run.result, IsOk());
    ASSERT_EQ(run.replies.size(), 3u);
    for (const Reply& r : run.replies) {
        EXPECT_EQ(r.type, kVersion);
        EXPECT_EQ(r.body, be32(3));  // version 3, no extensions
    }
}

TEST_F(SFTPTest, RealpathShowsTheAccountsView) {
    struct Case {
        const char* path;
        const char* want;
    };
    // Relative and absolute paths both start at the home, and ".." stops there, so "../../etc"
    // becomes "/etc". The prefix "/home/alice" is dropped only as whole components: "/home/alicex"
    // stays as it is. The home is empty in this test, so paths are answered without having to
    // exist.
    const Case cases[] = {
        {".", "/"},
        {"", "/"},
        {"/", "/"},
        {"/home/alice", "/"},
        {"/home/alice/docs/..", "/"},
        {"/home/alice/docs", "/docs"},
        {"home/alice//docs/./x/", "/docs/x"},
        {"../../etc", "/etc"},
        {"/home/alicex", "/home/alicex"},
        {"/home/bob/x", "/home/bob/x"},
        {"/home", "/home"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<Entry> names = one(pathReq(kRealpath, 5, c.path)).names();
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(names[0].name, c.want);
        EXPECT_EQ(names[0].longName, c.want);
        // No attributes are sent with the name.
        EXPECT_EQ(names[0].attrs.flags, 0u);
    }
}

// Paths and links that point out of the home directory, each tried with every kind of request
// that names a path: nothing outside changes and nothing of it is read.
TEST_F(SFTPTest, HostilePathsAndLinksStayInTheHome) {
    const std::string outside = tmp_ + "/outside";
    ASSERT_OK(base::MkdirAll(home_ + "/sub", 0755));
    put("file", "mine");
    ASSERT_EQ(::symlink(outside.c_str(), (home_ + "/abs").c_str()), 0);
    ASSERT_EQ(::symlink("../../../../outside", (home_ + "/rel").c_str()), 0);
    ASSERT_EQ(::symlink("../../../../../outside/secret", (home_ + "/sub/deep").c_str()), 0);
    // On Linux /proc/self/root leads to the root directory of the process, so this link reaches
    // the same outside directory by a detour.
    ASSERT_EQ(::symlink(("/proc/self/root" + outside).c_str(), (home_ + "/proc").c_str()), 0);
    // A link to a name not there yet: creating through it would make a file outside.
    ASSERT_EQ(::symlink((outside + "/planted").c_str(), (home_ + "/dangling").c_str()), 0);
    ASSERT_EQ(::symlink("../../../../../outside/planted", (home_ + "/sub/dangling").c_str()), 0);
    // A link that stays inside is followed.
    ASSERT_EQ(::symlink("../file", (home_ + "/sub/sibling").c_str()), 0);

    // The answers say why, under the client's path.
    EXPECT_EQ(one(openReq(1, "rel/secret", kOpenRead)).status(),
              "3 open /rel/secret: path escapes its root");
    EXPECT_EQ(one(openReq(1, "abs/secret", kOpenRead)).status(),
              "3 open /abs/secret: path escapes its root");
    // Code 2 and not 3: the surplus ".." parts stop at the root, so the path becomes
    // /outside/secret within the home, where there is no such file.
    EXPECT_EQ(one(pathReq(kStat, 1, "../../../outside/secret")).status(),
              "2 stat /outside/secret: no such file or directory");
    EXPECT_EQ(one(pathReq(kReadlink, 1, "rel/secret")).status(),
              "3 readlink /rel/secret: path escapes its root");
    // "/", "/home/alice" and a link that stays inside all lead to the home.
    Session run = serve({openReq(1, "sub/sibling", kOpenRead), readReq(2, "f1", 0, 100),
                         openReq(3, "/home/alice/file", kOpenRead), readReq(4, "f2", 0, 100)});
    ASSERT_EQ(run.replies.size(), 4u);
    EXPECT_EQ(run.replies[1].data(), "mine");
    EXPECT_EQ(run.replies[3].data(), "mine");

    const std::vector<std::string> hostile = {
        "../../../outside/secret",
        "/../../../../outside/secret",
        "/home/alice/../../../../outside/secret",
        "/home/../../outside/secret",
        outside + "/secret",
        "abs/secret",
        "rel/secret",
        "sub/deep",
        "dangling",
        "sub/dangling",
        "proc/secret",
        "/home/alice/rel/secret",
        "../state.json",
        "/home/alice/../state.json",
    };
    // A plain function pointer is enough because the lambdas below capture nothing.
    struct Op {
        const char* name;
        std::string (*make)(const std::string& path);
    };
    // Several operations add a suffix such as "-new", "-dir/x" or "-link", so that one which got
    // through would leave a new name behind for the checks at the end.
    const Op ops[] = {
        {"open read", [](const std::string& p) { return openReq(1, p, kOpenRead); }},
        {"open create",
         [](const std::string& p) {
             return openReq(1, p, kOpenWrite | kOpenCreate | kOpenTruncate);
         }},
        {"open new file",
         [](const std::string& p) {
             return openReq(1, p + "-new", kOpenWrite | kOpenCreate | kOpenExclusive);
         }},
        {"stat", [](const std::string& p) { return pathReq(kStat, 1, p); }},
        {"lstat", [](const std::string& p) { return pathReq(kLstat, 1, p); }},
        {"opendir", [](const std::string& p) { return pathReq(kOpendir, 1, p + "/.."); }},
        {"setstat", [](const std::string& p) { return chmodReq(1, p, 0777); }},
        {"remove", [](const std::string& p) { return pathReq(kRemove, 1, p); }},
        {"rmdir", [](const std::string& p) { return pathReq(kRmdir, 1, p); }},
        {"mkdir", [](const std::string& p) { return pathReq(kMkdir, 1, p + "-dir/x"); }},
        {"rename away",
         [](const std::string& p) { return std::string(Req(kRename, 1).str(p).str("/stolen")); }},
        {"rename onto",
         [](const std::string& p) { return std::string(Req(kRename, 1).str("/file").str(p)); }},
        {"symlink",
         [](const std::string& p) {
             return std::string(Req(kSymlink, 1).str("x").str(p + "-link"));
         }},
        {"readlink", [](const std::string& p) { return pathReq(kReadlink, 1, p); }},
    };
    // The tree is not rebuilt between requests, so a later one may meet links or files that an
    // earlier one removed or created. That is why the loop doesn't pin each answer and checks only
    // what must hold for all of them.
    for (const Op& op : ops) {
        for (const std::string& path : hostile) {
            SCOPED_TRACE(std::string(op.name) + " " + path);
            // The READ is there in case the request opened a file: the first handle of a session
            // is f1, so its content would come back here.
            run = serve({op.make(path), readReq(2, "f1", 0, 100)});
            ASSERT_THAT(run.result, IsOk());
            // Whatever the answer, a handle it gave names nothing outside.
            for (const Reply& r : run.replies) {
                if (r.type == kData) {
                    EXPECT_NE(r.data(), "secret");
                } else if (r.type == kAttrs) {
                    EXPECT_NE(r.attrs().size, 6u) << "the secret's size";
                } else if (r.type == kName) {
                    EXPECT_EQ(r.names()[0].name.find(outside), std::string::npos);
                }
            }
        }
    }
    // Outside is as it was.
    EXPECT_EQ(get(outside + "/secret"), "secret");
    EXPECT_EQ(get(tmp_ + "/data/state.json"), "{}");
    struct stat st {};
    ASSERT_EQ(::stat((outside + "/secret").c_str(), &st), 0);
    // Would read 0777 if one of the SETSTAT requests had reached the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::vector<std::string> left;
    for (const auto& e : stdfs::directory_iterator(outside)) left.push_back(e.path().filename());
    // The exact list shows both that the secret is still there and that nothing, such as
    // "planted", was added beside it.
    EXPECT_THAT(left, ElementsAre("secret"));
    std::vector<std::string> data;
    for (const auto& e : stdfs::directory_iterator(tmp_ + "/data"))
        data.push_back(e.path().filename());
    // directory_iterator promises no order, while ElementsAre compares by position.
    std::sort(data.begin(), data.end());
    EXPECT_THAT(data, ElementsAre("home", "state.json"));
}

TEST_F(SFTPTest, OpenReadWrite) {
    std::string big(200000, '\0');
    // Neighbouring bytes differ and the pattern repeats only every 256 bytes, so a read that
    // starts a few bytes off doesn't match.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    put("big", big);
    put("log", "one\n");

    ::umask(027);
    // ServeSFTP runs in this process, so the mask of 027 set just above applies to the files it
    // creates. Handle numbers count up with each successful open, which gives f1 to f4 here.
    Session run = serve({
        openReq(1, "/made", kOpenWrite | kOpenCreate),  // f1: write, create, no permissions
        writeReq(2, "f1", 3, "abc"),                    // a hole of three bytes first
        Req(kOpen, 3)
            .str("/perm")
            .u32(kOpenWrite | kOpenCreate | kOpenTruncate)
            .u32(kAttrPerm)
            .u32(0751),                                          // f2: explicit permissions
        openReq(4, "/big", kOpenRead),                           // f3: read only
        readReq(5, "f3", 0, 100000),                             // cut to 65536
        readReq(6, "f3", 199990, 100),                           // the last 10 bytes
        readReq(7, "f3", 200000, 100),                           // at the end
        readReq(8, "f3", 0, 0),                                  // nothing asked
        writeReq(9, "f3", 0, "x"),                               // read-only handle
        openReq(10, "/log", kOpenWrite | kOpenAppend),           // f4: write, append
        writeReq(11, "f4", 0, "two\n"),                          // lands at the end
        Req(kWrite, 12).str("f4").u64(0).u32(100).raw("short"),  // data overruns: nothing written
        pathReq(kClose, 13, "f1"), pathReq(kClose, 14, "f1"),    // closed already
        openReq(15, "/missing", kOpenRead),
        openReq(16, "/big",
                kOpenWrite | kOpenCreate | kOpenExclusive),  // exclusive create of an existing file
        openReq(17, "/", kOpenWrite),                        // a directory for writing
    });
    ::umask(022);
    ASSERT_THAT(run.result, IsOk());
    ASSERT_EQ(run.replies.size(), 17u);
    // Replies must come in the order of the requests. Ids start at 1, so the reply at index i
    // answers request i + 1, and the checks below rely on that.
    for (size_t i = 0; i < run.replies.size(); ++i) EXPECT_EQ(run.replies[i].id, i + 1);
    EXPECT_EQ(run.replies[0].handle(), "f1");
    EXPECT_EQ(run.replies[1].status(), "0 ");
    EXPECT_EQ(run.replies[2].handle(), "f2");
    EXPECT_EQ(run.replies[3].handle(), "f3");
    // The client asked for 100000 bytes and gets 65536, the most one answer holds; the rest takes
    // further reads.
    EXPECT_EQ(run.replies[4].data(), big.substr(0, 65536));
    // From 199990 only 10 of the 200000 bytes are left, so a short answer is data and not an
    // error.
    EXPECT_EQ(run.replies[5].data(), big.substr(199990));
    EXPECT_EQ(run.replies[6].status(), "1 eof");
    // A read of zero bytes gets the same answer as one at the end of the file, although this one
    // starts at offset 0.
    EXPECT_EQ(run.replies[7].status(), "1 eof");
    EXPECT_EQ(run.replies[8].status(), "4 write f3: bad file descriptor");
    EXPECT_EQ(run.replies[9].handle(), "f4");
    EXPECT_EQ(run.replies[10].status(), "0 ");
    EXPECT_EQ(run.replies[11].status(), "0 ");
    EXPECT_EQ(run.replies[12].status(), "0 ");
    EXPECT_EQ(run.replies[13].status(), "4 unknown handle");
    EXPECT_EQ(run.replies[14].status(), "2 open /missing: no such file or directory");
    // The status codes have none for a file that already exists, so it gets the general failure
    // code and the text gives the reason.
    EXPECT_EQ(run.replies[15].status(), "4 open /big: file exists");
    EXPECT_EQ(run.replies[16].status(), "4 open /: is a directory");

    // The length is given because the string begins with NUL bytes; built from the literal alone
    // it would be empty. Writing three bytes at offset 3 makes six in all.
    EXPECT_EQ(get(home_ + "/made"), std::string("\0\0\0abc", 6));
    // The write named offset 0, yet "one" is intact: append mode decides where the data goes.
    EXPECT_EQ(get(home_ + "/log"), "one\ntwo\n");
    struct stat st {};
    ASSERT_EQ(::stat((home_ + "/made").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);  // 0644 less the mask
    ASSERT_EQ(::stat((home_ + "/perm").c_str(), &st), 0);
    // The requested 0751 less the mask 027 leaves 0750: the last digit loses its execute bit.
    EXPECT_EQ(st.st_mode & 07777, 0750u);
}

// Only regular files open, at once; a session holds a bounded number of handles and goes
// on past the bound.
TEST_F(SFTPTest, OpenTakesRegularFilesOnlyAndBoundsHandles) {
    put("file", "mine");
    // Opening a FIFO for reading normally waits for a writer, and there is none here. If the
    // session opened it that way, the test would hang instead of failing.
    ASSERT_EQ(::mkfifo((home_ + "/fifo").c_str(), 0600), 0);
    EXPECT_EQ(one(openReq(1, "/fifo", kOpenRead)).status(), "4 open /fifo: not a regular file");
    // rfind with position 0 tests for a prefix. Only the code and the path are pinned; the reason
    // after them is left open.
    EXPECT_EQ(one(openReq(1, "/fifo", kOpenWrite)).status().rfind("4 open /fifo: ", 0), 0u);
    EXPECT_EQ(one(openReq(1, "/", kOpenRead)).status(), "4 open /: not a regular file");

    // Has to equal the server's own bound: with a different value the expectations on the last
    // five replies no longer fit.
    constexpr uint32_t kCap = 256;
    std::vector<std::string> packets;
    for (uint32_t i = 1; i <= kCap; ++i) packets.push_back(openReq(i, "/file", kOpenRead));
    packets.push_back(openReq(kCap + 1, "/file", kOpenRead));
    packets.push_back(pathReq(kOpendir, kCap + 2, "/"));
    packets.push_back(pathReq(kClose, kCap + 3, "f1"));
    packets.push_back(openReq(kCap + 4, "/file", kOpenRead));
    packets.push_back(readReq(kCap + 5, "f2", 0, 100));
    Session run = serve(packets);
    ASSERT_THAT(run.result, IsOk());
    ASSERT_EQ(run.replies.size(), size_t{kCap + 5});
    EXPECT_EQ(run.replies[kCap - 1].handle(), "f256");
    EXPECT_EQ(run.replies[kCap].status(), "4 too many open handles");
    // Directory handles count towards the same bound as files.
    EXPECT_EQ(run.replies[kCap + 1].status(), "4 too many open handles");
    EXPECT_EQ(run.replies[kCap + 2].status(), "0 ");
    // Closing f1 made room, but its name isn't used again. The two refused requests took no number
    // either, so the next handle after f256 is f257.
    EXPECT_EQ(run.replies[kCap + 3].handle(), "f257");
    EXPECT_EQ(run.replies[kCap + 4].data(), "mine");
}

TEST_F(SFTPTest, DirectoriesListInBatchesWithLongNames) {
    // Long names show local time, so a fixed zone keeps the expected dates the same on every
    // machine.
    ASSERT_OK(base::SetLocalZone("UTC"));
    ASSERT_OK(base::MkdirAll(home_ + "/many", 0755));
    for (int i = 0; i < 150; ++i) {
        char name[16];
        // Files are created from e149 down to e000, so a sorted listing can't be a mere result of
        // creation order.
        std::snprintf(name, sizeof name, "e%03d", 149 - i);
        ASSERT_OK(base::WriteFile(home_ + "/many/" + name, "", 0644));
    }
    Session run =
        serve({pathReq(kOpendir, 1, "/many"), pathReq(kReaddir, 2, "d1"),
               pathReq(kReaddir, 3, "d1"), pathReq(kReaddir, 4, "d1"), pathReq(kReaddir, 5, "d1"),
               pathReq(kClose, 6, "d1"), pathReq(kReaddir, 7, "d1")});
    ASSERT_EQ(run.replies.size(), 7u);
    EXPECT_EQ(run.replies[0].handle(), "d1");
    std::vector<std::string> names;
    for (int i = 1; i <= 3; ++i) {
        std::vector<Entry> batch = run.replies[i].names();
        // The 150 entries come as 64 + 64 + 22. Only the READDIR after those, with nothing left to
        // give, answers end of file.
        EXPECT_EQ(batch.size(), i < 3 ? 64u : 22u);
        for (const Entry& e : batch) names.push_back(e.name);
    }
    ASSERT_EQ(names.size(), 150u);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(names.front(), "e000");
    EXPECT_EQ(run.replies[4].status(), "1 eof");
    EXPECT_EQ(run.replies[5].status(), "0 ");
    EXPECT_EQ(run.replies[6].status(), "4 unknown handle");

    // Each kind of entry and both forms of the date.
    put("old", "hello");
    ASSERT_EQ(::chmod((home_ + "/old").c_str(), 0640), 0);
    // The first element is the access time, which UTIME_OMIT leaves alone. The second is
    // 1583366400 + 46800 = 1583413200, the mtime checked on the wire further down.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1583366400 + 13 * 3600, 0}};  // 2020-03-05 13:00
    ASSERT_EQ(::utimensat(AT_FDCWD, (home_ + "/old").c_str(), times, 0), 0);
    put("new", "0123456789");
    int64_t now = base::Now().Unix();
    // Subtracting now % 86400 gives midnight UTC today, and 32400 + 300 seconds more make it
    // 09:05. Such a recent date is listed with its time of day, an old one with its year.
    struct timespec recent[2] = {{0, UTIME_OMIT}, {now - now % 86400 + 9 * 3600 + 5 * 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (home_ + "/new").c_str(), recent, 0), 0);
    ASSERT_EQ(::symlink("old", (home_ + "/link").c_str()), 0);
    ASSERT_EQ(::mkfifo((home_ + "/pipe").c_str(), 0600), 0);
    ASSERT_EQ(::chmod((home_ + "/many").c_str(), 01755), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, (home_ + "/many").c_str(), times, 0), 0);
    // Without AT_SYMLINK_NOFOLLOW this would change the date of "old", the file the link points
    // to.
    ASSERT_EQ(::utimensat(AT_FDCWD, (home_ + "/link").c_str(), recent, AT_SYMLINK_NOFOLLOW), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, (home_ + "/pipe").c_str(), recent, 0), 0);
    struct stat many {};
    ASSERT_EQ(::stat((home_ + "/many").c_str(), &many), 0);
    char manySize[16];
    // How large a directory is depends on the file system, so the expected column is built from
    // the size on disk.
    std::snprintf(manySize, sizeof manySize, "%8lld", static_cast<long long>(many.st_size));
    // Worked out at run time, because the day changes with each run while the time is fixed at
    // 09:05.
    const std::string newDate =
        base::Format(base::Time::Unix(recent[1].tv_sec), base::LocalZone(), "Jan _2") + " 09:05";

    // Three spellings of the home, which must give the same listing.
    for (const char* dir : {"/", "/home/alice", "."}) {
        SCOPED_TRACE(dir);
        run = serve({pathReq(kOpendir, 1, dir), pathReq(kReaddir, 2, "d1")});
        ASSERT_EQ(run.replies.size(), 2u);
        std::vector<Entry> entries = run.replies[1].names();
        ASSERT_EQ(entries.size(), 5u);
        // Entries come sorted by name, so the link is first. It is described itself and not
        // followed: its size of 3 is the length of its target, "old".
        EXPECT_EQ(entries[0].longName,
                  "Lrwxrwxrwx   1 root     root            3 " + newDate + " link");
        // The sticky bit from mode 01755 appears as the t after the d, although the numeric
        // attributes leave it out.
        EXPECT_EQ(entries[1].longName, "dtrwxr-xr-x   1 root     root     " +
                                           std::string(manySize) + " Mar  5  2020 many");
        EXPECT_EQ(entries[2].longName,
                  "-rw-r--r--   1 root     root           10 " + newDate + " new");
        EXPECT_EQ(entries[3].longName,
                  "-rw-r-----   1 root     root            5 Mar  5  2020 old");
        EXPECT_EQ(entries[4].longName,
                  "prw-------   1 root     root            0 " + newDate + " pipe");
        // The file type shares the number with the permissions: 0120000 marks a symbolic link and
        // 0777 is its mode.
        EXPECT_EQ(entries[0].attrs.perm, 0120777u);
        EXPECT_EQ(entries[1].attrs.perm, 040755u);  // no sticky bit on the wire
        EXPECT_EQ(entries[3].attrs.perm, 0100640u);
        EXPECT_EQ(entries[3].attrs.size, 5u);
        EXPECT_EQ(entries[3].attrs.mtime, 1583413200u);
        // The regular file type 0100000 is sent here, so only the long name, with its leading p,
        // tells that this is a pipe.
        EXPECT_EQ(entries[4].attrs.perm, 0100600u);  // a pipe is reported as a file
    }
}

TEST_F(SFTPTest, AttributesAndHandles) {
    put("file", "12345", 0600);
    ASSERT_EQ(::symlink("file", (home_ + "/link").c_str()), 0);
    Session run = serve({
        pathReq(kStat, 1, "/link"),                            // STAT follows
        pathReq(kLstat, 2, "/link"),                           // LSTAT does not
        pathReq(kOpendir, 3, "/"),                             // d1
        pathReq(kFstat, 4, "d1"),                              // FSTAT of a directory handle
        readReq(5, "d1", 0, 10),                               // READ of a directory handle
        Req(kFsetstat, 6).str("zz").u32(kAttrPerm).u32(0777),  // FSETSTAT of an unknown handle
        Req(kSetstat, 7).str("/file").u32(kAttrTimes).u32(1).u32(2),  // SETSTAT with times only
        chmodReq(8, "/link", 0640),      // through the link to the file
        openReq(9, "/file", kOpenRead),  // f2
        pathReq(kFstat, 10, "f2"),
        Req(kFsetstat, 11)
            .str("f2")
            .u32(kAttrSize | kAttrPerm)
            .u64(99)
            .u32(04604),  // size skipped, set-uid dropped
        pathReq(kStat, 12, "/nope"),
        chmodReq(13, "/nope", 0644),
    });
    ASSERT_THAT(run.result, IsOk());
    ASSERT_EQ(run.replies.size(), 13u);
    EXPECT_EQ(run.replies[0].attrs().perm, 0100600u);
    // Five bytes is the size of "file", so STAT went through the link.
    EXPECT_EQ(run.replies[0].attrs().size, 5u);
    EXPECT_EQ(run.replies[1].attrs().perm, 0120777u);
    EXPECT_EQ(run.replies[2].handle(), "d1");
    // d1 is open, but FSTAT and READ take only file handles, so to them it is unknown.
    EXPECT_EQ(run.replies[3].status(), "4 unknown handle");
    EXPECT_EQ(run.replies[4].status(), "4 unknown handle");
    EXPECT_EQ(run.replies[5].status(), "0 ");
    EXPECT_EQ(run.replies[6].status(), "0 ");
    EXPECT_EQ(run.replies[7].status(), "0 ");
    // Files and directories draw from one counter. The directory took number 1, so the first file
    // is f2.
    EXPECT_EQ(run.replies[8].handle(), "f2");
    // The mode was changed through the link, yet it shows on the file: 0100000 for the type plus
    // 0640.
    EXPECT_EQ(run.replies[9].attrs().perm, 0100640u);
    EXPECT_EQ(run.replies[10].status(), "0 ");
    EXPECT_EQ(run.replies[11].status(), "2 stat /nope: no such file or directory");
    EXPECT_EQ(run.replies[12].status(), "2 chmod /nope: no such file or directory");
    struct stat st {};
    ASSERT_EQ(::stat((home_ + "/file").c_str(), &st), 0);
    // The request asked for 04604, and without the set-uid bit 0604 remains. The size field comes
    // before the permissions, so its eight bytes must be read past even though the size itself is
    // not applied.
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(st.st_size, 5);
}

TEST_F(SFTPTest, NamesChange) {
    put("file", "content");
    put("other", "other");
    Session run = serve({
        pathReq(kMkdir, 1, "/a/b/c"),  // parents too
        pathReq(kMkdir, 2, "/a/b"),    // exists: fine
        pathReq(kMkdir, 3, "/file/x"),
        pathReq(kMkdir, 4, "/file"),
        Req(kRename, 5).str("/file").str("/a/b/c/moved"),
        Req(kRename, 6).str("/other").str("/a/b/c/moved"),  // replaces
        Req(kRename, 7).str("/gone").str("/x"),
        Req(kSymlink, 8).str("/a/b/c/moved").str("/home/alice/ln"),  // target kept as given
        pathReq(kReadlink, 9, "/ln"),
        pathReq(kReadlink, 10, "/a"),
        pathReq(kRemove, 11, "/a/b/c/moved"),
        pathReq(kRemove, 12, "/a/b/c"),  // an empty directory goes too
        pathReq(kRmdir, 13, "/ln"),      // RMDIR takes a file
        pathReq(kRmdir, 14, "/a"),       // not empty
        pathReq(kRemove, 15, "/missing"),
    });
    ASSERT_THAT(run.result, IsOk());
    ASSERT_EQ(run.replies.size(), 15u);
    EXPECT_EQ(run.replies[0].status(), "0 ");
    EXPECT_EQ(run.replies[1].status(), "0 ");
    // The message names the component that stands in the way, not the full path /file/x that was
    // asked for.
    EXPECT_EQ(run.replies[2].status(), "4 mkdir /file: not a directory");
    EXPECT_EQ(run.replies[3].status(), "4 mkdir /file: not a directory");
    EXPECT_EQ(run.replies[4].status(), "0 ");
    EXPECT_EQ(run.replies[5].status(), "0 ");
    EXPECT_EQ(run.replies[6].status(), "2 rename /gone /x: no such file or directory");
    EXPECT_EQ(run.replies[7].status(), "0 ");
    // In the SYMLINK request the first string is the target and the second the link. The target
    // comes back unchanged, while the link's own path, /home/alice/ln, was taken as /ln.
    EXPECT_EQ(run.replies[8].names()[0].name, "/a/b/c/moved");
    EXPECT_EQ(run.replies[9].status(), "4 readlink /a: invalid argument");
    EXPECT_EQ(run.replies[10].status(), "0 ");
    EXPECT_EQ(run.replies[11].status(), "0 ");
    EXPECT_EQ(run.replies[12].status(), "0 ");
    // RMDIR failures are worded as "remove", just like those of REMOVE.
    EXPECT_EQ(run.replies[13].status(), "4 remove /a: directory not empty");
    EXPECT_EQ(run.replies[14].status(), "2 remove /missing: no such file or directory");
    struct stat st {};
    ASSERT_EQ(::stat((home_ + "/a/b").c_str(), &st), 0);
    // Only "c" was removed, so its parents are left with the mode MKDIR gave them under the mask
    // 022.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // lstat looks at the link itself. Its target is gone by now, so stat would fail even if the
    // link were still there.
    EXPECT_NE(::lstat((home_ + "/ln").c_str(), &st), 0);
    EXPECT_NE(::lstat((home_ + "/file").c_str(), &st), 0);
}

// A NUL byte in a path would cut the name the kernel sees short: "keep\0x" must not touch
// "keep".
TEST_F(SFTPTest, NulBytesInPathsAreRefused) {
    put("keep", "kept");
    // The length of 6 is needed, as a string built from the literal alone would end at the NUL and
    // be just "keep".
    const std::string nul("keep\0x", 6);
    // Messages show the whole path, NUL included, and std::string compares all of it.
    const std::string shown = "/" + nul;
    Session run = serve({pathReq(kRemove, 1, nul), pathReq(kRmdir, 2, nul),
                         openReq(3, nul, kOpenWrite | kOpenCreate | kOpenTruncate),
                         chmodReq(4, nul, 0600), Req(kRename, 5).str(nul).str("/moved"),
                         Req(kRename, 6).str("/keep").str(nul), Req(kSymlink, 7).str(nul).str("/l"),
                         pathReq(kMkdir, 8, nul), pathReq(kReadlink, 9, nul)});
    ASSERT_EQ(run.replies.size(), 9u);
    EXPECT_EQ(run.replies[0].status(), "4 remove " + shown + ": invalid argument");
    EXPECT_EQ(run.replies[2].status(), "4 open " + shown + ": path contains a NUL byte");
    EXPECT_EQ(run.replies[5].status(), "4 rename /keep " + shown + ": invalid argument");
    // The target is shown as the client sent it, without a leading "/", unlike the paths in the
    // other messages.
    EXPECT_EQ(run.replies[6].status(), "4 symlink " + nul + " /l: invalid argument");
    // Covers the replies not compared in full above: each one has to be a status with code 4.
    for (const Reply& r : run.replies) EXPECT_EQ(r.status().substr(0, 2), "4 ");
    EXPECT_EQ(get(home_ + "/keep"), "kept");
    struct stat st {};
    ASSERT_EQ(::stat((home_ + "/keep").c_str(), &st), 0);
    // The SETSTAT asked for 0600, so the 0644 that put gave the file shows it was not applied to
    // "keep".
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_NE(::lstat((home_ + "/l").c_str(), &st), 0);
}

// Counts this process's descriptors through Linux's /proc. The iterator's own descriptor is
// counted too, but equally in each call, so comparing two results still works.
size_t openFds() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : stdfs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

TEST_F(SFTPTest, EveryHandleIsClosedWhenTheSessionEnds) {
    put("file", "x");
    const size_t before = openFds();
    const std::vector<std::string> opens = {
        openReq(1, "/file", kOpenRead), openReq(2, "/file", kOpenRead), pathReq(kOpendir, 3, "/")};
    struct Case {
        const char* name;
        std::string end;
    };
    // Three ways for a session to stop with three handles open and no CLOSE sent. The empty string
    // adds nothing, so there the input ends right after the last request.
    const Case ends[] = {
        {"end of input", ""}, {"cut inside a packet", be32(50) + "\x05"}, {"bad length", be32(0)}};
    for (const Case& c : ends) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> packets = opens;
        packets.push_back(c.end);
        Session run = serve(packets);
        // The opens must have been answered, or the count of descriptors below would prove
        // nothing.
        EXPECT_EQ(run.replies.size(), 3u);
        EXPECT_EQ(openFds(), before);
    }
}

TEST_F(SFTPTest, AMissingHomeIsAnError) {
    ChunkReader reader(Req(kInit, 3), 100);
    base::StringWriter out;
    EXPECT_THAT(ServeSFTP(reader, out, SFTPAccount{"bob", tmp_ + "/nohome"}),
                HasErrorText("sftp: home " + tmp_ + "/nohome: no such file or directory"));
    // The INIT waiting in the input gets no answer: a missing home ends the session before
    // anything is written.
    EXPECT_EQ(out.String(), "");
}

}  // namespace
}  // namespace zelko::svc
