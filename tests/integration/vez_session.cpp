// A shell session on this terminal over a small system of its own (kernel model, service
// host, file host and session manager), for the terminal test of the shell.
//
//   vez_session            logs in through the session manager, then runs the loop

#include <signal.h>

#include <memory>

#include "cli/shell/shell.h"
#include "core/kernel/kernel.h"
#include "core/svc/accounts/sessionmgr.h"
#include "core/svc/fshost/fshost.h"
#include "core/svc/svchost.h"

int main() {
    using namespace zelko;
    ::signal(SIGPIPE, SIG_IGN);
    auto boot = kernel::Boot();
    auto host = svc::NewSvcHost(*boot.kernel, boot.root);
    std::shared_ptr<svc::FsHost> fs = svc::NewFsHost();
    std::shared_ptr<svc::SessionMgr> sessions = svc::NewSessionMgr();
    host->Register(fs);
    host->Register(sessions);
    shell::Shell sh(*boot.kernel, boot.root, *host, *sessions, fs.get(), "", nullptr);
    sh.SetScanner(base::LineReader::FromFd(0));
    sh.Run();
    return static_cast<int>(sh.LastExit());
}
