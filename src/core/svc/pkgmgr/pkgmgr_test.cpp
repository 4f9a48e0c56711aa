/*
 * Drives the package service through its message interface and checks three places: the reply
 * text, the virtual tree behind "fshost", and the real files under a scratch folder. Each request
 * is a JSON argument handed to Handle, so the exact reply bytes are part of what is tested. Every
 * service made in one test shares the same file host and scratch folder, which lets a second
 * service stand for a restart. The archive tests add a loopback server, and serve() must run
 * before row(), because a row takes its address from the running server. Archives are built during
 * the test and pinned by digests computed from their own bytes.
 */
#include "core/svc/pkgmgr/pkgmgr.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/file.h"
#include "base/http_testing.h"
#include "base/testing.h"
#include "core/svc/fshost/client.h"
#include "core/svc/fshost/fshost.h"
#include "core/svc/pkgmgr/ops.h"
#include "storage/tar/archive_testing.h"

namespace zelko::svc {
namespace {

using tar::testing::ScratchDir;
using tar::testing::TarMember;
using tar::testing::TreeOf;
using tar::testing::WriteTar;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Tree = std::map<std::string, std::string>;
namespace op = ops::pkgmgr;

// Delivers "fshost" calls to a file host of the test's own.
class fsCaller final : public Caller {
  public:
    // A refusal for another service travels inside the message's Err, while the second half of the
    // result stays empty in both branches, so a wrong service name reads as an answered call.
    CallResult Call(std::string_view service, Msg request) override {
        if (service != "fshost") {
            Msg m;
            m.Err = "service not found: " + std::string(service);
            return {m, std::nullopt};
        }
        return {fs_->Handle(std::move(request)), std::nullopt};
    }
    FsClient client() { return FsClient(*this); }

  private:
    // One host per caller object: files written by one service remain visible to the next service
    // of the same test and to the fixture's file().
    std::unique_ptr<FsHost> fs_ = NewFsHost();
};

// Gives lower-case hex, the spelling that both the catalogue pins and the expected error texts
// use, so the result can be compared as a plain string.
std::string sha256Hex(std::string_view bytes) {
    return base::HexEncode(base::crypto::Sha256(bytes));
}

// Reads the real disk, whereas the fixture's file() reads the virtual tree. A failed read becomes
// "<missing>", so absence and content are checked by the same string comparison, and an empty file
// still differs from an absent one.
std::string readAll(const std::string& path) {
    auto r = base::ReadFile(path);
    return r.ok() ? *r : "<missing>";
}

// A file package of one file that depends on `dep`.
pkgDef filePkg(const std::string& name, const std::string& dep) {
    pkgDef def;
    def.Name = name;
    def.Version = "1";
    def.Desc = "d";
    def.Size = "1MB";
    def.Files = {{"/etc/" + name, "x"}};
    def.Deps = {dep};
    return def;
}

// GoogleTest builds a fresh fixture for each test, so nothing installed in one test is seen by
// another.
class PkgMgrTest : public ::testing::Test {
  protected:
    // A service over the built-in catalogue, or `catalogue`, installing under the scratch
    // folder's "data" (none when `installDir` is false).
    std::unique_ptr<PkgMgr> make(std::vector<pkgDef> catalogue = defaultRepo(),
                                 bool installDir = true, size_t maxArchiveBytes = 1 << 20) {
        // The downloads folder is moved off its "/tmp" default, so tests neither see nor leave
        // archives there. The default limit of 1 << 20 bytes (1 MiB) is ample for the tiny
        // archives built here, and a test of the limit passes its own.
        PkgFetchOptions fetch;
        fetch.downloadDir = scratch_ / "tmp";
        fetch.timeout = std::chrono::seconds(10);
        fetch.maxArchiveBytes = maxArchiveBytes;
        // The empty string is how the service is told that it has no install directory. The
        // service keeps the address of host_, which works because the tests hold their services as
        // locals and these are gone before the fixture is.
        return std::make_unique<PkgMgr>(&host_, installDir ? data() : std::string(),
                                        std::move(catalogue), fetch);
    }
    std::string data() const { return scratch_ / "data"; }
    std::string downloads() const { return scratch_ / "tmp"; }

