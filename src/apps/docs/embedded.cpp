// The documents carried in the program: design notes, plans, release and operations notes,
// the terminology list and the backlog, shown and searched as they are.

#include <algorithm>
#include <array>
#include <string_view>

#include "apps/docs/internal/tree.h"

namespace zelko::docs::internal {

namespace {

// Serves a fixed set of Markdown documents, held as string literals, through the DocTree
// interface. A constant table pairs each document's name with its text; embeddedTree walks that
// table to list the names and searches it again to fetch one text by name. EmbeddedTree hands out
// one shared instance of that class, which is how code elsewhere reaches the table. A caller
// normally lists first and then reads with one of the listed names, but neither call depends on
// the other. Nothing is loaded or modified at run time, so the calls share no changing state.
struct file {
    // Both the listed name and the key for Read, which compares it byte for byte, ending included.
    // Names must stay unique: with a duplicate, List would report the name twice while Read could
    // reach just the earlier entry, leaving the later text unreadable. The Docs window builds its
    // paths from these names, so "plan.md" becomes "doc:plan.md", and renaming an entry changes
    // that path too. The view owns nothing; it points at a string literal, which lives as long as
    // the program.
    std::string_view name;
    // The whole document as a raw string literal, so quotes and backslashes need no escaping. The
    // text starts right after the opening parenthesis, which makes the "# " title the first line
    // with no blank line above it. A closing parenthesis followed directly by a double quote ends
    // the literal, so a document containing that pair needs a custom delimiter. The view's length
    // is found at compile time by scanning to the first zero byte; a zero byte inside a document
    // would cut it off there.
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
    file{"kernel-objects.md", R"(# Kernel objects

Processes, threads, jobs, channels, ports, events, timers, virtual memory
objects and the kernel log are objects of the simulated kernel. Each has a
type tag, a koid and a name, and a signal word that waiters and ports watch.

An object lives as long as a handle or another object names it. When the
last handle closes, the object tells its peer, cancels its waiters and
breaks any cycle it was part of.
)"},
    file{"handles.md", R"(# Handles and rights

A handle is an object and the rights it carries, fixed when the handle is
made. Duplicating a handle can only keep or drop rights, never add them.

Every system call checks its arguments first, then policy, then looks each
handle up with the rights it needs: a bad handle, then a wrong type, then a
missing right. Result handles are installed last, all or none.
)"},
    file{"channels.md", R"(# Channels and ports

A channel is a pair of endpoints carrying messages of bytes and handles.
Writing moves the handles out of the writer's table; if anything fails
before the message is queued, nothing has moved.

A port collects signal packets from many objects so that one thread can
wait on all of them. Sleepers park on a futex word and are woken after the
kernel lock is released.
)"},
    file{"service-host.md", R"(# Service host

The service host starts each service from one row of the service table and
routes calls to it by name. A service may run in the host's own process or
in a child process of the same program; its code is the same either way.

A service that breaks the protocol is logged and disconnected. The host
never goes down because of one service.
)"},
    file{"file-service.md", R"(# File service

The file service keeps the saved file tree and answers reads, writes,
listings and moves. Paths are resolved so that they cannot leave their root.

Small application lists are compact JSON files. A read or write that fails
leaves the application's state as it was; no application creates the
folders of its files.
)"},
    file{"shell.md", R"(# The shell

vez reads a line, expands it and runs its commands, built in or external.
Output goes to the session's writer, so capturing a command's output swaps
that writer and never the process's standard output.

Every command has a manual page; `man name` shows it and `man -k word`
searches their names and descriptions.
)"},
    file{"consoles.md", R"(# Text consoles

The text consoles draw on the framebuffer with the bitmap font and read
keys from the input devices. An interrupt typed at a console reaches the
command in the foreground, never the services.

The text-mode desktop offers the same applications that have a text face.
)"},
    file{"boot.md", R"(# Boot sequence

1. mount the early file systems and load the modules the machine needs;
2. read the boot configuration and the kernel command line;
3. start the kernel object model and the service host;
4. start the services in table order;
5. open the consoles, then the boot menu or the desktop.

On a developer's host the same sequence runs without the init duties.
)"},
    file{"boot-config.md", R"(# Boot configuration

The boot configuration is read from the kernel command line and, under
QEMU, from firmware configuration items. A setting named on the command
line overrides the same setting in the configuration file.

Unknown settings are logged and ignored.
)"},
    file{"disks.md", R"(# Disks and installation

The installer writes a GPT disk with an EFI system partition and a data
partition. The file systems are made by the system's own writers and
checked afterwards.

The Disks window lists block devices with their partitions and can verify
a file system in the background.
)"},
    file{"containers.md", R"(# Containers

A container is an image unpacked into its own folder and started in new
namespaces. The container's init step runs inside them and starts its
command; the enter step joins a running container's namespaces.

Images come from a registry named in the settings.
)"},
    file{"update-design.md", R"(# Update design

An installed machine has two boot slots. An update is a signed manifest
naming the new images with their hashes; the images are written to the
inactive slot, verified, and the slot is booted once on trial.

A slot that fails its trial boot is never chosen again without a new
update.
)"},
    file{"object-store.md", R"(# Object store

The object store keeps buckets of keyed objects with versions, reached over
HTTP. Reads of old versions stream from disk; the admin page is read-only.

Object bodies are written durably before their index entry.
)"},
    file{"web-server.md", R"(# Web server

The web server serves files from a folder in disk mode or from memory. The
control panel shows its state and lets the operator start and stop it.
)"},
    file{"remote-access.md", R"(# Remote access

People reach the system over SSH: an interactive shell, one command at a
time, or file transfer. Keys are checked before a session starts; no
password or key is built into the program.
)"},
    file{"version-control.md", R"(# Version control

Repositories keep content-addressed objects and refs. The sync port lets
another machine fetch and push. The Git window browses history and the
Source window reads files at any commit.
)"},
    file{"scripting.md", R"(# Scripting language

The system's scripting language runs scripts in slots with step and depth
limits, so that a runaway script stops with an error instead of hanging.
The code editor highlights it and can run the open file.
)"},
    file{"flows.md", R"(# Flow pipelines

A flow is a pipeline of sources, stages and sinks described in a small
file. Records move through bounded channels; a slow sink slows the
source instead of filling memory.
)"},
    file{"web-engine.md", R"(# Web engine

The web engine fetches a page, parses its markup and style sheets, runs its
scripts and lays it out into boxes that the browsers paint. Page scripts
have step and depth limits and a maximum string length.
)"},
    file{"window-manager.md", R"(# Window manager

The window manager owns the frames of windows and calls their callbacks
under its lock. Callbacks must not block: long work goes to a task of the
application and the next draw shows its result.

Buffered windows draw on a renderer task of their own.
)"},
    file{"compositor.md", R"(# Compositor

The compositor paints only what changed and paces itself to the output's
refresh rate. The monitor window shows frames per second, frame time,
damage and the surfaces on screen.
)"},
    file{"isolation.md", R"(# Application isolation

An application marked isolated runs in a process of its own and draws into
a shared surface. Its window callbacks reach it as operations. When it
crashes, its window stays open and says so; it can be restarted.
)"},
    file{"input-methods.md", R"(# Input methods

Keys arrive as evdev codes and are turned into characters through the key
tables. Vietnamese text can be typed with Telex or VNI: in Telex, tieengs
vieetj gives tiếng việt; the search overlay understands both.
)"},
    file{"media.md", R"(# Media

The image viewer, the video player and the tune player decode their files
in tasks and show progress while they work. Pictures are shrunk to fit the
window, never enlarged.
)"},
    file{"time.md", R"(# Time and time zones

Wall-clock times are shown in the local zone named by TZ, from a zone
database carried in the program, since an initial RAM file system has
none. Durations are written like 1h0m0s or 250ms.
)"},
    file{"security.md", R"(# Security model

Outside input never changes what a query, a command or a path does. Peers
and logins are checked before anything is done for them. Secrets are never
logged, shown or stored in the clear.
)"},
    file{"testing-notes.md", R"(# Testing notes

Unit tests live beside the code; integration tests make their own
namespaces; the whole system is booted under QEMU and driven over its
serial console. No test talks to anything beyond this machine.
)"},
    file{"benchmarks.md", R"(# Benchmarks

Each benchmark compares the system with the program a user would otherwise
pick, doing the same work in the same run, and the figures are recorded
with their spread.
)"},
    file{"agent.md", R"(# Coding agent

The coding agent edits files and runs commands under a policy chosen by
mode: a planning mode may only write its plan, a read-only mode only
reads. Model endpoints are settings.
)"},
    file{"release-notes-previous.md", R"(# Release notes, previous release

- the object store keeps versions and serves old ones
- the installer checks the file systems it writes
- the shell gained history search and a manual page for every command
)"},
    file{"troubleshooting.md", R"(# Troubleshooting

## The desktop does not start
Check the kernel log for the display backend line; without a display the
system stays on the text console.

## A service keeps restarting
Its log under the state directory names the error; the supervisor waits
longer between restarts each time.
)"},
    file{"backup.md", R"(# Backup and restore

Everything a machine keeps is under the state directory on the data
partition. Copy that folder while the services are stopped, or use the
file-sync port to mirror it to another machine.
)"},
};

// Adapts the constant table to DocTree. It has no data members and both methods are const, so one
// instance can serve several threads at once without a lock. The class sits in the unnamed
// namespace, so other source files can hold it just as a DocTree, obtained from EmbeddedTree. That
// keeps callers independent of the table and lets a test tree take its place.
class embeddedTree final : public DocTree {
  public:
    // Builds a fresh vector on each call, with every name copied into its own string, so a caller
    // may sort or edit the result without touching the table. This implementation has no error
    // path, but the interface returns a Result because another tree may fail; callers such as
    // gatherEntries therefore still test it before use.
    base::Result<std::vector<std::string>> List() const override {
        // Owning strings rather than views, as the interface demands: a caller need not know
        // whether the tree behind the reference keeps its names in static storage.
        std::vector<std::string> out;
        // The final size is known up front, so the vector allocates its buffer once instead of
        // growing and moving strings as it fills. This saves work and does not affect the result.
        out.reserve(kFiles.size());
        // Table order is kept, so "architecture.md" comes first and "backup.md" last; moving an
        // entry in the table moves its row in the Docs list. emplace_back is needed because the
        // conversion from string_view to std::string is explicit, and push_back with the bare view
        // would not compile.
        for (const file& f : kFiles) out.emplace_back(f.name);
        return out;
    }
    // Finds the document by a linear search and returns a copy of its complete text. The name is
    // taken as it stands, with no change of case, no path handling and no prefix removed:
    // "plan.md" is found, while "Plan.md" and "doc:plan.md" both give NotFound. viewerLines
    // therefore strips the "doc:" prefix before calling. An empty name matches no entry and also
    // ends in NotFound.
    base::Result<std::string> Read(std::string_view name) const override {
        // The table is in reading order, not sorted by name ("services.md" stands before
        // "desktop.md"), so a binary search would miss entries. The scan stops at the first match,
        // and the lambda captures name by reference, which is fine because it is used just during
        // this call.
        const auto it = std::find_if(kFiles.begin(), kFiles.end(),
                                     [&](const file& f) { return f.name == name; });
        // This test must come before the iterator is dereferenced, since end() points at no entry.
        // The error carries the requested name, so asking for "x.md" yields "docs: no document
        // x.md". The name is turned into a std::string first because a character literal and a
        // string_view cannot be joined with a plus sign here.
        if (it == kFiles.end())
            return base::Error::New("docs: no document " + std::string(name),
                                    base::ErrorCode::NotFound);
        // The copy is spelled out because a string_view does not convert to std::string
        // implicitly. The caller gets the full Markdown source, unwrapped and with its line
        // breaks; wrapping and cutting to the window's height happen later, in the viewer.
        return std::string(it->text);
    }
};

}  // namespace

// Returns the same object on every call, and the reference stays good until static objects are
// destroyed at program exit. Callers must not delete it. A static object whose construction
// finished before the first call here is destroyed after the tree, so its destructor must not use
// this reference.
const DocTree& EmbeddedTree() {
    // Built on the first call rather than at program start, so code running during static
    // initialisation can already use it. The language guarantees that threads racing on the first
    // call construct it once. A const object may be declared without an initialiser here because
    // the class has no data members; adding one without a default value would stop this line
    // compiling.
    static const embeddedTree tree;
    // Converts to the base class by reference. DocTree is abstract, so it could not be returned by
    // value.
    return tree;
}

}  // namespace zelko::docs::internal
