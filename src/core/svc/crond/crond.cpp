#include "core/svc/crond/crond.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "base/fmt.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "core/svc/crond/ops.h"
#include "core/svc/rights.h"

namespace zelko::svc {

namespace {

struct seedJob {
    const char* schedule;
    const char* command;
    const char* user;
};

constexpr seedJob kSeeds[] = {
    {"0 * * * *", "/usr/bin/logrotate /etc/logrotate.conf", "root"},
    {"*/5 * * * *", "/usr/bin/check-health", "root"},
    {"0 0 * * *", "/usr/sbin/backup --full /data", "root"},
    {"30 2 * * 0", "/usr/bin/update-db", "root"},
    {"0 */6 * * *", "/usr/bin/sync-time", "root"},
    {"*/15 * * * *", "/usr/bin/collect-metrics", "monitor"},
    {"0 3 1 * *", "/usr/sbin/cert-renew", "root"},
};

// The number of runs of white space separated fields in `s`.
size_t countFields(std::string_view s) {
    size_t fields = 0;
    bool inField = false;
    while (!s.empty()) {
        auto d = base::utf8::DecodeRune(s);
        const bool space = d.rune != base::utf8::kRuneError && base::unicode::IsSpace(d.rune);
        if (!space && !inField) ++fields;
        inField = !space;
        s.remove_prefix(static_cast<size_t>(d.size));
    }
    return fields;
}

}  // namespace

std::unique_ptr<Service> NewCronD() {
    return NewCronD(base::Now);
}

std::unique_ptr<CronD> NewCronD(std::function<base::Time()> now) {
    std::unique_ptr<CronD> d(new CronD(std::move(now)));
    const base::Time start = d->now_();
    base::WriterLock lock(d->mu_);
    for (const seedJob& s : kSeeds) {
        CronJob job;
        job.ID = d->nextID_++;
        job.Schedule = s.schedule;
        job.Command = s.command;
        job.User = s.user;
        job.NextRun = start.Add(std::chrono::hours(job.ID));
        d->jobs_.push_back(std::move(job));
    }
    return d;
}

Msg CronD::Handle(Msg request) {
    try {
        switch (request.Ordinal) {
            case ops::crond::kList:
                return list();
            case ops::crond::kAdd:
                return add(request);
            case ops::crond::kRemove:
                return remove(request);
            default:
                return errorReply("unknown crond operation");
        }
    } catch (const std::bad_alloc&) {
        return errorReply("crond: out of memory");
    }
}

Msg CronD::list() const {
    base::ReaderLock lock(mu_);
    return reply(ops::crond::kList, jobs_);
}

Msg CronD::add(const Msg& request) {
    cronAddArg arg;
    // An argument that does not decode is an empty one.
    if (!base::json::Unmarshal(request.Data.str(), arg).ok()) arg = cronAddArg{};
    // A job runs as its user: an account that may not change the machine adds jobs for
    // itself only.
    const CallerID& caller = CurrentCaller();
    if (arg.User.empty()) arg.User = caller.mayChangeMachine() ? "root" : caller.account;
    if (!caller.mayChangeMachine() && arg.User != caller.account)
        return errorReply(std::string(kNotRootOrOwner));
    if (arg.Schedule.empty() || arg.Command.empty()) {
        return errorReply("schedule and command are required");
    }
    if (countFields(arg.Schedule) != 5) {
        return errorReply("schedule must have 5 fields: min hour dom mon dow");
    }
    base::WriterLock lock(mu_);
    CronJob job;
    job.ID = nextID_++;
    job.Schedule = std::move(arg.Schedule);
    job.Command = std::move(arg.Command);
    job.User = std::move(arg.User);
    job.NextRun = now_().Add(std::chrono::minutes(1));
    jobs_.push_back(job);
    log_.push_back(base::Sprintf("Added job %d: %s", job.ID, job.Command));
    return reply(ops::crond::kAdd, job);
}

Msg CronD::remove(const Msg& request) {
    int64_t id = 0;
    // An argument that does not decode names job 0, which never exists.
    if (!base::json::Unmarshal(request.Data.str(), id).ok()) id = 0;
    base::WriterLock lock(mu_);
    auto it =
        std::find_if(jobs_.begin(), jobs_.end(), [id](const CronJob& j) { return j.ID == id; });
    if (it == jobs_.end()) return errorReply(base::Sprintf("job %d not found", id));
    // Another account's job is that account's, or the machine's.
    const CallerID& caller = CurrentCaller();
    if (!caller.mayChangeMachine() && it->User != caller.account)
        return errorReply(std::string(kNotRootOrOwner));
    jobs_.erase(it);
    log_.push_back(base::Sprintf("Removed job %d", id));
    return reply(ops::crond::kRemove, base::Sprintf("job %d removed", id));
}

}  // namespace zelko::svc
