#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/fmt.h"
#include "base/proc.h"
#include "base/strings.h"
#include "cli/shell/shell.h"
#include "cli/shell/shell_inl.h"
#include "cli/shell/shell_testing.h"
#include "web/fetch/internal/peer_testing.h"

namespace zelko::commands::http {
namespace {

using shell::ShellFixture;
using shell::ShellPeer;

// A shell in /tmp beside the script server of testdata, one per test.
class ClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string python = fetch::testing::findProgram({"/usr/bin/python3", "python3"});
        if (python.empty()) GTEST_SKIP() << "python3 is not installed: no HTTP peer";
        peer_ = std::make_unique<fetch::testing::Peer>(
            std::vector<std::string>{python, std::string(ZELKO_TESTDATA) + "/peer.py"});
        ASSERT_TRUE(peer_->Started());
        auto port = peer_->WaitLine("", std::chrono::seconds(10));
        ASSERT_TRUE(port.has_value()) << "the peer did not start";
        base_ = "http://127.0.0.1:" + *port;
        ShellPeer(f_.shell()).cwd() = "/tmp";
    }

    // `line` with every "@" replaced by the peer's base URL.
    std::string at(const std::string& line) const {
        std::string out;
        for (const char c : line) {
            if (c == '@') {
                out += base_;
            } else {
                out += c;
            }
        }
        return out;
    }

    // How many requests the peer's /echo has had.
    std::string echoes() { return f_.run(at("curl @/hits?p=/echo")); }

    ShellFixture f_;
    std::unique_ptr<fetch::testing::Peer> peer_;
    std::string base_;
};

// One command line against the peer: the texts its output must and must not hold, how it
// must begin and end, and its status.
struct outputCase {
    std::string line;
    std::vector<std::string> has;
    std::vector<std::string> lacks;
    std::string starts;
    std::string ends;
    int64_t status;
};

void expectOutputs(ShellFixture& f, const std::vector<outputCase>& cases,
                   const std::function<std::string(const std::string&)>& at) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string out = f.run(at(c.line));
        for (const auto& s : c.has)
            EXPECT_NE(out.find(at(s)), std::string::npos) << s << "\n" << out;
        for (const auto& s : c.lacks) EXPECT_EQ(out.find(s), std::string::npos) << s << "\n" << out;
        EXPECT_TRUE(out.starts_with(at(c.starts))) << out;
        EXPECT_TRUE(out.ends_with(at(c.ends))) << out;
        EXPECT_EQ(f.shell().LastExit(), c.status);
    }
}

