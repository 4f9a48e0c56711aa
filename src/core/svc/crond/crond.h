#pragma once

// The service "crond": the table of scheduled jobs with five-field schedules. It keeps the
// table only; nothing runs the jobs or advances their times.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/thread_annotations.h"
#include "base/time.h"
#include "core/svc/crond/ops.h"
#include "core/svc/proto.h"

namespace zelko::svc {

class CronD final : public Service {
  public:
    // The operations of ops.h: list, add, remove.
    Msg Handle(Msg request) override;
    std::string Name() const override { return "crond"; }

  private:
    friend std::unique_ptr<CronD> NewCronD(std::function<base::Time()> now);
    explicit CronD(std::function<base::Time()> now) : now_(std::move(now)) {}

    Msg list() const;
    Msg add(const Msg& request);
    Msg remove(const Msg& request);

    const std::function<base::Time()> now_;
    mutable base::SharedMutex mu_;
    // In the order they were added.
    std::vector<CronJob> jobs_ GUARDED_BY(mu_);
    // Ids are never reused.
    int64_t nextID_ GUARDED_BY(mu_) = 1;
    std::vector<std::string> log_ GUARDED_BY(mu_);
};

// The table with the seven seeded jobs (the service factory builds it this way).
std::unique_ptr<Service> NewCronD();
// As NewCronD, with the clock that sets the jobs' next runs.
std::unique_ptr<CronD> NewCronD(std::function<base::Time()> now);

}  // namespace zelko::svc
