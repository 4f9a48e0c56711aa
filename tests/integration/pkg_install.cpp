// Package installs from a real HTTP server, run inside a private root that has its own
// /zelko-data (pkg_install.sh builds it): the pkg command installs a package that GNU tar
// packed, the installed program runs through PATH, hostile archives packed by python's
// tarfile leave everything outside their folder alone, and an archive that is not the pinned
// one is not extracted.
//
//   pkg_install <base url> <fixtures dir>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/file.h"
#include "checks.h"
#include "cli/shell/shell.h"
#include "core/kernel/kernel.h"
#include "core/svc/accounts/sessionmgr.h"
#include "core/svc/fshost/fshost.h"
#include "core/svc/pkgmgr/pkgmgr.h"
#include "core/svc/svchost.h"

namespace {

using namespace zelko;
using checks::contains;
using checks::expect;

std::string digestOf(const std::string& path) {
    auto bytes = base::ReadFile(path, size_t{64} << 20);
    return bytes.ok() ? base::HexEncode(base::crypto::Sha256(*bytes)) : std::string();
}

svc::pkgDef archiveRow(const std::string& name, const std::string& url, const std::string& digest) {
    svc::pkgDef def;
    def.Name = name;
    def.Version = "1.0";
    def.Desc = "a package from the test's server";
    def.Size = "1MB";
    def.ArchiveURL = url;
    def.SHA256 = digest;
    return def;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: pkg_install <base url> <fixtures dir>\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    const std::string base = argv[1];
    const std::string fixtures = argv[2];

    auto boot = kernel::Boot();
    auto host = svc::NewSvcHost(*boot.kernel, boot.root);
    std::shared_ptr<svc::FsHost> fs = svc::NewFsHost();
    std::shared_ptr<svc::SessionMgr> sessions = svc::NewSessionMgr();
    host->Register(fs);
    host->Register(sessions);
    svc::PkgFetchOptions fetch;
    fetch.downloadDir = "/tmp/pkg-downloads";
    const std::string hostile = fixtures + "/hostile.tar.gz";
    host->Register(std::make_shared<svc::PkgMgr>(
        host.get(), "/zelko-data",
        std::vector<svc::pkgDef>{
            archiveRow("hello", base + "/hello.tar.gz", digestOf(fixtures + "/hello.tar.gz")),
            archiveRow("hostile", base + "/hostile.tar.gz", digestOf(hostile)),
            archiveRow("tampered", base + "/hello.tar.gz", digestOf(hostile)),
            archiveRow("missing", base + "/missing.tar.gz", digestOf(hostile)),
        },
        fetch));
    shell::Shell sh(*boot.kernel, boot.root, *host, *sessions, fs.get(), "/zelko-data/.zelko",
                    nullptr);
    sh.LoginAs("root");

    // 1. A package packed by GNU tar, served by python's http.server.
    std::string out = sh.Exec("pkg install hello");
    std::printf("%s", out.c_str());
    expect(sh.LastExit() == 0, "pkg install hello exits 0");
    expect(contains(out, "  hello 1.0 installed\n  install dir: /zelko-data\n"),
           "the installed line names the install dir");
    expect(!contains(out, "note:"), "no link was skipped");
    expect(std::filesystem::is_symlink("/zelko-data/hello/bin/hi"), "the symbolic link is made");
    struct stat hard {};
    expect(::stat("/zelko-data/hello/bin/hello-hard", &hard) == 0 && hard.st_nlink == 2,
           "the hard link shares the member's file");
    expect(contains(out, "  recorded in /zelko-data/pkg/installed.json (survives reboot)\n"),
           "the install is recorded on the data disk");
    expect(contains(fs->root().ReadFile("/root/.profile").value_or(""),
                    "export PATH=\"$PATH:/zelko-data/hello/bin\"\n"),
           "root's profile puts the program folder on PATH");
    expect(!exists("/tmp/pkg-downloads/hello.tar.gz"), "the downloaded archive is removed");

    // 2. The installed program runs through PATH.
    out = sh.Exec("hello-zelko world");
    std::printf("%s", out.c_str());
    expect(out == "hello from a package: world\n", "the installed program runs through PATH");
    expect(contains(sh.Exec("echo $PATH"), ":/zelko-data/hello/bin"), "PATH holds the folder");

    // 3. Hostile members stay inside /zelko-data and follow no link out.
    out = sh.Exec("pkg install hostile");
    std::printf("%s", out.c_str());
    expect(sh.LastExit() == 0, "pkg install hostile exits 0");
    expect(!exists("/escaped") && !exists("/etc/escaped") && !exists("/abs-escape"),
           "nothing lands outside the install dir");
    expect(exists("/zelko-data/escaped") && exists("/zelko-data/abs-escape"),
           "../ and absolute names land inside");
    expect(base::ReadFile("/victim").value_or("") == "keep\n", "the victim file is unchanged");
    struct stat victim {};
    expect(::stat("/victim", &victim) == 0 && victim.st_nlink == 1,
           "no hard link reaches the victim");
    expect(!exists("/etc/passwd-owned"), "no file is written through a link to /etc");
    expect(std::filesystem::is_symlink("/zelko-data/rel") && !exists("/zelko-data/hostile/through"),
           "a member below a link of the archive is skipped");
    expect(exists("/zelko-data/long/" + std::string(120, 'd') + "/" + std::string(150, 'f')),
           "a long name is extracted whole");

    // 4. An archive that is not the pinned one is not extracted; a missing one is an error.
    std::filesystem::remove_all("/zelko-data/hello");
    out = sh.Exec("pkg install tampered");
    std::printf("%s", out.c_str());
    expect(sh.LastExit() == 1 && contains(out, "  error: verify tampered: sha-256 "),
           "a digest mismatch is refused with status 1");
    expect(!exists("/zelko-data/hello"), "nothing is extracted from it");
    out = sh.Exec("pkg install missing");
    std::printf("%s", out.c_str());
    expect(sh.LastExit() == 1 && contains(out, "  error: download missing: HTTP 404 "),
           "a missing archive is the server's status");

    // 5. A new service starts from the list, without the package whose folder is gone.
    auto again =
        std::make_shared<svc::PkgMgr>(host.get(), "/zelko-data", std::vector<svc::pkgDef>{}, fetch);
    host->Register(again);
    out = sh.Exec("pkg list");
    std::printf("%s", out.c_str());
    expect(contains(out, "hostile ") && !contains(out, "hello "),
           "the list keeps what is on disk and drops what is gone");

    std::printf("%d passed, %d failed\n", checks::passed, checks::failed);
    return checks::failed == 0 ? 0 : 1;
}