TEST_F(ClientTest, CurlRequestAndAnswer) {
    const std::string ua = "User-Agent: Zelko-curl/1.0\n";
    const std::string form = "Content-Type: application/x-www-form-urlencoded\n";
    expectOutputs(
        f_,
        {
            {"curl",
             {},
             {},
             "",
             "usage: curl [-X METHOD] [-d DATA] [-H hdr] [-I] [-o file] [-v] <url>\n",
             1},
            {"curl @/echo", {ua}, {"Content-Type"}, "GET /echo\n", "\n\n", 0},
            {"curl -d a=1 @/echo", {form}, {}, "POST /echo\n", "\n\na=1", 0},
            {"curl -X PUT -d x @/echo", {form}, {}, "PUT /echo\n", "\n\nx", 0},
            {"curl -d x -X put @/echo", {}, {}, "PUT /echo\n", "\n\nx", 0},
            {"curl -X DELETE -d x @/echo", {}, {}, "DELETE /echo\n", "\n\nx", 0},
            // Split at the first colon and trimmed; no colon, no header; the later one wins.
            {"curl -H NoColon -H 'X-A: 1' -H ' X-A :  b:c ' -H 'User-Agent: mine' @/echo",
             {"X-A: b:c\n", "User-Agent: mine\n"},
             {"X-A: 1", "NoColon", "Zelko-curl"},
             "GET /echo\n",
             "",
             0},
            // The last word that is no option is the URL; an option without its value is
            // ignored.
            {"curl @/nothing @/echo -H", {}, {}, "GET /echo\n", "", 0},
            {"curl @/echo -X", {}, {}, "GET /echo\n", "", 0},
            {"curl @/status/404", {}, {}, "status body", "status body", 1},
            {"curl @/status/399", {}, {}, "status body", "status body", 0},
            {"curl -v @/status/201",
             {},
             {"< Set-Cookie"},
             "< 201 Created\n",
             "\n<\nstatus body",
             0},
            {"curl --verbose @/status/500",
             {},
             {},
             "< 500 Internal Server Error\n",
             "\n<\nstatus body",
             1},
            {"curl -I @/set?c=k=v",
             {"< Set-Cookie: k=v\n", "< Content-Length: 3\n"},
             {"\n<\n"},
             "< 200 OK\n",
             "\n",
             0},
            {"curl --head -v @/echo",
             {"< Content-Type: text/plain\n"},
             {"GET", "HEAD /echo", "\n<\n"},
             "< 200 OK\n",
             "\n",
             0},
            // An answer to HEAD has no body, whatever length it announces.
            {"curl -X head @/big/9", {}, {"curl:"}, "", "", 0},
            {"curl -I @/status/404", {}, {"status body"}, "< 404 Not Found\n", "\n", 1},
            {"curl http://127.0.0.1:1/", {}, {}, "curl: ", "\n", 1},
            {"curl -v @/to?u=/big/9", {}, {"302"}, "< 200 OK\n", "\n<\nxxxxxxxxx", 0},
        },
        [this](const std::string& s) { return at(s); });
}

// What the peer's /echo saw: its request line, its header lines in name order (the order of
// fields carries nothing) and its body, without the lines that differ between any two clients
// by design: the client's name, what it accepts, and how it treats the connection.
std::string sentRequest(const std::string& echo) {
    const size_t split = echo.find("\n\n");
    const std::string head = echo.substr(0, split);
    std::vector<std::string> fields;
    std::string first;
    size_t at = 0;
    while (at <= head.size()) {
        const size_t end = std::min(head.find('\n', at), head.size());
        const std::string line = head.substr(at, end - at);
        at = end + 1;
        if (first.empty()) {
            first = line;
            continue;
        }
        const std::string name = base::strings::ToLowerASCII(line.substr(0, line.find(':')));
        if (name == "user-agent" || name == "accept" || name == "accept-encoding" ||
            name == "connection" || name == "keep-alive") {
            continue;
        }
        fields.push_back(line);
    }
    std::sort(fields.begin(), fields.end());
    std::string out = first + "\n";
    for (const std::string& f : fields) out += f + "\n";
    return out + "\n" + (split == std::string::npos ? "" : echo.substr(split + 2));
}

// Our curl and wget send what the reference programs send for the same command line, but for
// the client's name and what it accepts.
TEST_F(ClientTest, RequestsAreTheReferenceProgramsRequests) {
    const struct {
        std::vector<std::string> args;  // the same for both, before the URL
    } curls[] = {
        {{}},
        {{"-d", "a=1&b=two"}},
        {{"-X", "PUT", "-d", "x y"}},
        {{"-X", "DELETE"}},
        {{"-H", "X-A: 1", "-H", "Content-Type: text/csv", "-d", "1,2"}},
        {{"-X", "PATCH", "-H", "X-Trace: a b", "-d", "{}"}},
    };
    const std::string curl = fetch::testing::findProgram({"/usr/bin/curl"});
    const std::string wget = fetch::testing::findProgram({"/usr/bin/wget"});
    if (curl.empty()) GTEST_SKIP() << "curl is not installed";
    const std::string url = base_ + "/echo?q=1";
    for (const auto& c : curls) {
        std::vector<std::string> argv{curl, "-s"};
        std::string line = "curl";
        for (const std::string& a : c.args) {
            argv.push_back(a);
            line += " '" + a + "'";
        }
        argv.push_back(url);
        SCOPED_TRACE(line);
        auto theirs = base::RunCapture(argv, {}, std::chrono::seconds(20));
        ASSERT_TRUE(theirs.ok()) << theirs.error().Message();
        const std::string ours = f_.run(line + " " + url);
        EXPECT_EQ(sentRequest(ours), sentRequest(*theirs));
    }
    if (wget.empty()) return;
    auto theirs = base::RunCapture({wget, "-q", "-O", "-", url}, {}, std::chrono::seconds(20));
    ASSERT_TRUE(theirs.ok()) << theirs.error().Message();
    f_.run("wget -O fromwget " + url);
    EXPECT_EQ(sentRequest(f_.file("/tmp/fromwget")), sentRequest(*theirs));
}

