// Calls on jobs (sysJobCreate to sysJobList, sysJobSetPolicy) and the policy check that
// creation calls run.

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "base/json.h"
#include "core/kernel/kernel.h"

namespace zelko::kernel {

namespace {

constexpr size_t kPolicyConditions = std::tuple_size_v<decltype(JobPolicy{}.Actions)>;

struct jobTotals {
    int64_t processes = 0;
    int64_t memKB = 0;
};

// Processes in the job and every job below it, and the memory charged to them. Walks with
// its own stack: a chain of jobs may be as deep as callers make it.
jobTotals totalsOf(const job& top) {
    jobTotals t;
    std::vector<const job*> stack{&top};
    while (!stack.empty()) {
        const job* j = stack.back();
        stack.pop_back();
        t.processes += static_cast<int64_t>(j->processes.size());
        for (const auto& p : j->processes) t.memKB += p->memUsed;
        for (const auto& c : j->children) stack.push_back(c.get());
    }
    return t;
}

// One element of sysJobSetPolicy's array: condition and action ("cond", "action").
struct policyEntry {
    int64_t Cond = 0;
    int64_t Action = 0;
};
ZELKO_JSON_FIELDS(policyEntry, (Cond, "cond"), (Action, "action"))

}  // namespace

std::string_view String(jobState state) {
    return state == JobKilled ? "killed" : "active";
}

Status Kernel::checkPolicy(int cond, job& j) {
    int action = PolicyAllow;
    for (job* at = &j; at != nullptr;) {
        action = std::max<int>(action, at->policy.Actions[static_cast<size_t>(cond)]);
        std::shared_ptr<job> up = at->parent.lock();
        at = up.get();  // kept alive by the job map
    }
    if (action == PolicyDeny) return Status::AccessDenied;
    if (action == PolicyKill) {
        // The job asked to create is killed, not the ancestor whose policy said so.
        killJob(j);
        return Status::AccessDenied;
    }
    return Status::OK;
}

uint64_t Kernel::killJob(job& top) {
    uint64_t stopped = 0;
    std::vector<job*> stack{&top};
    while (!stack.empty()) {
        job* j = stack.back();
        stack.pop_back();
        j->state = JobKilled;
        for (const auto& p : j->processes) {
            if (p->state != ProcessRunning) continue;
            p->state = ProcessStopped;
            ++stopped;
        }
        for (const auto& c : j->children) stack.push_back(c.get());
    }
    return stopped;
}

SyscallResult Kernel::sysJobCreate(const std::shared_ptr<process>& caller,
                                   const SyscallArgs& args) {
    // Anything that is not a job handle means the root job; no right is needed.
    std::shared_ptr<job> parent;
    if (const handleEntry* e = caller->handles.find(args.H0)) parent = DownCast<job>(e->obj);
    if (parent == nullptr) parent = rootJob_;
    auto j = std::make_shared<job>(args.Str.empty() ? std::string("job") : args.Str, parent);
    parent->children.reserve(parent->children.size() + 1);
    auto [it, inserted] = jobs_.emplace(j->getKoid(), j);
    Handle h = 0;
    try {
        h = grantHandle(caller, j, RightsAll);
    } catch (...) {
        jobs_.erase(it);
        throw;
    }
    if (h == 0) {
        jobs_.erase(it);
        return fail(Status::NoMemory);
    }
    parent->children.push_back(j);  // room reserved
    SyscallResult r;
    r.H0 = h;
    r.Value = j->getKoid();
    return r;
}

SyscallResult Kernel::sysJobKill(const std::shared_ptr<process>& caller, const SyscallArgs& args) {
    std::shared_ptr<job> j;
    if (Status s = lookupHandle(*caller, args.H0, RightNone, j); !s.IsOK()) return fail(s);
    SyscallResult r;
    r.Value = killJob(*j);
    return r;
}

SyscallResult Kernel::sysJobInfo(const std::shared_ptr<process>& caller, const SyscallArgs& args) {
    std::shared_ptr<job> j;
    if (Status s = lookupHandle(*caller, args.H0, RightNone, j); !s.IsOK()) return fail(s);
    auto info = std::make_shared<ObjectInfo>();
    info->Koid = j->getKoid();
    info->Type = ObjectType::Job;
    info->Rights = RightNone;
    info->Name = j->getName();
    info->Extra["state"] = std::string(String(j->state));
    info->Extra["children"] = std::to_string(j->children.size());
    info->Extra["processes"] = std::to_string(totalsOf(*j).processes);
    SyscallResult r;
    r.Info = std::move(info);
    return r;
}

SyscallResult Kernel::sysJobList(const std::shared_ptr<process>&, const SyscallArgs&) {
    // Depth first from the root job, children in creation order; the totals are summed
    // bottom-up in one pass over that order, so a deep tree costs linear time.
    std::vector<const job*> order;
    std::vector<const job*> stack{rootJob_.get()};
    while (!stack.empty()) {
        const job* j = stack.back();
        stack.pop_back();
        order.push_back(j);
        for (auto c = j->children.rbegin(); c != j->children.rend(); ++c) stack.push_back(c->get());
    }
    std::unordered_map<const job*, size_t> index;
    index.reserve(order.size());
    for (size_t i = 0; i < order.size(); ++i) index.emplace(order[i], i);
    std::vector<jobTotals> totals(order.size());
    for (size_t i = order.size(); i-- > 0;) {
        const job* j = order[i];
        totals[i].processes += static_cast<int64_t>(j->processes.size());
        for (const auto& p : j->processes) totals[i].memKB += p->memUsed;
        if (auto parent = j->parent.lock()) {
            auto it = index.find(parent.get());
            if (it != index.end()) {
                totals[it->second].processes += totals[i].processes;
                totals[it->second].memKB += totals[i].memKB;
            }
        }
    }
    SyscallResult r;
    r.Procs.reserve(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        ProcessInfo row;
        row.Koid = order[i]->getKoid();
        row.Name = order[i]->getName();
        row.State = String(order[i]->state);
        row.Threads = static_cast<int64_t>(order[i]->children.size());
        row.Handles = totals[i].processes;
        row.MemKB = totals[i].memKB;
        r.Procs.push_back(std::move(row));
    }
    return r;
}

SyscallResult Kernel::sysJobSetPolicy(const std::shared_ptr<process>& caller,
                                      const SyscallArgs& args) {
    std::shared_ptr<job> j;
    if (Status s = lookupHandle(*caller, args.H0, RightNone, j); !s.IsOK()) return fail(s);
    auto entries = base::json::Unmarshal<std::vector<policyEntry>>(
        std::string_view(reinterpret_cast<const char*>(args.Data.data()), args.Data.size()));
    if (!entries.ok()) return fail(Status::InvalidArgs);
    // Applied in order: a bad entry stops the walk and the entries before it stay applied.
    for (const auto& [cond, action] : *entries) {
        if (cond < 0 || cond >= static_cast<int64_t>(kPolicyConditions) || action < PolicyAllow ||
            action > PolicyKill)
            return fail(Status::InvalidArgs);
        j->policy.Actions[static_cast<size_t>(cond)] = static_cast<PolicyAction>(action);
    }
    return {};
}

}  // namespace zelko::kernel