    // The text goes in as raw JSON without being encoded, so a case can send no argument at all
    // ("") or broken text such as "{bad".
    static Msg call(Service& s, uint32_t ordinal, std::string_view data = {}) {
        Msg m;
        m.Ordinal = ordinal;
        m.Data = base::json::RawJSON(std::string(data));
        return s.Handle(m);
    }
    // The name is pasted between quotes unescaped, so it must not contain a quote or a backslash.
    static Msg install(Service& s, const std::string& name) {
        return call(s, op::kInstall, "{\"name\":\"" + name + "\"}");
    }
    static Msg remove(Service& s, const std::string& name) {
        return call(s, op::kRemove, "{\"name\":\"" + name + "\"}");
    }
    std::string file(const std::string& path) {
        auto r = host_.client().ReadFile(path);
        return r.ok() ? *r : "<missing>";
    }

    // Declared in the fixture rather than in make(), so that it outlives every service that points
    // to it.
    fsCaller host_;
    ScratchDir scratch_;
};

// Each entry is reduced to one string: its name, its file count or "archive", and its first
// dependency, as in "docker 1 <containerd". ElementsAre fixes the order too, so an added or moved
// entry must be put in the same place here.
TEST_F(PkgMgrTest, CatalogueHasSixteenRowsAndPinsEveryArchive) {
    const std::vector<pkgDef> repo = defaultRepo();
    std::vector<std::string> rows;
    for (const pkgDef& def : repo) {
        rows.push_back(def.Name + " " +
                       (def.IsArchive() ? "archive" : std::to_string(def.Files.size())) +
                       (def.Deps.empty() ? "" : " <" + def.Deps[0]));
        if (def.IsArchive()) {
            EXPECT_EQ(def.Name, kToolchainPackage);
            EXPECT_TRUE(def.ArchiveURL.starts_with("https://")) << def.ArchiveURL;
            // A SHA-256 digest is 32 bytes, hence 64 hex digits. The next check admits lower case
            // alone.
            EXPECT_EQ(def.SHA256.size(), 64u);
            EXPECT_EQ(def.SHA256.find_first_not_of("0123456789abcdef"), std::string::npos);
            EXPECT_TRUE(def.Files.empty());
        }
        for (const auto& [path, content] : def.Files) EXPECT_TRUE(path.starts_with("/")) << path;
    }
    EXPECT_THAT(rows,
                ElementsAre("containerd 1", "docker 1 <containerd", "git 2", "htop 1", "jq 1",
                            "nginx 2", "nodejs 3 <npm", "npm 1", "openssh 2", "postgresql 3",
                            "python3 5", "redis 2", "rust 2", "tmux 1", "vim 2", "cmake archive"));
}

// Follows one list file from the first install, through a dependency, to a second service that
// reads it back.
TEST_F(PkgMgrTest, InstallWritesDependencyThenPackageAndPersists) {
    auto pm = make();
    Msg r = install(*pm, "nodejs");
    ASSERT_EQ(r.Err, "");
    EXPECT_EQ(r.Ordinal, op::kInstall);
    const std::string list = data() + "/pkg/installed.json";
    // The count covers the package's own files: nodejs has 3, and the one file of npm, installed
    // along with it, is not added.
    EXPECT_EQ(r.Data.str(),
              "{\"name\":\"nodejs\",\"version\":\"21.6.1\",\"files\":3,"
              "\"deps_installed\":[\"npm\"],\"install_dir\":\"" +
                  data() + "\",\"persisted\":\"" + list + "\"}");
    EXPECT_EQ(file("/etc/npmrc"), "registry=https://registry.npmjs.org/\nprefix=/usr/local\n");
    EXPECT_THAT(file("/usr/lib/node/package.json"), HasSubstr("\"version\": \"21.6.1\""));
    // The dependency got a record of its own, so asking for it by name is refused like any other
    // repeated install.
    EXPECT_EQ(install(*pm, "npm").Err, "already installed: npm");

    // A dependency already there is not installed again.
    EXPECT_EQ(install(*pm, "containerd").Err, "");
    r = install(*pm, "docker");
    // With containerd already present nothing was pulled in, and the empty list is written as
    // null, not as [].
    EXPECT_THAT(r.Data.str(), HasSubstr("\"files\":1,\"deps_installed\":null,"));

    // The list file: names in byte order, two blanks per level, the record's fields and time.
    const std::string stored = readAll(list);
    // Matching just the start and a middle piece avoids the installation times, which differ on
    // every run.
    EXPECT_TRUE(stored.starts_with("{\n  \"containerd\": {\n    \"name\": \"containerd\",\n"))
        << stored;
    EXPECT_THAT(stored, HasSubstr("\"deps\": [\n      \"npm\"\n    ],\n    \"installed_at\": \""));
    auto parsed = base::json::Parse(stored);
    ASSERT_THAT(parsed, base::testing::IsOk());
    std::vector<std::string> keys;
    // The first request contributed nodejs and npm, the two later ones containerd and docker.
    // "nodejs" precedes "npm" because 'o' sorts before 'p'.
    for (const auto& m : parsed->Members()) keys.push_back(m.key);
    EXPECT_THAT(keys, ElementsAre("containerd", "docker", "nodejs", "npm"));

    // A new service over the same folder starts from the list.
    auto again = make();
    // This service has installed nothing itself, so the refusal can only come from the stored
    // list.
    EXPECT_EQ(install(*again, "docker").Err, "already installed: docker");
    Msg listed = call(*again, op::kList);
    EXPECT_THAT(listed.Data.str(), HasSubstr("{\"name\":\"nodejs\",\"version\":\"21.6.1\","
                                             "\"desc\":\"JavaScript runtime built on V8\","
                                             "\"size\":\"35MB\",\"installed\":true,"
                                             "\"installed_at\":\""));
}

// Errors are matched by prefix, because the decoder's own detail follows "malformed argument: ".
// Install and remove take an object with a name, while info takes a bare JSON string, which is why
// "{}" is malformed for info.
TEST_F(PkgMgrTest, FailuresAnswerWithTheirText) {
    auto pm = make();
    struct Case {
        uint32_t op;
        std::string data;
        std::string err;
    };
    const Case cases[] = {
        {999, "", "unknown pkgmgr operation"},
        {op::kInstall, "", "malformed argument: "},
        {op::kInstall, "[1]", "malformed argument: "},
        {op::kRemove, "", "malformed argument: "},
        {op::kInfo, "{}", "malformed argument: "},
        {op::kInstall, "{\"name\":\"emacs\"}", "package not found: emacs"},
        {op::kRemove, "{\"name\":\"vim\"}", "not installed: vim"},
        {op::kInfo, "\"emacs\"", "package not found: emacs"},
    };
    for (const Case& c : cases) {
        Msg r = call(*pm, c.op, c.data);
        EXPECT_TRUE(r.Err.starts_with(c.err)) << c.op << " " << c.data << ": " << r.Err;
        // An error reply carries its text alone: the ordinal is 0 here, where a successful install
        // echoes kInstall.
        EXPECT_EQ(r.Ordinal, 0u);
        EXPECT_EQ(r.Code, 0);
    }
    // A dependency missing from the catalogue ends the request; none is recorded.
    auto withBroken = make({filePkg("broken", "ghost")});
    EXPECT_EQ(install(*withBroken, "broken").Err, "missing dependency: ghost");
    EXPECT_EQ(call(*withBroken, op::kList).Data.str(), "null");
}

TEST_F(PkgMgrTest, SearchListAndInfo) {
    auto pm = make();
    auto names = [&](std::string_view arg) {
        Msg r = call(*pm, op::kSearch, arg);
        std::vector<PkgInfo> rows;
        // No match is answered with JSON null, so null is turned into an empty list of names here
        // without being decoded.
        if (r.Data.str() != "null") {
            EXPECT_THAT(base::json::Unmarshal(r.Data.str(), rows), base::testing::IsOk());
        }
        std::vector<std::string> out;
        for (const PkgInfo& p : rows) out.push_back(p.Name);
        return out;
    };
    EXPECT_EQ(names("\"\"").size(), 16u);
    EXPECT_EQ(names("").size(), 16u);      // no argument: the empty query
    EXPECT_EQ(names("{bad").size(), 16u);  // nor one that does not decode
    EXPECT_THAT(names("\"JSON\""), ElementsAre("jq"));
    EXPECT_THAT(names("\"NGINX\""), IsEmpty());
    // Matching respects case: "nginx" is in the catalogue, yet "NGINX" finds nothing. "JSON"
    // finding jq, and "j" finding npm, show that more than the name is searched.
    EXPECT_EQ(call(*pm, op::kSearch, "\"NGINX\"").Data.str(), "null");
    EXPECT_THAT(names("\"j\""), ElementsAre("jq", "nodejs", "npm"));

    EXPECT_EQ(call(*pm, op::kList).Data.str(), "null");
    // Before installation the row has no installed_at, and a package without dependencies has no
    // deps member either. Compare docker below, which shows its deps.
    EXPECT_EQ(call(*pm, op::kInfo, "\"vim\"").Data.str(),
              "{\"name\":\"vim\",\"version\":\"9.1.0\",\"desc\":\"Vi IMproved — advanced text "
              "editor\",\"size\":\"8.5MB\",\"installed\":false,\"files\":2}");
    EXPECT_THAT(call(*pm, op::kInfo, "\"docker\"").Data.str(),
                HasSubstr("\"installed\":false,\"deps\":[\"containerd\"],\"files\":1}"));
    ASSERT_EQ(install(*pm, "vim").Err, "");
    EXPECT_THAT(call(*pm, op::kInfo, "\"vim\"").Data.str(),
                HasSubstr("\"installed\":true,\"installed_at\":\""));
    EXPECT_THAT(call(*pm, op::kSearch, "\"vim\"").Data.str(),
                HasSubstr("\"installed\":true,\"files\":2}"));
}

// Checks that hello.py is there before removing it; otherwise the "<missing>" results afterwards
// would prove nothing.
TEST_F(PkgMgrTest, RemoveTakesTheFilesAndKeepsTheFolders) {
    auto pm = make();
    ASSERT_EQ(install(*pm, "python3").Err, "");
    EXPECT_THAT(file("/usr/lib/python3/hello.py"), HasSubstr("print("));
    Msg r = remove(*pm, "python3");
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Data.str(), "{\"removed\":\"python3\"}");
    for (const char* path :
         {"/usr/lib/python3/os.py", "/usr/lib/python3/sys.py", "/usr/lib/python3/json.py",
          "/usr/lib/python3/hello.py", "/usr/share/doc/python3/README"})
        EXPECT_EQ(file(path), "<missing>") << path;
    auto kept = host_.client().Stat("/usr/lib/python3");
    ASSERT_THAT(kept, base::testing::IsOk());
    EXPECT_TRUE(kept->IsDir);
    EXPECT_TRUE(host_.client().Stat("/usr/share/doc/python3").ok());
    // Removing the last record rewrites the list as an empty object and does not delete the file.
    EXPECT_EQ(readAll(data() + "/pkg/installed.json"), "{}");
}

// Failing to persist does not fail the request: Err stays empty, and a "warning" takes the place
// of the "persisted" path.
TEST_F(PkgMgrTest, WithoutAnInstallDirNothingIsPersisted) {
    auto pm = make(defaultRepo(), false);
    Msg r = install(*pm, "htop");
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Data.str(),
              "{\"name\":\"htop\",\"version\":\"3.3.0\",\"files\":1,"
              "\"deps_installed\":null,\"install_dir\":\"\",\"warning\":"
              "\"installed, but not persisted: no install dir: nothing to "
              "persist to\"}");
    // The removal succeeds although nothing was ever stored, so it works from the record held in
    // memory.
    EXPECT_EQ(remove(*pm, "htop").Data.str(),
              "{\"removed\":\"htop\",\"warning\":\"removed, but the install DB was not "
              "updated: no install dir: nothing to persist to\"}");
}

