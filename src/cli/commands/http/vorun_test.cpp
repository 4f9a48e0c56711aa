/*
 * Drives the text browser end to end against a real HTTP server, a python3 child process on the
 * loopback address that serves a temporary host directory. Each test gets its own directory,
 * server, port and shell from the fixture; browse() then plays typed lines into the shell and
 * returns what was printed. The tests compare that text, the shell's last exit status and the
 * localStorage file in the shell's own file tree. Two file systems are therefore in play: pages
 * live on the host, stored data in the fixture's tree. Some tests write a further page after the
 * server has started, which works because files are read per request.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/linereader.h"
#include "base/testing.h"
#include "cli/commands/http/internal/client.h"
#include "cli/shell/jobs_testing.h"
#include "cli/shell/shell.h"
#include "cli/shell/shell_inl.h"
#include "cli/shell/shell_testing.h"
#include "graphics/style/style.h"
#include "web/fetch/internal/peer_testing.h"

namespace zelko::commands::http {
namespace {

using shell::ShellFixture;

// Serves the files of argv[1]; /redir answers 302 to /plain.html, /interim a 103 before the
// page. Prints its port.
constexpr const char* kServer = R"(
import http.server, os, sys
os.chdir(sys.argv[1])
class H(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *a): pass
    def do_GET(self):
        if self.path == '/interim':
            page = b'<html><body><p>final page</p></body></html>'
            self.wfile.write(b'HTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\n\r\n')
            self.wfile.write(b'HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n'
                             b'Content-Length: %d\r\n\r\n' % len(page) + page)
            self.close_connection = True
            return
        if self.path == '/redir':
            self.send_response(302)
            self.send_header('Location', '/plain.html')
            self.send_header('Content-Length', '0')
            self.end_headers()
            return
        super().do_GET()
s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
)";

// File names and bodies that SetUp writes into the served directory. The tests match these texts
// and link counts exactly: plain.html, for instance, must keep two links for "3" to be out of
// range. The map is allocated once and deliberately not freed, so no destructor runs for it at
// exit.
const std::map<std::string, std::string>& pages() {
    static const auto* p = new std::map<std::string, std::string>{
        {"plain.html",
         "<html><body><h1>Hello</h1><p>first page</p><a href=\"two.html\">two</a> "
         "<a href=\"http://127.0.0.1:1/\">dead</a></body></html>"},
        {"empty.html",
         "<html><body><p>quiet</p><script></script><script>  </script></body></html>"},
        {"two.html", "<html><body><p>second page</p><a href=\"plain.html\">home</a></body></html>"},
        {"script.html",
         "<html><body><p id=\"t\">before</p><script>"
         "document.getElementById('t').textContent = 'changed';"
         "console.log('tree=' + document.getElementById('t').textContent);"
         "console.log('esc=\\u001b[31mred\\u0007');"
         "</script></body></html>"},
        {"escapes.html",
         "<html><body><p>text \x1b]0;title\x07 &#27;[2J end</p>"
         "<a href=\"x\x1b[31my.html\">link</a></body></html>"},
        {"loop.html",
         "<html><body><p>still here</p><script>while (true) {}</script>"
         "<script>console.log('after the loop');</script></body></html>"},
        {"store.html",
         "<html><body><p>store</p><script>"
         "console.log('seen=' + (localStorage.getItem('k') || 'none'));"
         "console.log('session=' + sessionStorage.length);"
         "localStorage.setItem('k', 'v');"
         "sessionStorage.setItem('s', '1');"
         "</script></body></html>"},
    };
    return *p;
}

class VorunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Without colour the expected strings need no escape codes, and the tests that look for a
        // stray ESC byte see only what the page sent.
        style::SetColor(false);
        const std::string python = fetch::testing::findProgram({"/usr/bin/python3", "python3"});
        // A skip leaves SetUp here with dir_ still empty; the test body does not run, but TearDown
        // does.
        if (python.empty()) GTEST_SKIP() << "python3 is not installed: no HTTP server";
        // A writable array, not a pointer to a literal, because mkdtemp replaces the X characters
        // in place.
        char tmpl[] = "/tmp/vorun_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // Each temporary stream closes at the end of its statement, so the content is on disk
        // before the server is asked for it.
        for (const auto& [name, body] : pages()) std::ofstream(dir_ + "/" + name) << body;
        std::string links;
        // One link more than the browser lists. Only l31 gets a file, as it is the only one a test
        // follows.
        for (int i = 1; i <= 31; ++i) links += "<a href=\"l" + std::to_string(i) + "\">x</a> ";
        std::ofstream(dir_ + "/many.html") << "<html><body>" << links << "</body></html>";
        std::ofstream(dir_ + "/l31") << "<html><body><p>thirty-first</p></body></html>";
        // With -c, Python puts the next word in sys.argv[1], which is where the server script
        // looks for its directory.
        peer_ = std::make_unique<fetch::testing::Peer>(
            std::vector<std::string>{python, "-c", kServer, dir_});
        ASSERT_TRUE(peer_->Started());
        // The script binds port 0, so the kernel picks a free port, and prints the number once the
        // socket is listening. After this line the first fetch can connect without retries.
        auto port = peer_->WaitLine("", std::chrono::seconds(10));
        ASSERT_TRUE(port.has_value()) << "the server did not start";
        // A line ending left on the port would end up inside every address and in the storage
        // file's name.
        port_ = *port;
        while (!port_.empty() && (port_.back() == '\n' || port_.back() == '\r')) port_.pop_back();
        base_ = "http://127.0.0.1:" + port_;
        auto& root = f_.fs().root();
        // These are folders of the shell's tree, not the host's /tmp. /etc/nuvel is not made here,
        // so the first localStorage write has to make it.
        ASSERT_THAT(root.Mkdir("/tmp"), base::testing::IsOk());
        ASSERT_THAT(root.Mkdir("/etc"), base::testing::IsOk());
    }
    void TearDown() override {
        // The peer goes first because the server's working directory is the one removed next.
        peer_.reset();
        if (!dir_.empty()) (void)std::system(("rm -rf " + dir_).c_str());
    }

    // Browses `page` of the server with `input` as the typed lines; words after the address
    // are ignored.
    std::string browse(const std::string& page, std::string input) {
        // Each call replaces the input, so a test may browse several times with one shell and its
        // files. When the string runs out, ReadLine yields nothing and the browser returns as if
        // it had been told to quit.
        f_.shell().SetScanner(base::LineReader::FromString(std::move(input)));
        return f_.shell().captureOutput([&] {
            internal::runVorun(f_.shell(), {base_ + "/" + page, "ignored"});
        });
    }
    // The origin's file, named as Nuvel names it: scheme, host and port.
    std::string storageFile() {
        return "/etc/nuvel/localstorage/http___127.0.0.1_" + port_ + ".json";
    }

    ShellFixture f_;
    std::unique_ptr<fetch::testing::Peer> peer_;
    std::string dir_;
    std::string port_;
    std::string base_;
};

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

TEST_F(VorunTest, PageLinksAndCommands) {
    const std::string out = browse("plain.html", "1\nb\no " + base_ + "/two.html\nq\n");
    const std::string first = "┌─ Vorun ─ " + base_ + "/plain.html\n";
    EXPECT_TRUE(out.starts_with(first)) << out;
    EXPECT_NE(out.find("first page"), std::string::npos) << out;
    // Links are listed as the page wrote them; they are resolved against the page's address only
    // when followed.
    EXPECT_NE(out.find("─── links ───\n  [1] two.html\n  [2] http://127.0.0.1:1/\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("vorun> [n] follow · b back · o <url> · q quit\nvorun> "),
              std::string::npos);
    // plain, two (link 1), plain (back), two (address).
    EXPECT_EQ(count(out, "second page"), 2u) << out;
    EXPECT_EQ(count(out, first), 2u) << out;
    // Typed lines are not echoed and q prints nothing, so the last prompt ends the output.
    EXPECT_TRUE(out.ends_with("vorun> ")) << out;
    EXPECT_EQ(f_.shell().LastExit(), 0);
}

TEST_F(VorunTest, UnusableSelectionsShowTheSamePage) {
    // One rejection each: b has no history, 0 is below the range, -1 does not parse as an unsigned
    // number, abc is no number, a bare o lacks the space that makes it a command, and 3 exceeds
    // the two links.
    const std::string out = browse("plain.html", "b\n0\n-1\nabc\no\n3\n");
    EXPECT_EQ(count(out, "vorun: no history\n"), 1u) << out;
    EXPECT_EQ(count(out, "vorun: not a link number\n"), 5u) << out;
    // Six rejected lines plus the first showing make seven. A rejected line leaves the next
    // address unchanged, so the loop fetches and prints the same page again.
    EXPECT_EQ(count(out, "first page"), 7u) << out;  // shown again after each, then input ends
    EXPECT_EQ(f_.shell().LastExit(), 0);
}

TEST_F(VorunTest, EndsAndFailures) {
    struct endCase {
        std::string input;
        int64_t status;
        std::string tail;
    };
    // A quit, an empty line, no input at all and a padded quit, which is trimmed before it is
    // compared, all leave with status 0.
    for (const auto& c : std::vector<endCase>{
             {"q\n", 0, "vorun> "},
             {"\n", 0, "vorun> "},
             {"", 0, "vorun> "},
             {"  q  \n", 0, "vorun> "},
         }) {
        SCOPED_TRACE(c.input);
        EXPECT_TRUE(browse("two.html", c.input).ends_with(c.tail));
        EXPECT_EQ(f_.shell().LastExit(), c.status);
    }
    // A link that fails to load ends the command.
    const std::string dead = browse("plain.html", "2\n");
    // The error directly follows the prompt because the typed newline is not echoed. Link 2 points
    // at port 1, where no server is expected.
    EXPECT_NE(dead.find("vorun> vorun: "), std::string::npos) << dead;
    EXPECT_EQ(f_.shell().LastExit(), 1);
    EXPECT_EQ(f_.shell().captureOutput([&] { internal::runVorun(f_.shell(), {}); }),
              "usage: vorun <url>\n");
    EXPECT_EQ(f_.shell().LastExit(), 1);
}

TEST_F(VorunTest, BackAfterRedirectReturnsToTheFinalAddress) {
    // The history stores the address after redirects, so b asks for /plain.html and not /redir.
    // The header prints that final address as well, once per showing.
    const std::string out = browse("redir", "1\nb\nq\n");
    EXPECT_TRUE(out.starts_with("┌─ Vorun ─ " + base_ + "/plain.html\n")) << out;
    EXPECT_EQ(count(out, "┌─ Vorun ─ " + base_ + "/plain.html\n"), 2u) << out;
}

TEST_F(VorunTest, ManyLinksListThirty) {
    // The cap of 30 applies to the listing alone; a typed number is checked against all 31 links.
    const std::string out = browse("many.html", "31\nq\n");
    EXPECT_NE(out.find("  [30] l30\n  … and 1 more\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("\n  [31]"), std::string::npos) << out;
    EXPECT_NE(out.find("thirty-first"), std::string::npos) << out;
}

TEST_F(VorunTest, ScriptsRunAgainstTheirOwnTree) {
    const std::string out = browse("script.html", "q\n");
    // The script saw its change; the printed text is the page as served.
    EXPECT_NE(out.find("tree=changed\n"), std::string::npos) << out;
    EXPECT_NE(out.find("before"), std::string::npos) << out;
    // Scripts run to their end before the page is printed, so console output comes ahead of the
    // header.
    EXPECT_LT(out.find("tree=changed"), out.find("┌─ Vorun"));
    // The escape and the bell never reach the terminal.
    EXPECT_NE(out.find("esc=[31mred\n"), std::string::npos) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_EQ(out.find('\x07'), std::string::npos) << out;
}

// A page's own text and its link addresses reach the terminal without control characters,
// as its console output does: a page cannot retitle the window or clear the screen.
TEST_F(VorunTest, PageTextAndLinksReachTheTerminalClean) {
    // The page carries ESC both as a raw byte and as the entity &#27;, which becomes ESC only in
    // parsing. Both vanish because the filter works on the rendered text; the printable rest of
    // each sequence stays.
    const std::string out = browse("escapes.html", "q\n");
    EXPECT_NE(out.find("text ]0;title [2J end"), std::string::npos) << out;
    EXPECT_NE(out.find("x[31my.html"), std::string::npos) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_EQ(out.find('\x07'), std::string::npos) << out;
}

TEST_F(VorunTest, EndlessLoopStopsAtItsBudget) {
    const std::string out = browse("loop.html", "q\n");
    // The first script is cut off, and the one after it still runs; neither that nor the failure
    // changes the exit status.
    EXPECT_NE(out.find("after the loop\n"), std::string::npos) << out;
    EXPECT_NE(out.find("still here"), std::string::npos) << out;
    EXPECT_EQ(f_.shell().LastExit(), 0);
}

// A page load's scripts share one bound: of twelve scripts that each count themselves in
// localStorage and then loop, ten run.
TEST_F(VorunTest, APageLoadsScriptsShareOneBound) {
    std::string markup = "<html><body><p>counted</p>";
    for (int i = 0; i < 12; ++i) {
        // The count is raised before the loop starts, so a script that is cut off has still been
        // counted. The first one finds no value, takes 0 and stores "1".
        markup +=
            "<script>localStorage.setItem('n', String(Number(localStorage.getItem('n') || 0) + 1));"
            "for (;;) {}</script>";
    }
    std::ofstream(dir_ + "/loops.html") << markup << "</body></html>";
    const std::string out = browse("loops.html", "q\n");
    EXPECT_NE(out.find("counted"), std::string::npos) << out;
    auto file = f_.fs().root().ReadFile(storageFile());
    ASSERT_TRUE(file.ok());
    // The file is written once the scripts are over, so it holds the final count; all twelve
    // running would have left 12.
    EXPECT_EQ(*file, "{\"n\":\"10\"}");
}

// Ctrl-C stops the page's scripts as it stops a command: the command ends without showing
// the page, the scripts after the one running never start, and the line's status is 130.
TEST_F(VorunTest, AnInterruptStopsThePageScripts) {
    std::string markup = "<html><body><p>still here</p>";
    for (int i = 0; i < 30; ++i) markup += "<script>for (;;) {}</script>";
    markup += "<script>console.log('after the loops')</script>";
    std::ofstream(dir_ + "/spin.html") << markup << "</body></html>";
    f_.shell().SetScanner(base::LineReader::FromString("q\n"));
    std::atomic<bool> done{false};
    // The interrupt is repeated every 5 ms because a single one could fall before the scripts have
    // started.
    std::thread presser([&] {
        while (!done) {
            shell::jobsPeer::interrupt(f_.shell());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // Run as a command line, not through browse(), because the status checked below is the one the
    // shell gives the line; runVorun itself returns without setting any.
    const std::string out = f_.run("vorun " + base_ + "/spin.html");
    done = true;
    // The thread holds references to the shell and to done, so it must end before they go out of
    // scope.
    presser.join();
    EXPECT_EQ(out.find("still here"), std::string::npos) << out;
    EXPECT_EQ(out.find("after the loops"), std::string::npos) << out;
    // 128 plus 2, the number of SIGINT.
    EXPECT_EQ(f_.shell().LastExit(), 130);
}

TEST_F(VorunTest, LocalStorageKeptPerOrigin) {
    // A page without scripts, or with only empty ones, touches no file.
    (void)browse("plain.html", "q\n");
    EXPECT_NE(browse("empty.html", "q\n").find("quiet"), std::string::npos);
    // This must come before store.html is browsed, which creates the file. Blank script elements
    // count as no script, so the storage code is not reached.
    EXPECT_FALSE(f_.fs().root().ReadFile(storageFile()).ok());

    const std::string first = browse("store.html", "q\n");
    EXPECT_NE(first.find("seen=none\nsession=0\n"), std::string::npos) << first;
    auto file = f_.fs().root().ReadFile(storageFile());
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(*file, "{\"k\":\"v\"}");
    // A second run of the same origin sees the value; sessionStorage starts empty again.
    const std::string second = browse("store.html", "q\n");
    // The interpreter and its sessionStorage map are made anew for each page's scripts; only
    // localStorage passes through the file.
    EXPECT_NE(second.find("seen=v\nsession=0\n"), std::string::npos) << second;
}

TEST_F(VorunTest, ColourWrapsFrameLinksAndHint) {
    style::SetColor(true);
    const std::string out = browse("two.html", "q\n");
    // Switched back at once, as the setting belongs to the style library and not to this fixture.
    style::SetColor(false);
    EXPECT_TRUE(out.starts_with("\33[94m┌─ Vorun ─ \33[0m\33[90m" + base_ + "/two.html\33[0m\n"))
        << out;
    EXPECT_NE(out.find("\33[90m─── links ───\33[0m\n  \33[94m[1]\33[0m \33[90mplain.html\33[0m\n"),
              std::string::npos)
        << out;
    // The hint's newline lies inside its colour, so the reset follows it, and the prompt that
    // awaits input is printed plain.
    EXPECT_TRUE(
        out.ends_with("\33[94mvorun> \33[0m\33[90m[n] follow · b back · o <url> · q "
                      "quit\n\33[0mvorun> "))
        << out;
}

// Both browsers see one store: what Nuvel keeps for the origin the page reads, and the
// page's changes join it.
TEST_F(VorunTest, SharesTheStoreWithNuvel) {
    ASSERT_THAT(f_.fs().root().EnsureDir("/etc/nuvel/localstorage"), base::testing::IsOk());
    ASSERT_THAT(
        f_.fs().root().WriteFile(storageFile(), "{\"k\":\"from nuvel\",\"n\":\"1\"}", false),
        base::testing::IsOk());
    const std::string out = browse("store.html", "q\n");
    EXPECT_NE(out.find("seen=from nuvel\n"), std::string::npos) << out;
    auto file = f_.fs().root().ReadFile(storageFile());
    ASSERT_TRUE(file.ok());
    // The script replaced k after reading it, while n, which it never touched, survives the write.
    EXPECT_EQ(*file, "{\"k\":\"v\",\"n\":\"1\"}");
}

// An interim answer before the page is not the page.
TEST_F(VorunTest, InterimAnswersAreSkipped) {
    const std::string out = browse("interim", "q\n");
    // The server sends a 103 head and then the 200 on one connection; taking the first for the
    // answer would lose this text.
    EXPECT_NE(out.find("final page"), std::string::npos) << out;
    EXPECT_EQ(f_.shell().LastExit(), 0);
}

}  // namespace
}  // namespace zelko::commands::http
