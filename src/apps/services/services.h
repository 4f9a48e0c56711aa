#pragma once

// The desktop's control panels for the machine's servers: the web server ("httpd") and the
// Morv object store ("morv"). Each panel makes its service calls on a task of its own, so a
// slow service holds up only its panel and never the window manager. With nobody logged in
// on the screen, a start or a stop asks for a login in the panel first.

#include <functional>
#include <memory>

namespace zelko::wm {
struct Window;  // desktop/wm/window.h
}

namespace zelko::services {

// The "httpd" window: 560×430 at (70, 50), keyboard only; S starts the server on port 8080
// with the document root /var/www, X stops it, R re-reads it, Up and Down scroll the log.
std::unique_ptr<wm::Window> NewHTTPD();

// The "Morv" window: 500×420 at (70, 50), re-reading the store's status about once a second;
// S and X start and stop its HTTP server, C scrubs it, T steps an hour back in time, N
// returns to the live view, Esc dismisses a scrub's outcome.
std::unique_ptr<wm::Window> NewMorv();

}  // namespace zelko::services