// The three texts fail in different ways: not JSON, JSON of the wrong kind, and an object whose
// value is not a record. Each leaves the service usable with nothing installed.
TEST_F(PkgMgrTest, UnreadableListStartsEmpty) {
    for (const char* text : {"not json", "[1,2]", "{\"vim\": 5}"}) {
        ASSERT_THAT(base::MkdirAll(data() + "/pkg", 0755), base::testing::IsOk());
        // Written before make(), so that the new service finds this text, which replaces the one
        // of the previous round.
        ASSERT_THAT(base::WriteFile(data() + "/pkg/installed.json", text, 0644),
                    base::testing::IsOk());
        auto pm = make();
        EXPECT_EQ(call(*pm, op::kList).Data.str(), "null") << text;
    }
    ASSERT_THAT(base::WriteFile(data() + "/pkg/installed.json",
                                "{\"\": {\"name\": \"x\"}, \"jq\": null, \"vim\": {\"name\": "
                                "\"vim\", \"version\": \"9.1.0\", \"installed_at\": \"t\"}}",
                                0644),
                base::testing::IsOk());
    auto pm = make();
    // Of the three entries only vim survives; the one with an empty name and the null one are
    // dropped. The row shows 0 files and no description although the catalogue's vim has both, so
    // it comes from the stored record, with absent fields left empty.
    EXPECT_EQ(call(*pm, op::kList).Data.str(),
              "[{\"name\":\"vim\",\"version\":\"9.1.0\",\"desc\":\"\",\"size\":\"\","
              "\"installed\":true,\"installed_at\":\"t\",\"files\":0}]");
}

