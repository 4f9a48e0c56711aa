#pragma once

// The application catalogue: the applications the desktop offers, in the order of the dock,
// the home screen and the store, and how one of them is opened.

#include <memory>
#include <vector>

#include "platform/appmanifest/manifest.h"

namespace zelko::wm {
class WM;
struct Window;
}  // namespace zelko::wm

namespace zelko::desktopgui {

// The catalogue's manifests, new on every call.
std::vector<appmanifest::Manifest> appCatalog();

// Opens `m` for `w` (null in an application's own process): an isolated application in a
// new child process when `w` is given and the child starts, otherwise in this process. Null
// when the manifest builds no window. It runs under `w`'s lock and never takes it.
std::shared_ptr<wm::Window> openApp(wm::WM* w, const appmanifest::Manifest& m);

}  // namespace zelko::desktopgui
