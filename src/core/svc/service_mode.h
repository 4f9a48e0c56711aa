#pragma once

// The life of a child process in service mode: build the one service its environment
// names, listen on its socket and answer frames until the listener fails.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/svc/proto.h"

namespace zelko::svc {

// The environment variable that marks a child as an isolated application, not a service: it
// holds the process id of the process that started it.
inline constexpr std::string_view kAppChildEnv = "ZELKO_SVC_APP";

// Exit statuses of a service child.
inline constexpr int kExitServed = 0;
inline constexpr int kExitNotBuilt = 3;
inline constexpr int kExitNoSocket = 4;

// Builds the service `name` with the caller it reaches other services through and its
// argument; null when the name cannot be built.
using ServiceBuilder =
    std::function<std::unique_ptr<Service>(std::string_view name, Caller*, std::string_view)>;

// Serves the service `name` on the socket `sock`: applies ZELKO_SANDBOX to this process
// (ending it with status 5 when that fails), reaches other services through a router client
// on ZELKO_SVC_ROUTER, builds the service with `build` from ZELKO_SVC_ARG, runs a Runnable's
// Run on a task of its own, and serves. Gives 3 when the service cannot be built, 4 when the
// socket cannot be listened on, 0 when accepting fails.
//
// A service serves only its parent and ends when its parent is gone. An isolated application
// (kAppChildEnv set) drops every capability whatever its policy, outlives its parent, and
// serves its parent and, once that is gone, any process of its own user.
int RunServiceMode(std::string_view name, std::string_view sock, const ServiceBuilder& build);

// Answers `request` with `svc`, turning an exception escaping Handle into a failure reply.
Msg handleSafely(Service& svc, Msg request);

namespace internal {
// The body of RunServiceMode.
int runServiceMode(std::string_view name, std::string_view sock, const ServiceBuilder& build);
// Answers the frames of one connection until it ends.
void serveConn(Service& svc, int fd);
}  // namespace internal

}  // namespace zelko::svc