// Archive packages against a loopback server of the test's own.
class PkgArchiveTest : public PkgMgrTest {
  protected:
    // Serves `archives` by path; anything else is 404.
    void serve(std::map<std::string, std::string> archives) {
        // The map is filled before the server starts, since the handler looks archives up in it
        // through `this`.
        archives_ = std::move(archives);
        server_ = std::make_unique<base::http::testing::TestServer>(
            [this](const base::http::testing::ServedRequest& req) {
                base::http::testing::Reply rep;
                auto it = archives_.find(req.target);
                if (it == archives_.end()) {
                    // The status line is sent by hand because the test expects its text, "404 Not
                    // Found", in the service's error. The length of 2 matches the body "no".
                    rep.raw = "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno";
                } else {
                    rep.body = it->second;
                }
                return rep;
            });
    }
    // The bytes of a gzip tar of `members`.
    std::string tarball(const std::vector<TarMember>& members) {
        // Every call reuses this one path, overwriting the earlier archive. It lies outside both
        // data() and downloads(), so it does not disturb checks on those folders.
        const std::string path = scratch_ / "build.tar.gz";
        EXPECT_TRUE(WriteTar(path, members, true));
        return readAll(path);
    }
    // Needs serve() first, since server_ is null until then. ArchiveRoot and ExtractDir stay
    // empty: the top folder is expected to be named like the package and to land directly in the
    // install directory.
    pkgDef row(const std::string& name, const std::string& target, const std::string& digest) {
        pkgDef def;
        def.Name = name;
        def.Version = "1.0";
        def.Desc = "a tool";
        def.Size = "1MB";
        def.ArchiveURL = server_->BaseURL() + target;
        def.SHA256 = digest;
        return def;
    }

