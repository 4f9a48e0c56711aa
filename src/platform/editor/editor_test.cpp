/*
 * Feeds the editor lists of input lines and checks what is left behind: the buffer, the cursor,
 * the message, the files written and the bytes drawn. A Harness joins an Editor to an in-memory
 * file host and to an input queue. Open loads the path, consumes the queue, and returns at a quit
 * command or when the queue runs dry, after which the test reads the editor's state. A Harness may
 * be opened more than once, and its files, write count and output carry over from one open to the
 * next. One test replaces the in-memory host with the real file host, mounted on a temporary
 * directory.
 */
#include "platform/editor/editor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "base/json.h"
#include "core/svc/fshost/fshost.h"
#include "core/svc/fshost/hostfs.h"
#include "core/svc/fshost/ops.h"
#include "core/svc/fshost/vfs.h"

namespace zelko::editor {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Lines = std::vector<std::string>;

// The file host as the editor sees it: files in a map, directories in a set, and failures
// to read a path (other than its absence) or to write at all.
class FakeFs final : public svc::Caller {
  public:
    std::map<std::string, std::string> files;
    std::set<std::string> dirs{"/"};
    std::map<std::string, std::string> readErrors;  // path -> the file host's text
    bool failWrites = false;
    int writes = 0;

    // The EXPECTs do not stop the call, so a request with the wrong service or transaction number
    // fails the test and is still answered.
    svc::CallResult Call(std::string_view service, svc::Msg request) override {
        EXPECT_EQ(service, "fshost");
        EXPECT_EQ(request.TxID, 0u);
        return {handle(request), std::nullopt};
    }

  private:
    // The parent of "/d/f" is "/d". A slash at index 0 is handled apart because substr(0, 0) would
    // give "" for "/f" instead of "/". The path must contain a slash.
    static std::string parentOf(const std::string& p) {
        size_t slash = p.rfind('/');
        return slash == 0 ? "/" : p.substr(0, slash);
    }

    svc::Msg handle(const svc::Msg& req) {
        namespace op = svc::ops::fshost;
        if (req.Ordinal == op::kReadDir) {
            std::string dir;
            (void)base::json::Unmarshal(req.Data.str(), dir);
            // Failing for an unknown directory is what sends the editor's search for a missing
            // path up to the next ancestor. For "/gone/f", "/gone" cannot be listed, then "/"
            // lists no "gone", so the file counts as new.
            if (!dirs.count(dir)) return svc::errorReply("not found: " + dir);
            std::vector<svc::DirEntry> out;
            // The root is left out because parentOf("/") is "/" itself; it would be listed as its
            // own child with an empty name.
            for (const auto& d : dirs)
                if (d != "/" && parentOf(d) == dir)
                    out.push_back({d.substr(d.rfind('/') + 1), true, 0});
            for (const auto& [f, _] : files)
                if (parentOf(f) == dir) out.push_back({f.substr(f.rfind('/') + 1), false, 0});
            // Unreadable paths are listed as well, so a failed read of one can be told from a path
            // that does not exist. A path held in both maps would be listed twice.
            for (const auto& [f, _] : readErrors)
                if (parentOf(f) == dir) out.push_back({f.substr(f.rfind('/') + 1), false, 0});
            return svc::reply(op::kReadDir, out);
        }
        if (req.Ordinal == op::kReadFile) {
            std::string path;
            (void)base::json::Unmarshal(req.Data.str(), path);
            // Looked up before the files, so a path with a read error goes on failing even after a
            // write has given it content.
            if (auto e = readErrors.find(path); e != readErrors.end())
                return svc::errorReply(e->second);
            if (dirs.count(path)) return svc::errorReply("is a directory: " + path);
            auto f = files.find(path);
            if (f == files.end()) return svc::errorReply("not found: " + path);
            return svc::reply(op::kReadFile, f->second);
        }
        if (req.Ordinal == op::kWriteFile) {
            // Counted before the argument is decoded and before failWrites is looked at, so a
            // count of 0 shows that no write request arrived at all, not merely that none
            // succeeded.
            ++writes;
            auto arg = base::json::Unmarshal<nlohmann_free_write>(req.Data.str());
            if (!arg.ok()) return svc::errorReply("malformed argument");
            if (failWrites) return svc::errorReply("no space left on device");
            files[arg.value().path] = arg.value().content;
            return svc::okReply(op::kWriteFile);
        }
        return svc::errorReply("unknown fs operation");
    }

