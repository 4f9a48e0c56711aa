/*
 * Keeps a map from component name to record, filled with seeds at construction and changed
 * afterwards through Handle or by direct calls. Handle decodes the argument, refuses bad input
 * before the table is touched, and passes the work to a method that takes mu_ itself, so no caller
 * may already hold it. Declare replaces what a component is, RegisterRuntime records that it runs,
 * and setState changes only the state word. Replies are built from copies or under the reader
 * lock.
 */
#include "core/svc/component_mgr/componentmgr.h"

#include <algorithm>
#include <mutex>
#include <new>

#include "core/svc/component_mgr/ops.h"

namespace zelko::svc {

namespace {

// A failure reply: operation 0, no data.
Capability protocol(std::string name, std::string path = "") {
    // The two empty strings are the "from" and "mode" of the capability. Empty ones, like an empty
    // path, do not appear in the encoded record.
    return {"protocol", std::move(name), std::move(path), "", ""};
}

Capability directory(std::string name, std::string path = "") {
    return {"directory", std::move(name), std::move(path), "", ""};
}

// Holds only what differs between the seeded components; NewComponentMgr derives the rest from
// name and type.
struct seed {
    std::string name;
    std::string type;
    std::vector<Capability> use;
    std::vector<Capability> expose;
    SandboxPolicy sandbox;
};

const std::vector<seed>& seeds() {
    // Built once, on first use, and then shared by every manager, which copies from it. The first
    // three sandbox values are device access, network access and the file paths allowed.
    static const std::vector<seed> all = {
        {"fshost",
         "FsHost",
         {},
         {protocol("zelko.fs.Admin", "/svc/zelko.fs.Admin")},
         {false, false, {"/data", "/tmp"}, false}},
        {"netstack",
         "NetStack",
         {protocol("zelko.posix.socket.Provider")},
         {protocol("zelko.net.Stack")},
         {false, true, {}, false}},
        {"devmgr", "DevMgr", {}, {directory("dev", "/dev")}, {true, false, {}, false}},
        {"sessionmgr",
         "SessionMgr",
         {protocol("zelko.identity.AccountManager")},
         {protocol("zelko.session.Launcher")},
         {false, false, {}, false}},
        {"display",
         "Display",
         {protocol("zelko.hardware.display.Controller")},
         {protocol("zelko.ui.radere.Compositor")},
         {true, false, {}, false}},
        {"containerd",
         "ContainerMgr",
         {protocol("zelko.kernel.VmexResource"), directory("dev")},
         {protocol("zelko.container.Runner")},
         {true, true, {"/data", "/tmp"}, false}},
    };
    return all;
}

Msg notFound(const std::string& name) {
    return errorReply("component not found: " + name);
}

}  // namespace

std::unique_ptr<ComponentMgr> NewComponentMgr() {
    return NewComponentMgr(base::Now);
}

std::unique_ptr<ComponentMgr> NewComponentMgr(std::function<base::Time()> now) {
    // The constructor is private and open only to this overload as a friend, so std::make_unique
    // could not call it.
    std::unique_ptr<ComponentMgr> m(new ComponentMgr(std::move(now)));
    // No other thread can know the object yet; the lock satisfies the GUARDED_BY rule on
    // components_. It is declared after `m`, so it is released first, while the mutex still
    // exists.
    base::WriterLock lock(m->mu_);
    for (const seed& s : seeds()) {
        Component c;
        c.Name = s.name;
        c.URL = "zelko:///core/" + s.name;
        c.Realm = "core";
        c.Binary = "/svc/" + s.name;
        c.State = "resolved";
        c.Manifest.Program = {kInProcessRunner, "init!svc." + s.type};
        c.Manifest.Use = s.use;
        c.Manifest.Expose = s.expose;
        c.Manifest.Sandbox = s.sandbox;
        m->components_.emplace(s.name, std::move(c));
    }
    return m;
}

void ComponentMgr::RegisterRuntime(const std::string& name, const std::string& realm, int64_t pid,
                                   uint64_t koid) {
    // The clock comes from the caller, so it is read before the lock is taken and never runs under
    // it.
    const std::string startedAt = base::FormatRFC3339(now_());
    base::WriterLock lock(mu_);
    // Inserts an empty record only when the name is unknown; `added` tells the two cases apart.
    auto [it, added] = components_.try_emplace(name);
    Component& c = it->second;
    if (added) {
        c.Name = name;
        c.URL = "zelko:///" + realm + "/" + name;
        c.Binary = "/svc/" + name;
        // A known component keeps the runner it was made with.
        const char* runner = pid >= 2               ? "worker-proc"
                             : realm == "bootstrap" ? "zelko-proc"
                                                    : kInProcessRunner;
        // The process id is tested before the realm: "bootstrap" with pid 77 gets "worker-proc",
        // with pid 1 "zelko-proc". Pid 0 or 1 in another realm gets the in-process runner.
        c.Manifest.Program = {runner, "init!" + name};
    }
    // Has to come before State is overwritten below, since the old state is the only sign of a
    // restart.
    if (c.State == "stopped") ++c.Restarts;
    c.Realm = realm;
    c.State = "started";
    c.PID = pid;
    c.KOID = koid;
    c.StartedAt = startedAt;
}

void ComponentMgr::Declare(const Component& decl) {
    // Handle refuses an empty name before it calls this, so only direct callers meet this silent
    // return.
    if (decl.Name.empty()) return;
    base::WriterLock lock(mu_);
    auto it = components_.find(decl.Name);
    if (it == components_.end()) {
        // The record is stored whole, including any state, process id or restart count it brings.
        Component& c = components_.emplace(decl.Name, decl).first->second;
        if (c.State.empty()) c.State = "resolved";
        return;
    }
    // A running component stays as it is; only its declaration changes.
    Component& c = it->second;
    // State, process id, start time and restart count are left alone. The manifest is replaced,
    // not merged, so capabilities missing from the new one are gone.
    c.URL = decl.URL;
    c.Realm = decl.Realm;
    c.Binary = decl.Binary;
    c.Manifest = decl.Manifest;
    if (c.State.empty()) c.State = "resolved";
}

Msg ComponentMgr::Handle(Msg request) {
    try {
        switch (request.Ordinal) {
            case ops::componentmgr::kList:
                return list();
            case ops::componentmgr::kResolve: {
                Component c;
                if (auto bad = unmarshalArg(request.Data, c)) return *bad;
                if (c.Name.empty()) return errorReply("component resolve: no name");
                // mu_ must not be held here, because Declare takes it.
                Declare(c);
                return reply(ops::componentmgr::kResolve, "component " + c.Name + " resolved");
            }
            case ops::componentmgr::kStart:
                return setState(request, "started");
            case ops::componentmgr::kStop:
                return setState(request, "stopped");
            case ops::componentmgr::kInfo:
                return info(request);
            case ops::componentmgr::kRuntime: {
                Component c;
                if (auto bad = unmarshalArg(request.Data, c)) return *bad;
                if (c.Name.empty()) return errorReply("component runtime: no name");
                // Only these four fields of the record are used; a manifest sent along is ignored.
                // RegisterRuntime has no default realm of its own, so it is filled in here.
                RegisterRuntime(c.Name, c.Realm.empty() ? "core" : c.Realm, c.PID, c.KOID);
                return reply(ops::componentmgr::kRuntime, "component " + c.Name + " started");
            }
            default:
                return errorReply("unknown component operation");
        }
    } catch (const std::bad_alloc&) {
        return errorReply("component_mgr: out of memory");
    }
}

Msg ComponentMgr::list() const {
    // Copies the records under the reader lock, so that sorting and encoding do not hold up
    // writers.
    std::vector<Component> all;
    {
        base::ReaderLock lock(mu_);
        all.reserve(components_.size());
        for (const auto& [name, c] : components_) all.push_back(c);
    }
    // The map already orders by name.
    std::stable_sort(all.begin(), all.end(),
                     [](const Component& a, const Component& b) { return a.Realm < b.Realm; });
    return reply(ops::componentmgr::kList, all);
}

// Serves both start and stop. Process id, start time and restart count stay as they were, even for
// "stopped".
Msg ComponentMgr::setState(const Msg& request, const std::string& state) {
    std::string name;
    if (auto bad = unmarshalArg(request.Data, name)) return *bad;
    {
        base::WriterLock lock(mu_);
        auto it = components_.find(name);
        if (it == components_.end()) return notFound(name);
        it->second.State = state;
    }
    return reply(request.Ordinal, "component " + name + " " + state);
}

Msg ComponentMgr::info(const Msg& request) const {
    std::string name;
    if (auto bad = unmarshalArg(request.Data, name)) return *bad;
    // Held until the reply is built, because it->second refers to a record inside the map.
    base::ReaderLock lock(mu_);
    auto it = components_.find(name);
    if (it == components_.end()) return notFound(name);
    return reply(ops::componentmgr::kInfo, it->second);
}

}  // namespace zelko::svc
