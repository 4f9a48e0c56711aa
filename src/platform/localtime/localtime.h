#pragma once

// The system time zone, named by TZ, and the current time in it, for every clock, log time
// stamp and calendar of the system. Zones come from the database carried in the program, so
// names resolve on a machine without zone files.

#include <string>
#include <string_view>

#include "base/time.h"

namespace zelko::localtime {

// The zone used when TZ is empty.
inline constexpr std::string_view kDefaultZone = "Asia/Ho_Chi_Minh";
// The zone used when TZ names no zone: 7 hours east of UTC all year.
inline constexpr std::string_view kFallbackName = "UTC+7";
inline constexpr int kFallbackOffset = 7 * 3600;

// Loads the zone that TZ names (or kDefaultZone, or the fallback) as the system zone. The
// boot calls it once, after setting TZ; calling it again reloads.
void Init();

// The system zone; loads it first when nothing is loaded yet.
base::Zone Location();
// Its name: the zone database name as loaded, or "UTC+7".
std::string ZoneName();
// The current time, shown at the system zone's offset.
base::Time Now();

namespace internal {
// The zone for a value of TZ.
base::Zone zoneForTZ(std::string_view tz);
// Forgets the system zone, so that the next use loads it again (tests of first use).
void unload();
}  // namespace internal

}  // namespace zelko::localtime
