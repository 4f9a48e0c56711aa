// The documents carried in the program: design notes, plans, release and operations notes,
// the terminology list and the backlog, shown and searched as they are.

#include <algorithm>
#include <array>
#include <string_view>

#include "apps/docs/internal/tree.h"

namespace zelko::docs::internal {

namespace {

struct file {
    std::string_view name;
    std::string_view text;
};

// In the tree's listing order.
constexpr std::array kFiles = {
    file{"architecture.md", R"(# Architecture

Zelko is one statically linked program. The Linux kernel starts it as the
first process from the initial RAM file system; it mounts what it needs,
starts its services and opens the consoles and the desktop.

## Roles
The same executable is the init process, a worker restarted under a
supervising init, the host of one service in a child process, an SSH login
shell, and the init and enter steps of a container. The role is chosen at
start from the environment and the process id.

## Layers
- the kernel object model: processes, threads, jobs, channels, ports,
  events, timers and the kernel log, reached through handles with rights;
- services answering numbered operations carried in one message record;
- front ends: the shell, the text consoles and the graphical desktop.
)"},
    file{"services.md", R"(# Services

A service declares its operation numbers once, beside its typed client.
Callers never type an operation number or decode a reply by hand.

Each service is one row of start-up's service table. A service that runs in
a child process is restarted by its supervisor when it exits; its clients
see an error reply for the call that was under way and nothing else.

The file service answers reads (101) and writes (102) of small files in the
system's file tree; applications keep their lists there as compact JSON.
)"},
    file{"desktop.md", R"(# Desktop

The window manager keeps the stacking list of windows, the focus and the
pointer; the compositor paints by damage and paces itself to the output.

Applications are windows filled by constructors that the catalogue lists.
Window callbacks run on the window manager's tasks; long work such as
loading, scanning or indexing runs in tasks of the application, and the
next draw picks up the result.

The search overlay lists matching applications first and then documents
found by the documentation index.
)"},
    file{"storage.md", R"(# Storage and persistence

Writes that must survive a power cut go to a temporary file in the target
folder, are synced, renamed over the old file, and the folder is synced.
Journals append with a sync after each record.

An installed machine has a GPT disk with an EFI system partition and a
data partition; the state directory lives on the data partition.
)"},
    file{"networking.md", R"(# Networking

Interfaces are configured from the boot configuration or by DHCP. Names are
resolved by the system's own resolver over /etc/resolv.conf and /etc/hosts;
nothing in the program calls the C library's resolver.

Wi-Fi joins run in a task of the Wi-Fi application and report through the
window's status line.
)"},
    file{"plan.md", R"(# Plan

## Next
- faster start of the desktop on slow displays
- incremental index updates for documents added at run time
- a second input method for the code editor

## Later
- printing
- remote desktop viewer
)"},
    file{"release-notes.md", R"(# Release notes

## This release
- the documentation viewer searches manual pages and these documents as
  you type in the search overlay; Telex and VNI input is understood
- the tabbed browser keeps history and downloads across sessions
- reminders accept times such as "tomorrow 9am" and "in 20m"

## Known issues
- the viewer has no scrolling; long documents show their first 25 lines
)"},
    file{"operations.md", R"(# Operations

## Logs
The kernel log keeps the newest records in memory; the log viewer shows
them by level. Service logs go to files under the state directory.

## Updates
Updates arrive as signed manifests; the new image is written to the
inactive slot and booted once before it is marked good.

## Recovery
Hold the boot menu key at start to choose the previous slot or a rescue
shell.
)"},
    file{"terminology.md", R"(# Terminology

handle: a reference to a kernel object, carrying rights.
koid: the number that names a kernel object for its life.
service: a component answering numbered operations.
catalogue: the list of desktop applications and their capabilities.
snippet: the excerpt of a document shown with a search hit.
slot: one of the two boot images of an installed machine.
)"},
    file{"backlog.md", R"(# Backlog

- the Docs viewer: scroll long pages with the wheel and the keys
- search: rank exact phrase matches above scattered words
- Disks: show the health counters of the drive
- Settings: a page for the keyboard layout
- file manager: undo for a move
)"},
};

class embeddedTree final : public DocTree {
  public:
    base::Result<std::vector<std::string>> List() const override {
        std::vector<std::string> out;
        out.reserve(kFiles.size());
        for (const file& f : kFiles) out.emplace_back(f.name);
        return out;
    }
    base::Result<std::string> Read(std::string_view name) const override {
        const auto it = std::find_if(kFiles.begin(), kFiles.end(),
                                     [&](const file& f) { return f.name == name; });
        if (it == kFiles.end())
            return base::Error::New("docs: no document " + std::string(name),
                                    base::ErrorCode::NotFound);
        return std::string(it->text);
    }
};

}  // namespace

const DocTree& EmbeddedTree() {
    static const embeddedTree tree;
    return tree;
}

}  // namespace zelko::docs::internal