    std::map<std::string, std::string> archives_;
    // Declared after archives_ and therefore destroyed before it, so the handler cannot look into
    // a map that is already gone.
    std::unique_ptr<base::http::testing::TestServer> server_;
};

// The archive holds a program marked setuid (04755) and a link that stays inside the package,
// "../bin/tool" seen from tool/share, so this install skips no link.
TEST_F(PkgArchiveTest, InstallExtractsPinnedArchiveAndPutsItsProgramsOnPath) {
    const std::string tgz =
        tarball({{"tool/", TarMember::Dir, "", 0755},
                 {"tool/bin/tool", TarMember::File, "#!/bin/sh\necho hi\n", 04755},
                 {"tool/share/l", TarMember::Symlink, "../bin/tool", 0777}});
    serve({{"/tool.tar.gz", tgz}});
    // The profile deliberately lacks a final newline: the service has to add one, or its line
    // would be glued to "PS1=x".
    ASSERT_THAT(host_.client().WriteFile("/root/.profile", "PS1=x"), base::testing::IsOk());
    auto pm = make({row("tool", "/tool.tar.gz", sha256Hex(tgz))});
    Msg r = install(*pm, "tool");
    ASSERT_EQ(r.Err, "");
    // An archive package reports -1 files, since its catalogue entry lists none.
    EXPECT_EQ(r.Data.str(),
              "{\"name\":\"tool\",\"version\":\"1.0\",\"files\":-1,"
              "\"deps_installed\":null,\"install_dir\":\"" +
                  data() + "\",\"persisted\":\"" + data() + "/pkg/installed.json\"}");
    const std::string bin = data() + "/tool/bin";
    EXPECT_EQ(readAll(bin + "/tool"), "#!/bin/sh\necho hi\n");
    struct stat st {};
    ASSERT_EQ(::stat((bin + "/tool").c_str(), &st), 0);
    // The mask 07000 covers the setuid, setgid and sticky bits. Extraction must have cleared the
    // 04000 that the archive carried.
    EXPECT_EQ(st.st_mode & 07000, 0u);
    const std::string line = "export PATH=\"$PATH:" + bin + "\"";
    EXPECT_EQ(file("/root/.profile"), "PS1=x\n" + line + "\n");
    EXPECT_FALSE(std::filesystem::exists(downloads() + "/tool.tar.gz"));

    // Removing leaves the payload and the line; installing again adds no second line.
    Msg gone = remove(*pm, "tool");
    EXPECT_EQ(gone.Data.str(), "{\"removed\":\"tool\",\"payload_left\":\"" + data() + "/tool\"}");
    EXPECT_TRUE(std::filesystem::exists(bin + "/tool"));
    ASSERT_EQ(install(*pm, "tool").Err, "");
    EXPECT_EQ(file("/root/.profile"), "PS1=x\n" + line + "\n");

    // A list whose archive entry lost its payload loads without it.
    auto reloaded = make({row("tool", "/tool.tar.gz", sha256Hex(tgz))});
    // This load with the payload in place is the control: it shows that the later empty list is
    // due to the deleted folder and not to the reload itself.
    EXPECT_THAT(call(*reloaded, op::kList).Data.str(), HasSubstr("\"name\":\"tool\""));
    std::filesystem::remove_all(data() + "/tool");
    reloaded = make({row("tool", "/tool.tar.gz", sha256Hex(tgz))});
    EXPECT_EQ(call(*reloaded, op::kList).Data.str(), "null");
}

