#pragma once

// The full-screen text dashboard of the boot menu: boxes in line-drawing characters with the
// user, clock, services, the root directory and a kernel summary, and a prompt that opens a
// view, the shell or the debug console. It owns no data: every drawing asks its sources
// again. Widths count code points, never bytes.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "base/linereader.h"
#include "cli/screen/box.h"
#include "cli/shell/shell.h"
#include "core/kernel/kernel.h"
#include "core/svc/accounts/sessionmgr.h"
#include "core/svc/fshost/vfs.h"
#include "core/svc/proto.h"
#include "core/svc/svchost.h"

namespace zelko::console {
class Console;
}

namespace zelko::screen {

// Runs on the thread of the boot menu; takes no lock of its own. The shell and the console
// it opens run nested, on the same thread and the same scanner.
class Desktop {
  public:
    // Borrows everything: all must outlive the desktop. `out` is the process's standard
    // output; `scanner` may be null (Run then reads standard input).
    static std::unique_ptr<Desktop> New(kernel::Kernel& k, kernel::Handle proc, svc::SvcHost& host,
                                        svc::SessionMgr& sessMgr, shell::Shell& sh,
                                        console::Console& con,
                                        std::shared_ptr<base::LineReader> scanner,
                                        base::Writer& out);

    // The dashboard and its prompt, until "q", "quit", "exit" or the end of input.
    void Run();
    // The boot menu hands over its reader when the console input is re-bound.
    void SetScanner(std::shared_ptr<base::LineReader> scanner) { scanner_ = std::move(scanner); }

    // --- What the dashboard is drawn from ------------------------------------------------
    void render();
    // Kernel version, uptime, service count and user.
    std::vector<std::string> systemLines();
    // The kernel model's clock since boot: "12.3s".
    std::string uptime();
    // The logged-in user, "guest" when nobody is.
    std::string user();
    // The sorted service names filled into lines of at most `limit` code points.
    std::vector<std::string> serviceLines(int limit);
    // One line per root entry, "(empty)" for none.
    std::vector<std::string> fsLines();
    // Process, job and handle counts, cut to `limit`.
    std::vector<std::string> kernelLines(int limit);
    // The root directory through the file host, sorted by name; empty when it fails.
    std::vector<svc::DirEntry> readDir();

  private:
    Desktop(kernel::Kernel& k, kernel::Handle proc, svc::SvcHost& host, svc::SessionMgr& sessMgr,
            shell::Shell& sh, console::Console& con, std::shared_ptr<base::LineReader> scanner,
            base::Writer& out);

    void appsView();
    void fileView();
    void logView();
    void procsView();
    // Waits for one line (or the end of input) before the dashboard comes back.
    void pause();
    // The shell or the console, on the desktop's scanner.
    template <typename FrontEnd>
    void runNested(FrontEnd& front);
    void write(std::string_view text);

    kernel::Kernel& k_;
    const kernel::Handle proc_;
    svc::SvcHost& host_;
    svc::SessionMgr& sessMgr_;
    shell::Shell& sh_;
    console::Console& con_;
    std::shared_ptr<base::LineReader> scanner_;
    const int width_ = 74;
    base::Writer& out_;
};

}  // namespace zelko::screen
