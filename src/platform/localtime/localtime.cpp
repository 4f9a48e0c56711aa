#include "platform/localtime/localtime.h"

#include <cstdlib>
#include <optional>

#include "base/thread_annotations.h"

namespace zelko::localtime {

namespace {

struct SystemZone {
    base::Mutex mu;
    std::optional<base::Zone> zone GUARDED_BY(mu);
};

SystemZone& systemZone() {
    static SystemZone z;
    return z;
}

// Loads the zone under the lock, so clocks in several tasks that ask first load it once.
base::Zone ensureLoaded() {
    SystemZone& s = systemZone();
    base::MutexLock lock(s.mu);
    if (!s.zone) {
        const char* tz = std::getenv("TZ");
        s.zone = internal::zoneForTZ(tz == nullptr ? "" : tz);
    }
    return *s.zone;
}

}  // namespace

namespace internal {

base::Zone zoneForTZ(std::string_view tz) {
    std::string_view name = tz.empty() ? kDefaultZone : tz;
    // LoadZone reads "Local" as the process zone and "" as UTC; neither is a database name.
    if (name != "Local") {
        base::Result<base::Zone> zone = base::LoadZone(name);
        if (zone.ok()) return std::move(zone).release_value();
    }
    return base::Zone::Fixed(std::string(kFallbackName), kFallbackOffset);
}

void unload() {
    SystemZone& s = systemZone();
    base::MutexLock lock(s.mu);
    s.zone.reset();
}

}  // namespace internal

void Init() {
    const char* tz = std::getenv("TZ");
    base::Zone zone = internal::zoneForTZ(tz == nullptr ? "" : tz);
    SystemZone& s = systemZone();
    base::MutexLock lock(s.mu);
    s.zone = std::move(zone);
}

base::Zone Location() {
    return ensureLoaded();
}

std::string ZoneName() {
    return ensureLoaded().Name();
}

base::Time Now() {
    base::Zone zone = ensureLoaded();
    base::Time now = base::Now();
    // The process zone keeps its abbreviations when shown; any other shows at its offset.
    if (zone == base::LocalZone()) return now;
    return now.AtOffset(zone.Lookup(now.Unix()).offset);
}

}  // namespace zelko::localtime
