#pragma once

// Isolated applications: an application whose manifest asks for isolation runs in a child
// process of the program, behind a broker that lets it reach only the services its manifest
// grants, and draws into a shared surface file (surface.h). The compositor's process keeps
// one client per running instance and gives the window manager a proxy window that shows the
// child's frames and forwards input to it; the child's process runs the app service, which
// builds the app's window there and renders it whenever the compositor looks.
//
// Lock order: the window manager's locks, then a client's lock, then the child record's own
// locks. The process table's lock is never held together with a client's lock, and no lock
// of this package is held while a child is called.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/svc/compositor/ops.h"
#include "core/svc/proto.h"
#include "platform/appmanifest/manifest.h"

namespace zelko::wm {
struct Window;
}

namespace zelko::appiso {

// The operations the compositor sends an app's process. Each input operation (all but copy
// and quit) is answered with the JSON true while the app's window takes Esc itself (its
// WantsEscape), and with no data otherwise.
inline constexpr uint32_t kOpKey = 960;         // the input event as {"Type","Code","Value"}
inline constexpr uint32_t kOpClick = 961;       // [x, y] in content coordinates
inline constexpr uint32_t kOpRightClick = 962;  // [x, y]
inline constexpr uint32_t kOpScroll = 963;      // the scroll amount
inline constexpr uint32_t kOpRefresh = 964;
inline constexpr uint32_t kOpCopy = 965;   // answered with the text to copy, a JSON string
inline constexpr uint32_t kOpPaste = 966;  // the pasted text, a JSON string
inline constexpr uint32_t kOpQuit = 967;

// ---- the compositor's side

// The proxy window of a new isolated instance of `mf`, or null when the manifest is not an
// isolated app or a step failed (the caller then builds the app in process). `caller` may
// be null: then no component is told and the app gets no broker.
std::shared_ptr<wm::Window> Launch(svc::Caller* caller, int screenW, int screenH,
                                   const appmanifest::Manifest& mf);
// The proxy windows of the app processes that outlived an earlier compositor and are taken
// over by this one; empty when there are none.
std::vector<std::shared_ptr<wm::Window>> Adopt(svc::Caller* caller, int screenW, int screenH);
// How many clients the process table holds for exactly this service name.
int Running(std::string_view service);
// Kills that instance's process; false when no client has that instance or it has no child.
// Its window stays open and shows the stopped panel.
bool Kill(std::string_view instance);
// Closes every client, as if each window were closed.
void StopAll();

// One row of the process table.
using ProcInfo = svc::AppProcess;
// One row per client in the process table, sorted by instance name.
std::vector<ProcInfo> Processes();

// ---- the app's side

// The service of an isolated app's child process for the instance `inst` of `mf`: it answers
// the operations above and its Run renders into the surface file `path`. `caller` reaches the
// app's broker and may be null.
std::unique_ptr<svc::Service> NewAppService(const appmanifest::Manifest& mf, std::string_view inst,
                                            svc::Caller* caller, std::string_view path);
// The function an app's process hands its caller to (the desktop's service-host setter); a
// later call replaces it.
void RegisterCallerSink(std::function<void(svc::Caller*)> sink);

// Lends the process registry this package's builder and instance counter.
void InstallHooks();

}  // namespace zelko::appiso
