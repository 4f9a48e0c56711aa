// One shell command line as root over a small system of its own (kernel model, service host,
// file host, session manager) whose state directory is the first argument: the installer's
// and the disk commands' way onto real disks for install_disk.sh. The machine is bound to
// the id "LIVE-MACHINE" with root as its owner, as a live medium's state is.
//
//   install_shell <state dir> <command line>    prints the output, exits with its status

#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>

#include "cli/shell/shell.h"
#include "core/kernel/kernel.h"
#include "core/svc/accounts/sessionmgr.h"
#include "core/svc/fshost/fshost.h"
#include "core/svc/svchost.h"

int main(int argc, char** argv) {
    using namespace zelko;
    if (argc != 3) {
        std::fprintf(stderr, "usage: install_shell <state dir> <command line>\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    auto boot = kernel::Boot();
    auto host = svc::NewSvcHost(*boot.kernel, boot.root);
    std::shared_ptr<svc::FsHost> fs = svc::NewFsHost();
    std::shared_ptr<svc::SessionMgr> sessions = svc::NewSessionMgr();
    host->Register(fs);
    host->Register(sessions);
    sessions->SetMachineBinding("LIVE-MACHINE", "root");
    shell::Shell sh(*boot.kernel, boot.root, *host, *sessions, fs.get(), argv[1], nullptr);
    sh.LoginAs("root");
    std::string out = sh.Exec(argv[2]);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return static_cast<int>(sh.LastExit());
}