TEST_F(PkgArchiveTest, NothingIsExtractedFromAnArchiveThatIsNotThePinnedOne) {
    const std::string tgz = tarball({{"tool/bin/tool", TarMember::File, "x", 0755}});
    serve({{"/tool.tar.gz", tgz}});
    const std::string good = sha256Hex(tgz);
    std::string bad = good;
    // Changes the first digit to a different one whatever it was, '0' to '1' and anything else to
    // '0', so the pin stays well formed and is certain to mismatch.
    bad[0] = bad[0] == '0' ? '1' : '0';
    struct Case {
        std::string what;
        pkgDef def;
        std::string err;
        // Whether tool.tar.gz still exists in the downloads folder afterwards: gone when
        // verification refused it, present when the download itself failed.
        bool archiveKept;
        size_t limit = 1 << 20;
    };
    const Case cases[] = {
        {"another digest", row("tool", "/tool.tar.gz", bad),
         "verify tool: sha-256 " + good + ", the catalogue pins " + bad, false},
        {"no digest", row("tool", "/tool.tar.gz", ""), "verify tool: the catalogue pins no sha-256",
         false},
        {"a missing archive", row("tool", "/gone.tar.gz", good),
         "download tool: HTTP 404 Not Found", true},
        {"an archive over the download limit", row("tool", "/tool.tar.gz", good),
         "download tool: archive exceeds the limit of 10 bytes", true, 10},
    };
    // Each case gets a new service, and all of them must leave no payload, no record and no PATH
    // line. The limit of 10 bytes is below the size of any gzip file, whose header and trailer
    // alone take 18.
    for (const Case& c : cases) {
        auto pm = make({c.def}, true, c.limit);
        Msg r = install(*pm, "tool");
        EXPECT_EQ(r.Err, c.err) << c.what;
        EXPECT_FALSE(std::filesystem::exists(data() + "/tool")) << c.what;
        EXPECT_EQ(std::filesystem::exists(downloads() + "/tool.tar.gz"), c.archiveKept) << c.what;
        EXPECT_EQ(call(*pm, op::kList).Data.str(), "null") << c.what;
        EXPECT_THAT(file("/root/.profile"), Not(HasSubstr("$PATH:"))) << c.what;
    }

    // A dependency's failure names the dependency.
    auto pm = make({filePkg("app", "tool"), row("tool", "/tool.tar.gz", bad)});
    // The outer text names the dependency, and the inner text is the same as for a direct install
    // of it.
    EXPECT_EQ(install(*pm, "app").Err, "dependency install failed: tool: verify tool: sha-256 " +
                                           good + ", the catalogue pins " + bad);
}