  public:
    // Public so that the field macro after the class can name it. handle() can use it although it
    // is declared further down, because member function bodies are compiled with the whole class
    // in view.
    struct nlohmann_free_write {
        std::string path;
        std::string content;
    };
};
// Binds the JSON keys of a write request to the fields; the keys must match what the editor sends,
// or the write never reaches the files map as intended.
ZELKO_JSON_FIELDS(FakeFs::nlohmann_free_write, (path, "path"), (content, "content"))

// Input lines from a list; then the end of input.
class FakeInput final : public LineInput {
  public:
    std::deque<std::string> lines;
    // The empty result ends the editor's loop, so a test needs no quit command; running() is then
    // still true, which is how tests tell a quit from spent input.
    std::optional<std::string> ReadLine() override {
        if (lines.empty()) return std::nullopt;
        std::string l = lines.front();
        lines.pop_front();
        return l;
    }
};

// Member order matters: the editor keeps references to fs, in and out, so they are declared first,
// built before it and destroyed after it.
struct Harness {
    FakeFs fs;
    FakeInput in;
    base::StringWriter out;
    Editor ed{fs, in, out};

    // Opens `path` and feeds `input`, to the end of input or a quit.
    void open(std::string_view path, Lines input) {
        // Replaces the queue, dropping lines an earlier quit left unread. The output is not
        // cleared and goes on growing.
        in.lines.assign(input.begin(), input.end());
        ed.Open(path);
    }
    // The last screen drawn.
    std::string screen() {
        // A drawing begins with the clear-screen and cursor-home sequences, so the text from the
        // last such pair onward is the newest screen. Without one, the whole output is returned.
        std::string all = out.String();
        size_t at = all.rfind("\033[2J\033[H");
        return at == std::string::npos ? all : all.substr(at);
    }
};

// --- Files ----------------------------------------------------------------------------------

TEST(EditorFiles, LoadsAndSaves) {
    struct Case {
        const char* name;
        std::optional<std::string> content;  // none: no such file
        Lines want;
        const char* message;
        const char* saved;  // what :w writes
        const char* savedMessage;
    };
    // A save ends every line with a line feed, even when the file had none at its end: "a\nb" is 3
    // bytes when loaded and 4 when written. An empty or missing file becomes one empty line, which
    // is saved as a single "\n". Carriage returns belong to the line text and are counted, giving
    // 6 bytes for two lines.
    const Case cases[] = {
        {"two lines", "a\nb\n", {"a", "b"}, "\"/f\" 2L", "a\nb\n", "\"/f\" 2L, 4B written"},
        {"no last line end", "a\nb", {"a", "b"}, "\"/f\" 2L", "a\nb\n", "\"/f\" 2L, 4B written"},
        {"empty file", "", {""}, "\"/f\" 1L", "\n", "\"/f\" 1L, 1B written"},
        {"carriage returns stay",
         "a\r\nb\r\n",
         {"a\r", "b\r"},
         "\"/f\" 2L",
         "a\r\nb\r\n",
         "\"/f\" 2L, 6B written"},
        {"missing", std::nullopt, {""}, "\"/f\" [New File]", "\n", "\"/f\" 1L, 1B written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        if (c.content) h.fs.files["/f"] = *c.content;
        // With no input, Open returns right after loading, so the load message is still there to
        // compare.
        h.open("/f", {});
        EXPECT_EQ(h.ed.lines(), c.want);
        EXPECT_EQ(h.ed.message(), c.message);
        EXPECT_FALSE(h.ed.msgError());
        EXPECT_FALSE(h.ed.modified());
        h.in.lines = {":w"};
        h.ed.Open("/f");  // loads again, then writes
        EXPECT_EQ(h.fs.files["/f"], c.saved);
        EXPECT_EQ(h.ed.message(), c.savedMessage);
    }
}

// Only an answer that the file does not exist opens a new, writable buffer; any other read
// failure keeps the file from being replaced by the empty buffer until the write is forced.
TEST(EditorFiles, AnUnreadFileIsNeverOverwrittenUnasked) {
    struct Case {
        const char* name;
        const char* path;
        bool newFile;
    };
    // The last case shows why the read error alone does not decide. Reading "/d/file/x" answers
    // "not found", and "/d/file" cannot be listed, but "/d" does list "file". The path is
    // therefore not taken for a new file, and the write is refused.
    const Case cases[] = {
        {"missing file", "/d/f", true},
        {"missing directory", "/gone/f", true},
        {"permission denied", "/d/locked", false},
        {"i/o error", "/d/bad", false},
        {"a directory", "/d/sub", false},
        {"below a file", "/d/file/x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.fs.dirs = {"/", "/d", "/d/sub"};
        h.fs.files["/d/file"] = "keep\n";
        h.fs.readErrors["/d/locked"] = "open /d/locked: permission denied";
        h.fs.readErrors["/d/bad"] = "read /d/bad: input/output error";
        h.open(c.path, {"i", "new", "ESC", ":w"});
        if (c.newFile) {
            // The in-memory host does not check that the parent directory exists, so the write to
            // "/gone/f" goes through.
            EXPECT_EQ(h.fs.files[c.path], "new\n");
            continue;
        }
        EXPECT_THAT(h.ed.message(), HasSubstr("was not read: add ! to write over it"));
        EXPECT_TRUE(h.ed.msgError());
        // The refusal comes from the editor before the host is asked, and the typed text stays in
        // the buffer, still marked as modified.
        EXPECT_EQ(h.fs.writes, 0);
        EXPECT_TRUE(h.ed.modified());
    }
    Harness h;
    h.fs.dirs = {"/", "/d"};
    h.fs.readErrors["/d/locked"] = "open /d/locked: permission denied";
    h.open("/d/locked", {});
    EXPECT_EQ(h.ed.message(),
              "\"/d/locked\" not read: open /d/locked: permission denied "
              "(:w! writes over it)");
    EXPECT_TRUE(h.ed.msgError());
    // ":wq" and ":x" are refused and must not quit either, or the later lines would go unread.
    // ":w!" writes and lifts the refusal, so the plain ":w" after it passes: two writes in all.
    h.open("/d/locked", {"i", "x", "ESC", ":wq", ":x", ":w!", ":w"});
    EXPECT_EQ(h.fs.files["/d/locked"], "x\n");
    EXPECT_EQ(h.fs.writes, 2);  // w! and the plain w after it
    EXPECT_TRUE(h.ed.running());
    // Another path is no unread file.
    Harness other;
    other.fs.readErrors["/locked"] = "permission denied";
    // The refusal is tied to the path that failed to load. Writing elsewhere needs no "!", and the
    // unnamed-by-force target becomes the buffer's file name.
    other.open("/locked", {":w /copy"});
    EXPECT_EQ(other.fs.files["/copy"], "\n");
    EXPECT_EQ(other.ed.filename(), "/copy");
}

TEST(EditorFiles, ASavedFileOnDiskKeepsItsModeAndWritesWhole) {
    namespace fs = std::filesystem;
    // The process id in the name keeps test processes running at the same time out of each other's
    // directory.
    fs::path dir = fs::temp_directory_path() / ("editor_test_" + std::to_string(::getpid()));
    fs::create_directories(dir / "sub");
    { std::ofstream(dir / "f") << "old\n"; }
    ::chmod((dir / "f").c_str(), 0640);
    auto host = svc::NewFsHost();
    auto disk = svc::NewHostFS("/disk", dir.string());
    ASSERT_TRUE(disk.ok());
    host->Mount("/disk", disk.value());
    // Passes a request straight to the file host's handler, so the editor works on real files
    // without any service transport between them.
    struct Local final : svc::Caller {
        svc::FsHost& fs;
        explicit Local(svc::FsHost& f) : fs(f) {}
        svc::CallResult Call(std::string_view, svc::Msg m) override { return {fs.Handle(m), {}}; }
    } caller(*host);
    FakeInput in;
    base::StringWriter out;
    {
        Editor ed(caller, in, out);
        // "A" starts inserting at the end of "old", so the buffer becomes "oldnew": 6 bytes and a
        // line feed make the 7 in the message.
        in.lines = {"A", "new", "ESC", ":wq"};
        ed.Open("/disk/f");
        EXPECT_EQ(ed.message(), "\"/disk/f\" 1L, 7B written");
        EXPECT_FALSE(ed.running());
    }
    std::ifstream f(dir / "f");
    std::string text((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(text, "oldnew\n");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "f").c_str(), &st), 0);
    // The mask drops the file type bits. 0640 was set before the editor ran, so finding it again
    // shows that the save kept the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    {
        // A directory on disk is no new file: the write is refused.
        Editor ed(caller, in, out);
        in.lines = {"i", "x", "ESC", ":w"};
        ed.Open("/disk/sub");
        EXPECT_THAT(ed.message(), HasSubstr("was not read"));
        EXPECT_TRUE(fs::is_directory(dir / "sub"));
        // A file that does not exist on disk is.
        in.lines = {"i", "y", "ESC", ":w"};
        ed.Open("/disk/fresh");
        EXPECT_EQ(ed.message(), "\"/disk/fresh\" 1L, 2B written");
    }
    fs::remove_all(dir);
}

TEST(EditorFiles, CommandsOnFiles) {
    struct Case {
        const char* name;
        Lines input;
        Lines want;
        const char* message;
        bool error;
        bool running;
    };
    // "x" takes the "o" of "one", leaving "ne" and a modified buffer. ":r" splits "a\nb\n" at its
    // line feeds into "a", "b" and "", so it reports 3 lines where loading the same file would
    // give 2. In command mode, lines are appended to the command until an empty line runs it: "w"
    // and " /tmp/a" become "w /tmp/a". A line beginning with the escape byte leaves the mode, and
    // its rest runs in normal mode.
    const Case cases[] = {
        {"q on a modified buffer",
         {"x", ":q"},
         {"ne", "two"},
         "E37: No write since last change (add ! to override)",
         true,
         true},
        {"q!", {"x", ":q!"}, {"ne", "two"}, "", false, false},
        {"e on a modified buffer",
         {"x", ":e /other"},
         {"ne", "two"},
         "E37: No write since last change (add ! to override)",
         true,
         true},
        {"e! on a modified buffer", {"x", ":e! /other"}, {"other"}, "\"/other\" 1L", false, true},
        {"e on a saved buffer", {":e /other"}, {"other"}, "\"/other\" 1L", false, true},
        {"e without a path", {":e"}, {"one", "two"}, "E32: No file name", true, true},
        {"wq when the save fails",
         {"x", ":wq"},
         {"ne", "two"},
         "E212: Can't open file for writing: /f",
         true,
         true},
        {"r two lines",
         {":r /other2"},
         {"one", "a", "b", "", "two"},
         "3 lines read from /other2",
         false,
         true},
        {"r missing", {":r /nope"}, {"one", "two"}, "E484: Can't open file /nope", true, true},
        {"r without a path", {":r"}, {"one", "two"}, "Usage: :r <file>", true, true},
        {"unknown",
         {":sx/a/b/"},
         {"one", "two"},
         "E492: Not an editor command: sx/a/b/",
         true,
         true},
        {"typed in parts",
         {":", "w", " /tmp/a", ""},
         {"one", "two"},
         "\"/tmp/a\" 2L, 8B written",
         false,
         true},
        {"escape then wq in command mode",
         {":", "\x1b:wq"},
         {"one", "two"},
         "\"/f\" 2L, 8B written",
         false,
         false},
        {"escape then wq in normal mode",
         {"\x1b:wq"},
         {"one", "two"},
         "\"/f\" 2L, 8B written",
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.fs.files["/f"] = "one\ntwo\n";
        h.fs.files["/other"] = "other\n";
        h.fs.files["/other2"] = "a\nb\n";
        // Chosen by the case's name, so renaming that case means changing this string too.
        h.fs.failWrites = std::string(c.name) == "wq when the save fails";
        h.open("/f", c.input);
        EXPECT_EQ(h.ed.lines(), c.want);
        EXPECT_EQ(h.ed.message(), c.message);
        EXPECT_EQ(h.ed.msgError(), c.error);
        EXPECT_EQ(h.ed.running(), c.running);
        EXPECT_EQ(h.ed.mode(), Mode::Normal);
    }
    Harness h;
    h.fs.files["/f"] = "a\nb\n";
    h.open("/f", {":r /missing"});
    // A read that fails must not leave a snapshot behind, or the next undo would appear to do
    // nothing.
    EXPECT_EQ(h.ed.undoDepth(), 0u);
    h.open("", {":w"});
    EXPECT_EQ(h.ed.message(), "E32: No file name");
}

// --- Editing ----------------------------------------------------------------------------------

struct EditCase {
    const char* name;
    const char* content;
    Lines input;
    Lines want;
    // A byte offset, not a character count: in "é日x" the "x" is at 5, after 2 bytes and 3 bytes.
    int cx;
    int cy;
    // A case that gives no message demands an empty one. That works because the load message is
    // gone once an input line has been handled.
    const char* message = "";
};

void runEdits(const std::vector<EditCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.fs.files["/f"] = c.content;
        h.open("/f", c.input);
        EXPECT_EQ(h.ed.lines(), c.want);
        EXPECT_EQ(h.ed.cx(), c.cx);
        EXPECT_EQ(h.ed.cy(), c.cy);
        // A null message skips the comparison, unlike the default empty string.
        if (c.message) {
            EXPECT_EQ(h.ed.message(), c.message);
        }
    }
}

TEST(EditorEdit, InsertMode) {
    // Words such as ESC, ENTER, TAB and BACKSPACE as a whole line stand for the key; other lines
    // are typed as text, and an empty line starts a new one. In insert mode an escape byte
    // followed by text is text too, so "\x1b:wq" adds 4 bytes. With auto-indent, ENTER after "
    // ab" carries over two blanks, and "c" leaves the cursor at 3. ESC steps back one character:
    // after "a日" from 4 to 1.
    runEdits({
        {"hello then enter", "", {"i", "hello", ""}, {"hello", ""}, 0, 1},
        {"escape steps left", "", {"i", "abc", "ESC"}, {"abc"}, 2, 0},
        {"escape byte then text is text", "", {"i", "\x1b:wq"}, {"\x1b:wq"}, 4, 0},
        {"autoindent", "  ab", {"A", "ENTER", "c"}, {"  ab", "  c"}, 3, 1},
        {"noai", "  ab", {":set noai", "A", "ENTER", "c"}, {"  ab", "c"}, 1, 1},
        {"tab inserts blanks", "x", {"i", "TAB"}, {"    x"}, 4, 0},
        {"backspace joins lines", "ab\ncd", {"j", "i", "BACKSPACE"}, {"abcd"}, 2, 0},
        {"backspace at the start does nothing", "ab", {"i", "\x7f"}, {"ab"}, 0, 0},
        {"o keeps the indent", "\tx\ny", {"o", "z"}, {"\tx", "\tz", "y"}, 2, 1},
        {"O above", "x", {"O", "w"}, {"w", "x"}, 1, 0},
        {"a then I", "  ab", {"$", "a", "c", "ESC", "I", "-"}, {"  -abc"}, 3, 0},
        // UTF-8: backspace, x, h, l, a and the escape step take whole characters.
        {"backspace a character", "", {"i", "aé", "BACKSPACE"}, {"a"}, 1, 0},
        {"x a character", "éa", {"x"}, {"a"}, 0, 0},
        {"l over a character", "é日x", {"l", "l"}, {"é日x"}, 5, 0},
        {"h over a character", "é日x", {"$", "h"}, {"é日x"}, 2, 0},
        {"a after a character", "日x", {"a", "-"}, {"日-x"}, 4, 0},
        {"escape steps a character", "", {"i", "a日", "ESC"}, {"a日"}, 1, 0},
        {"dollar on a wide last character", "a日", {"$"}, {"a日"}, 1, 0},
        {"search text before a character", "x\n日本", {"/本"}, {"x", "日本"}, 3, 1, "/本"},
    });
}

// Each case also pins where the cursor ends, which depends on the kind of text in the register.
// Whole lines pasted with "p" go below, cursor at column 0: "5", "yy", "p" ends on row 5. A piece
// goes inside the line and the cursor rests on its last character: "def" put before "abc" ends at
// 2.
TEST(EditorEdit, NormalModeCommands) {
    // "dw" deletes up to where "w" lands. On the last word of the buffer "w" stops at the last
    // character, so "def" loses "de" and keeps "f"; with a line below, "w" moves there and nothing
    // is deleted. An empty pattern with "g" matches before each character and at the end, turning
    // "ab" into "-a-b-". Searches wrap: "?a" from row 0 finds row 2. Line numbers beyond the
    // buffer go to the nearest line, even 999999999999.
    runEdits({
        {"dd one line", "only", {"dd"}, {""}, 0, 0},
        {"dd then u", "only", {"dd", "u"}, {"only"}, 0, 0},
        {"dd last line", "a\nb", {"j", "dd"}, {"a"}, 0, 0},
        {"x on an empty line", "", {"x"}, {""}, 0, 0},
        {"J skips blanks", "a\n   b", {"J"}, {"a b"}, 1, 0},
        {"J on the last line", "a", {"J"}, {"a"}, 0, 0},
        {"dw a middle word", "abc def ghi", {"w", "dw"}, {"abc ghi"}, 4, 0},
        {"dw the last word then a line", "abc def\nx", {"w", "dw"}, {"abc def", "x"}, 0, 1},
        {"dw the last word of the buffer", "abc def", {"w", "dw"}, {"abc f"}, 4, 0},
        {"w from the blank", "abc def ghi", {"l", "l", "l", "w"}, {"abc def ghi"}, 8, 0},
        {"b", "abc def", {"$", "b"}, {"abc def"}, 4, 0},
        {"b at column 0", "abc\nx", {"j", "b"}, {"abc", "x"}, 2, 0},
        {"d$", "abcdef", {"l", "l", "d$"}, {"ab"}, 1, 0},
        {"d0", "abcdef", {"l", "l", "d0"}, {"cdef"}, 0, 0},
        {"dG", "a\nb\nc", {"j", "dG"}, {"a"}, 0, 0},
        {"yy p", "1\n2\n3\n4\n5\n6", {"5", "yy", "p"}, {"1", "2", "3", "4", "5", "5", "6"}, 0, 5},
        {"d$ P", "abcdef", {"l", "l", "l", "d$", "0", "P"}, {"defabc"}, 2, 0},
        {"p a piece after a character", "日x", {"$", "d$", "0", "p"}, {"日x"}, 3, 0},
        {"number goes to a line", "a\nb\nc", {"+3"}, {"a", "b", "c"}, 0, 2},
        {"big number", "a\nb\nc", {"999999999999"}, {"a", "b", "c"}, 0, 2},
        {"colon number", "a\nb\nc", {":0"}, {"a", "b", "c"}, 0, 0},
        {"G and gg", "a\nb\nc", {"G", "gg"}, {"a", "b", "c"}, 0, 0},
        {"caret", "   x", {"^"}, {"   x"}, 3, 0},
        {"unknown does nothing", "a", {"zz"}, {"a"}, 0, 0, ""},
        {"s first", "aaa", {":s /a/b/"}, {"baa"}, 0, 0},
        {"s global", "aaa", {":s /a/b/g"}, {"bbb"}, 0, 0},
        {"s with blanks", "a b", {":s /a b/c d/"}, {"c d"}, 0, 0},
        {"s empty old global", "ab", {":s //-/g"}, {"-a-b-"}, 0, 0},
        {"s usage", "aaa", {":s /a/"}, {"aaa"}, 0, 0, "Usage: :s/old/new/[g]"},
        {"s without a match", "aaa", {":s /x/y/"}, {"aaa"}, 0, 0, ""},
        {"search", "foo\nbar foo", {"/foo"}, {"foo", "bar foo"}, 4, 1, "/foo"},
        {"search own line only", "xab ab", {"/ab"}, {"xab ab"}, 1, 0, "/ab"},
        {"search backwards", "a\nb\na", {"?a"}, {"a", "b", "a"}, 0, 2, "/a"},
        {"N turns the search", "a\nb\na", {"?a", "N"}, {"a", "b", "a"}, 0, 0, "/a"},
        {"search typed in parts",
         "a\nfoo",
         {"/", "fo", "x", "BACKSPACE", "o", ""},
         {"a", "foo"},
         0,
         1,
         "/foo"},
        {"not found", "a", {"/zz"}, {"a"}, 0, 0, "E486: Pattern not found: zz"},
        {"no previous pattern", "a", {"n"}, {"a"}, 0, 0, "E35: No previous search pattern"},
        {"visual delete", "a\nb\nc\nd", {"j", "v", "j", "d"}, {"a", "d"}, 0, 1},
        {"visual yank",
         "a\nb\nc",
         {"v", "j", "j", "y", "G", "p"},
         {"a", "b", "c", "a", "b", "c"},
         0,
         3},
        {"visual yank message", "a\nb", {"v", "y"}, {"a", "b"}, 0, 0, "1 lines yanked"},
        {"visual delete all", "a\nb", {"v", "j", "x"}, {""}, 0, 0},
        {"set shows", "a", {":set"}, {"a"}, 0, 0, "number=true tabstop=4 autoindent=true"},
        {"set ts out of range",
         "a",
         {":set ts=0 ts=17", ":set"},
         {"a"},
         0,
         0,
         "number=true tabstop=4 autoindent=true"},
        {"set ts and nonu",
         "a",
         {":set ts=8 nonu", ":set"},
         {"a"},
         0,
         0,
         "number=false tabstop=8 autoindent=true"},
        {"undo at the oldest", "a", {"u"}, {"a"}, 0, 0, "Already at oldest change"},
        {"redo at the newest", "a", {"U"}, {"a"}, 0, 0, "Already at newest change"},
        {"undo then redo", "ab", {"x", "u", "U"}, {"b"}, 0, 0},
        {"CTRL-D",
         "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13",
         {"CTRL-D", "CTRL-D"},
         {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13"},
         0,
         12},
    });
}

TEST(EditorEdit, UndoKeepsAHundredSnapshotsAndTheSavedMark) {
    Harness h;
    h.fs.files["/f"] = "";
    Lines input;
    for (int i = 0; i < 101; ++i) input.push_back("x");
    // One more undo than the hundred snapshots kept, so the last one finds the stack empty and
    // says so.
    for (int i = 0; i < 101; ++i) input.push_back("u");
    h.open("/f", input);
    EXPECT_EQ(h.ed.undoDepth(), 0u);
    EXPECT_EQ(h.ed.message(), "Already at oldest change");
    // Change, save, undo: the buffer differs from the file and carries no mark.
    h.fs.files["/f"] = "ab\n";
    // A snapshot holds the modified mark beside the lines. The one taken before "x" was
    // unmodified, so undo brings that back even though ":w" has since put "b" in the file.
    h.open("/f", {"x", ":w", "u"});
    EXPECT_EQ(h.ed.lines(), Lines{"ab"});
    EXPECT_FALSE(h.ed.modified());
    // A snapshot is a copy: editing after it leaves it alone.
    h.fs.files["/f"] = "ab\n";
    h.open("/f", {"yy", "p", "x", "u", "u"});
    EXPECT_EQ(h.ed.lines(), Lines{"ab"});
}

TEST(EditorEdit, InputEndingInInsertModeDropsTheChanges) {
    Harness h;
    h.fs.files["/f"] = "keep\n";
    // The input ends without an ESC, so Open returns while still in insert mode and the typed text
    // never reaches the file host.
    h.open("/f", {"i", "typed"});
    EXPECT_EQ(h.ed.mode(), Mode::Insert);
    EXPECT_EQ(h.fs.files["/f"], "keep\n");
    EXPECT_EQ(h.fs.writes, 0);
}

// --- Screen -------------------------------------------------------------------------------

TEST(EditorScreen, DrawsRowsGutterStatusAndMessage) {
    Harness h;
    h.fs.files["/f"] = "let x = 1\n\tb\nc\nd\ne\n";
    // Moving to the second line puts the cursor bar there, leaving the first line to show the
    // syntax colours. It also clears the load message.
    h.open("/f", {"j"});
    std::string want = "\033[2J\033[H";
    want += "\033[90m  1 \033[0m\x1b[94mlet\x1b[0m x = \x1b[92m1\x1b[0m\n";
    // The cursor's row is drawn without syntax colours, its tab widened to 4 blanks. Padding fills
    // the 80 columns: 4 go to the gutter and 5 to "    b", leaving 71.
    want += "\033[90m  2 \033[0m\033[47;30m    b" + std::string(80 - 4 - 5, ' ') + "\033[0m\n";
    want += "\033[90m  3 \033[0mc\n\033[90m  4 \033[0md\n\033[90m  5 \033[0me\n";
    // Of the 24 rows, the status and message lines take 2. The 5 lines of the file leave 17 rows
    // for tildes.
    for (int i = 5; i < 22; ++i) want += "    \033[34m~\033[0m\n";
    std::string left = " NORMAL | /f", right = "Ln 2, Col 1 | 5 lines ";
    want +=
        "\033[7m" + left + std::string(80 - left.size() - right.size(), ' ') + right + "\033[0m\n";
    // The message row is printed even when there is nothing to say, so the screen keeps its
    // height.
    want += "\n";
    EXPECT_EQ(h.screen(), want);

    std::string text;
    for (int i = 0; i < 1000; ++i) text += "x\n";
    h.fs.files["/g"] = text;
    h.open("/g", {"G"});
    EXPECT_THAT(h.screen(), HasSubstr("\033[90m1000 \033[0m\033[47;30m"));
    EXPECT_THAT(h.screen(), HasSubstr("\033[90m 979 \033[0mx\n"));
    EXPECT_EQ(h.ed.top(), 978);
}

TEST(EditorScreen, StatusOfAnUnnamedModifiedBufferAndErrors) {
    Harness h;
    h.open("", {});
    EXPECT_EQ(h.ed.message(), "[New Buffer] -- i to type, Esc then :q! to quit --");
    // "é" takes two bytes, so the cursor is at 2 and the status line, counting from 1, shows
    // column 3.
    h.open("", {"i", "é"});
    std::string left = " INSERT | [No Name] [+]", right = "Ln 1, Col 3 | 1 lines ";
    // The gap counts characters, not bytes.
    EXPECT_THAT(h.screen(), HasSubstr("\033[7m" + left + std::string(80 - 23 - right.size(), ' ') +
                                      right + "\033[0m\n\n"));
    // The line before ended in insert mode; the leading ESC makes sure the colon is read as a
    // normal-mode key.
    h.open("", {"ESC", ":nope"});
    EXPECT_THAT(h.screen(),
                HasSubstr("\033[0m\n\033[31mE492: Not an editor command: nope\033[0m\n"));
    // Nothing runs "wq" here, since no empty line follows; the unfinished command is shown in the
    // message row after its colon.
    h.open("", {":", "wq"});
    EXPECT_THAT(h.screen(), HasSubstr(" COMMAND | "));
    EXPECT_THAT(h.screen(), testing::EndsWith("\033[0m\n:wq\n"));
    h.open("", {"ESC", "ESC", "?", "ab"});
    EXPECT_THAT(h.screen(), testing::EndsWith("\033[0m\n?ab\n"));
    for (auto m : {Mode::Normal, Mode::Insert, Mode::Command, Mode::Search, Mode::Visual})
        EXPECT_NE(ModeName(m), "?");
    // The enum has a fixed underlying type, so 7 is a valid value to pass although no mode has it.
    EXPECT_EQ(ModeName(static_cast<Mode>(7)), "?");
}

// --- Running the buffer ---------------------------------------------------------------------

TEST(EditorRun, ShowsTheOutputThenReturns) {
    struct Case {
        const char* name;
        lang::RunOutput result;
        const char* screen;
        const char* message;
    };
    // Output without a final line end is given one, so the prompt keeps its blank line above.
    // Output made of blanks alone counts as none and is replaced by a notice.
    const Case cases[] = {
        {"ok",
         {"a\nb\n", true},
         "\033[2J\033[H\033[94m── :run ──\033[0m\n\na\nb\n\n\033[90m[ press Enter to return "
         "]\033[0m\n",
         "ran ok"},
        {"error without a line end",
         {"a\nthrow: x", false},
         "\033[2J\033[H\033[91m── :run · error ──\033[0m\n\na\nthrow: x\n\n\033[90m[ press Enter "
         "to return ]\033[0m\n",
         "run failed"},
        {"blank",
         {" \n", true},
         "\033[2J\033[H\033[94m── :run ──\033[0m\n\n\033[90m(no output)\033[0m\n\n\033[90m[ press "
         "Enter to return ]\033[0m\n",
         "ran ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.fs.files["/s.tv"] = "print(1)\nprint(2)\n";
        Lines seen;
        // Stands in for the script engine: it records the lines it was handed and returns the
        // case's fixed result, so no script is really run.
        h.ed.runner = [&](const Lines& lines) {
            seen = lines;
            return c.result;
        };
        h.open("/s.tv", {":run", "", "j"});
        EXPECT_EQ(seen, (Lines{"print(1)", "print(2)"}));
        std::string all = h.out.String();
        // Searched for in the whole output, because the buffer has been drawn again by the time
        // Open returns and screen() would give that drawing.
        EXPECT_THAT(all, HasSubstr(c.screen));
        // The Enter after the result screen is eaten: "j" still moves.
        EXPECT_EQ(h.ed.cy(), 1);
        // The "j" cleared the run's message, so the message is checked in a second open whose
        // input stops at the result screen.
        EXPECT_EQ(h.ed.message(), "");
        h.open("/s.tv", {":run"});  // the input ends at the result screen
        EXPECT_EQ(h.ed.message(), c.message);
        EXPECT_EQ(h.ed.msgError(), !c.result.ok);
    }
    Harness h;
    // An exception from the runner must not escape Open: its text is shown as the output after
    // "panic: ", and the run counts as failed.
    h.ed.runner = [](const Lines&) -> lang::RunOutput { throw std::runtime_error("boom"); };
    h.open("", {":run", ""});
    EXPECT_THAT(h.out.String(), HasSubstr("panic: boom\n"));
    EXPECT_EQ(h.ed.message(), "run failed");
}

}  // namespace
}  // namespace zelko::editor