TEST_F(ClientTest, CurlOutputFile) {
    expectOutputs(
        f_,
        {
            {"curl -o got.txt @/big/9", {}, {}, "saved 9 bytes to got.txt\n", "", 0},
            {"curl -O /tmp/upper.txt @/big/9", {}, {}, "saved 9 bytes to /tmp/upper.txt\n", "", 0},
            {"curl -o 404.txt @/status/404", {}, {}, "saved 11 bytes to 404.txt\n", "", 1},
            {"curl -I -o head.txt @/big/9", {}, {"saved"}, "< 200 OK\n", "", 0},
            {"curl -o /no/such/dir/x @/big/9", {"/no/such/dir/x"}, {"saved"}, "curl: ", "\n", 1},
        },
        [this](const std::string& s) { return at(s); });
    EXPECT_EQ(f_.file("/tmp/got.txt"), "xxxxxxxxx");
    EXPECT_EQ(f_.file("/tmp/upper.txt"), "xxxxxxxxx");
    EXPECT_EQ(f_.file("/tmp/404.txt"), "status body");
    EXPECT_EQ(f_.file("/tmp/head.txt"), "<missing>");
}

// What could split the request's lines is refused before anything is sent.
TEST_F(ClientTest, CurlRefusesWhatCouldSplitTheRequest) {
    ShellPeer(f_.shell()).env()["CRLF"] = "X-A: 1\r\nX-Evil: 2";
    ShellPeer(f_.shell()).env()["NUL"] = std::string("X-A: 1\0x", 8);
    ShellPeer(f_.shell()).env()["LFMETHOD"] = "GET /x HTTP/1.1\nX:";
    const std::string before = echoes();
    ASSERT_EQ(before, "0");
    const struct {
        std::string line;
        std::string out;
    } cases[] = {
        {"curl -H \"$CRLF\" @/echo", "curl: invalid header \"X-A: 1\\r\\nX-Evil: 2\"\n"},
        {"curl -H \"$NUL\" @/echo", "curl: invalid header \"X-A: 1\\x00x\"\n"},
        {"curl -H 'Bad Name: x' @/echo", "curl: invalid header \"Bad Name: x\"\n"},
        {"curl -H ': x' @/echo", "curl: invalid header \": x\"\n"},
        {"curl -X \"$LFMETHOD\" @/echo", "curl: invalid method \"GET /x HTTP/1.1\\nX:\"\n"},
        {"curl -X 'GE T' @/echo", "curl: invalid method \"GE T\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(f_.run(at(c.line)), c.out);
        EXPECT_EQ(f_.shell().LastExit(), 1);
    }
    EXPECT_EQ(echoes(), "0");
}

TEST_F(ClientTest, Wget) {
    expectOutputs(
        f_,
        {
            {"wget", {}, {}, "usage: wget [-O file] <url>\n", "usage: wget [-O file] <url>\n", 1},
            {"wget -O", {}, {}, "usage: wget [-O file] <url>\n", "", 1},
            {"wget @/big/9", {}, {}, "'9' saved [9 bytes]\n", "", 0},
            {"wget @/cache/", {}, {}, "'index.html' saved [6 bytes]\n", "", 0},
            // A derived name never names the folder or climbs out of it, and never replaces
            // a file: a taken one is numbered.
            {"wget @/cache/..", {}, {}, "'index (1).html' saved [6 bytes]\n", "", 0},
            {"wget @/echo?x=1", {}, {}, "'index (2).html' saved [", "", 0},
            {"wget -O named @/cache/", {}, {}, "'named' saved [6 bytes]\n", "", 0},
            // The user's own name is written as given, whatever was there.
            {"wget -O named @/big/9", {}, {}, "'named' saved [9 bytes]\n", "", 0},
            // The name is the typed address's, not the redirect's.
            {"wget @/to?u=/status/200", {}, {}, "'index (3).html' saved [11 bytes]\n", "", 0},
            {"wget @/status/404",
             {},
             {},
             "wget: HTTP 404 Not Found\n",
             "wget: HTTP 404 Not Found\n",
             1},
            {"wget -O /no/such/dir/f @/big/9",
             {},
             {},
             "wget: could not write /no/such/dir/f\n",
             "wget: could not write /no/such/dir/f\n",
             1},
            {"wget http://127.0.0.1:1/x", {}, {}, "wget: ", "\n", 1},
        },
        [this](const std::string& s) { return at(s); });
    EXPECT_EQ(f_.file("/tmp/9"), "xxxxxxxxx");
    EXPECT_EQ(f_.file("/tmp/index.html"), "body 1");
    EXPECT_EQ(f_.file("/tmp/index (2).html").substr(0, 10), "GET /echo?");
    EXPECT_EQ(f_.file("/tmp/named"), "xxxxxxxxx");
    EXPECT_EQ(f_.file("/tmp/index (3).html"), "status body");
    EXPECT_EQ(f_.file("/tmp/200"), "<missing>");
    EXPECT_EQ(f_.file("/tmp/404"), "<missing>");
}

// A server never names or replaces a file of the user's: an address redirected to
// /.profile saves under the typed address's name, and a typed name already taken is
// numbered; control characters never reach a file name or the terminal.
TEST_F(ClientTest, WgetNamesFromTheTypedAddressAndReplacesNothing) {
    ASSERT_TRUE(f_.fs().root().WriteFile("/tmp/.profile", "PATH=mine", false).ok());
    const struct {
        std::string url;
        std::string out;
        std::string file;  // where the body went
    } cases[] = {
        {"@/moved/tool.tar.gz", "'tool.tar.gz' saved [13 bytes]\n", "/tmp/tool.tar.gz"},
        {"@/moved/tool.tar.gz", "'tool.tar (1).gz' saved [13 bytes]\n", "/tmp/tool.tar (1).gz"},
        {"@/file/.profile", "'.profile (1)' saved [13 bytes]\n", "/tmp/.profile (1)"},
        // C1 controls as lone bytes and as characters (an address holds no C0 ones).
        {"@/file/a\x9b"
         "31m\xc2\x9b"
         "2Jred",
         "'a31m2Jred' saved [", "/tmp/a31m2Jred"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        int64_t status = -1;
        const std::string out =
            f_.shell().captureOutput([&] { status = f_.shell().executeCmd("wget", {at(c.url)}); });
        EXPECT_TRUE(out.starts_with(c.out)) << out;
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(f_.file(c.file).starts_with("file ")) << c.file;
    }
    EXPECT_EQ(f_.file("/tmp/.profile"), "PATH=mine");
}

// Interim answers (100 Continue, 103 Early Hints) are not the answer: the final one is
// printed, shown and saved.
TEST_F(ClientTest, InterimAnswersAreSkipped) {
    expectOutputs(f_,
                  {
                      {"curl @/interim?code=100", {}, {}, "hi", "hi", 0},
                      {"curl -v @/interim?code=103",
                       {},
                       {"103", "Link", "Interim"},
                       "< 200 OK\n",
                       "\n<\nhi",
                       0},
                      {"curl -I @/interim?code=103", {}, {"103", "Link"}, "< 200 OK\n", "\n", 0},
                      {"wget -O got @/interim?code=100", {}, {}, "'got' saved [2 bytes]\n", "", 0},
                  },
                  [this](const std::string& s) { return at(s); });
    EXPECT_EQ(f_.file("/tmp/got"), "hi");
}

// An answer's status text and header lines reach the terminal without C0 or C1 controls.
TEST_F(ClientTest, HeaderLinesReachTheTerminalPrintable) {
    for (const std::string line : {"curl -I @/controls", "curl -v @/controls"}) {
        SCOPED_TRACE(line);
        const std::string out = f_.run(at(line));
        EXPECT_TRUE(out.starts_with("< 200 Fine2J\n")) << out;
        EXPECT_NE(out.find("< X-Evil: 2J0;title\n"), std::string::npos) << out;
        for (const char c : out) {
            const auto u = static_cast<unsigned char>(c);
            EXPECT_TRUE(u == '\n' || (u >= 0x20 && u < 0x7f)) << static_cast<int>(u) << out;
        }
    }
}

// Empty values, which only a caller's words can hold (the language drops empty words): an
// empty output name is no file for curl and the derived name for wget; an empty method is
// refused.
TEST_F(ClientTest, EmptyValues) {
    const struct {
        std::string name;
        std::vector<std::string> args;
        std::string out;
        int64_t status;
    } cases[] = {
        {"curl", {"-o", "", "@/big/9"}, "xxxxxxxxx", 0},
        {"curl", {"-X", "", "@/big/9"}, "curl: invalid method \"\"\n", 1},
        {"wget", {"-O", "", "@/big/9"}, "'9' saved [9 bytes]\n", 0},
        {"wget", {"-O", "", "@/cache/"}, "'index.html' saved [6 bytes]\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.args[0] + " " + c.args[1]);
        std::vector<std::string> args;
        for (const auto& a : c.args) args.push_back(at(a));
        int64_t status = -1;
        const std::string out =
            f_.shell().captureOutput([&] { status = f_.shell().executeCmd(c.name, args); });
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(status, c.status);
    }
    EXPECT_EQ(f_.file("/tmp/9"), "xxxxxxxxx");
    EXPECT_EQ(f_.file("/tmp/index.html"), "body 1");
}

// A body that did not come whole is saved or printed as it came, said so, and fails.
TEST_F(ClientTest, CutBodiesFail) {
    expectOutputs(
        f_,
        {
            {"curl @/cut",
             {},
             {},
             "0123456789\n",
             "\ncurl: body cut short: 10 of 1000 bytes arrived\n",
             1},
            {"curl -o cut.txt @/cut",
             {},
             {},
             "saved 10 bytes to cut.txt\ncurl: body cut short: 10 of 1000 bytes arrived\n",
             "",
             1},
            {"wget @/cut",
             {},
             {},
             "'cut' saved [10 bytes]\nwget: body cut short: 10 of 1000 bytes arrived\n",
             "",
             1},
            {"curl -o big @/big/8388609",
             {},
             {},
             "saved 8388608 bytes to big\ncurl: body cut at the 8 MiB limit (8388608 bytes kept)\n",
             "",
             1},
            {"wget -O big2 @/big/8388609",
             {},
             {},
             "'big2' saved [8388608 bytes]\nwget: body cut at the 8 MiB limit (8388608 bytes "
             "kept)\n",
             "",
             1},
            // Exactly the limit, with a length that says so, came whole.
            {"wget -O exact @/big/8388608",
             {},
             {},
             "'exact' saved [8388608 bytes]\n",
             "'exact' saved [8388608 bytes]\n",
             0},
        },
        [this](const std::string& s) { return at(s); });
    EXPECT_EQ(f_.file("/tmp/cut"), "0123456789");
    EXPECT_EQ(f_.file("/tmp/big").size(), 8388608u);
}

}  // namespace
}  // namespace zelko::commands::http
