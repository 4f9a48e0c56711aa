#pragma once

// The desktop's Settings window (System, Display and Proxy tabs) and its Wi-Fi window (scan,
// pick, passphrase, join and DHCP), with the rule that decides which of their changes to the
// machine the desktop's session may make.

#include <functional>
#include <memory>

#include "core/svc/proto.h"

namespace zelko::wm {
struct Window;  // desktop/wm/window.h
}

namespace zelko::settings {

// The "Settings" window: 680×460 at (100, 50). Proxy rules are listed, added and removed on
// tasks the window owns (with nobody logged in on the screen, an addition or a removal asks
// for a login in the window first); the UI scale is saved to the display settings file.
std::unique_ptr<wm::Window> New();

// The "Wi-Fi" window: 440×380 at (200, 110), animated. The interface lookup, the link
// watcher, scans, joins and DHCP run on tasks; the window only shows their results. With
// nobody logged in on the screen, a join asks for a login in the window first.
std::unique_ptr<wm::Window> NewWifi();

}  // namespace zelko::settings
