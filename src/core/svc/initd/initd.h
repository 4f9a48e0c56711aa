#pragma once

// The service "initd": a table of named units in the manner of a service manager. It is
// bookkeeping only: starting or stopping a unit changes its record, never a process.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "core/svc/initd/ops.h"
#include "core/svc/proto.h"

namespace zelko::svc {

class InitD final : public Service {
  public:
    // The operations of ops.h; Disable is answered as Enable.
    Msg Handle(Msg request) override;
    std::string Name() const override { return "initd"; }

  private:
    friend std::unique_ptr<InitD> NewInitD(std::function<base::Time()> now);
    explicit InitD(std::function<base::Time()> now) : now_(std::move(now)) {}

    struct logEntry {
        base::Time Time;
        std::string Unit;
        std::string Message;
    };

    void registerDefaults();
    Msg list() const;
    Msg start(const std::string& name);
    Msg stop(const std::string& name);
    Msg status(const std::string& name) const;
    Msg setEnabled(const std::string& name, bool enabled);
    void logLocked(const std::string& unit, std::string message) REQUIRES(mu_);

    const std::function<base::Time()> now_;
    mutable base::SharedMutex mu_;
    std::map<std::string, ManagedService> services_ GUARDED_BY(mu_);
    base::Time bootTime_ GUARDED_BY(mu_);
    // Oldest first; its length numbers the processes of started units.
    std::deque<logEntry> logBuf_ GUARDED_BY(mu_);
};

// The table with the twenty default units.
std::unique_ptr<InitD> NewInitD();
// As NewInitD, with the clock that stamps boot and start times.
std::unique_ptr<InitD> NewInitD(std::function<base::Time()> now);

}  // namespace zelko::svc
