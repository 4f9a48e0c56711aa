#pragma once

// What the app service of an isolated app's process keeps apart from its interface in app.h:
// the heartbeat limit, which tests shorten so that a child without a compositor ends soon.

#include "base/duration.h"

namespace zelko::appiso::internal {

// How long an app's process waits for the compositor's alive count to change before it
// leaves: 30 s.
inline constexpr base::Duration kHeartbeatLimit = std::chrono::seconds(30);

// The limit in force in this process: kHeartbeatLimit unless a test set another.
base::Duration HeartbeatLimit();
// For tests only: replaces the limit for every render loop that starts from now on.
void SetHeartbeatLimit(base::Duration limit);

}  // namespace zelko::appiso::internal