TEST_F(PkgArchiveTest, HostileMembersStayInsideAndLinksThatCannotBeMadeAreCounted) {
    // An existing link in the downloads folder is replaced, never written through.
    const std::string outside = scratch_ / "outside";
    ASSERT_THAT(base::WriteFile(outside, "keep", 0644), base::testing::IsOk());
    ASSERT_THAT(base::MkdirAll(downloads(), 0755), base::testing::IsOk());
    // The link sits exactly where the download goes. Were it followed, the archive's bytes would
    // replace "keep" in the file outside.
    ASSERT_EQ(::symlink(outside.c_str(), (downloads() + "/evil.tar.gz").c_str()), 0);

    // From data()/evil, "../../.." leads above the scratch folder, so if that link were made, the
    // next member, evil/up/x, would be written outside. The climbing and the absolute name are
    // expected to land beneath the install directory instead.
    const std::string tgz = tarball({
        {"../escape", TarMember::File, "1", 0644},
        {"/abs", TarMember::File, "2", 0644},
        {"evil/up", TarMember::Symlink, "../../..", 0777},
        {"evil/up/x", TarMember::File, "3", 0644},
        {"evil/hard", TarMember::Hardlink, "../../outside", 0644},
        {"evil/root", TarMember::Symlink, "/etc", 0777},
    });
    serve({{"/evil.tar.gz", tgz}});
    auto pm = make({row("evil", "/evil.tar.gz", sha256Hex(tgz))});
    Msg r = install(*pm, "evil");
    ASSERT_EQ(r.Err, "");
    // The three are evil/up, evil/hard and evil/root. Refused links are counted and do not fail
    // the install.
    EXPECT_THAT(r.Data.str(), HasSubstr(",\"skipped_links\":3}"));
    EXPECT_EQ(readAll(outside), "keep");
    EXPECT_EQ(TreeOf(data()).count("escape"), 1u);
    EXPECT_EQ(TreeOf(data()).count("abs"), 1u);
    // The link was refused, so its path became a folder inside.
    EXPECT_EQ(TreeOf(data())["evil/up"], "d");
    // "f:3" stands for a file holding "3". Indexing yields an empty string for a path that is
    // absent, so a missing file fails the comparison.
    EXPECT_EQ(TreeOf(data())["evil/up/x"], "f:3");
    EXPECT_EQ(TreeOf(scratch_.path()).count("x"), 0u);
    EXPECT_EQ(TreeOf(scratch_.path()).count("escape"), 0u);
}

}  // namespace
}  // namespace zelko::svc
