/*
 * Keeps the table of containers and images and answers requests on it. A request passes a rights
 * check if its operation needs one, is dispatched by ordinal to the method that does the work, and
 * comes back as JSON or as an error reply. One reader-writer lock guards both tables and the
 * records in them. Runtime hooks work on a copied record with that lock released; where a hook is
 * not set, the method simulates the result from the record alone.
 */
#include "core/svc/containerd/containerd.h"

#include <exception>
#include <new>
#include <utility>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/fmt.h"
#include "base/strconv.h"
#include "core/svc/containerd/ops.h"
#include "core/svc/rights.h"

namespace zelko::svc {

namespace {

namespace op = ops::containerd;

// A container as the manager holds it: the record and what a start in progress needs.
struct entry {
    // Read and written only under State::mu once the entry is in the table; callers and hooks get
    // copies.
    Container rec;
    // A start is between its two locked steps; no other start, stop or remove may touch it.
    bool starting = false;
    // Counts starts, so that an exit reported for an earlier run changes nothing.
    uint64_t run = 0;
    // The run whose process has already ended (it may end before its start hook returns).
    uint64_t exitedRun = 0;
};

struct catalogueRow {
    const char* key;
    ContainerImage image;
};

std::map<std::string, ContainerImage> catalogue() {
    // The keys are the exact references that create looks up: "alpine:latest" is found here, a
    // bare "alpine" is not.
    const std::vector<catalogueRow> rows = {
        {"alpine:latest", {"alpine", "latest", "5.6MB", 3, {"/bin/sh"}, ""}},
        {"ubuntu:22.04", {"ubuntu", "22.04", "77MB", 5, {"/bin/bash"}, ""}},
        {"nginx:latest", {"nginx", "latest", "142MB", 7, {"nginx", "-g", "daemon off;"}, ""}},
        {"redis:7", {"redis", "7", "130MB", 6, {"redis-server"}, ""}},
        {"postgres:16", {"postgres", "16", "412MB", 13, {"postgres"}, ""}},
        {"python:3.12", {"python", "3.12", "920MB", 8, {"python3"}, ""}},
        {"node:20", {"node", "20", "1.1GB", 9, {"node"}, ""}},
        {"busybox:latest", {"busybox", "latest", "1.2MB", 1, {"/bin/sh"}, ""}},
    };
    std::map<std::string, ContainerImage> images;
    for (const catalogueRow& row : rows) images.emplace(row.key, row.image);
    return images;
}

base::Error failure(std::string text) {
    return base::Error::New(std::move(text));
}

// Word boundaries are lost: {"sh", "-c", "echo hi"} becomes "sh -c echo hi". Code that needs the
// separate words must use the original list.
std::string join(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) {
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

std::string clock(base::Time t) {
    const base::CivilTime c = base::Civil(t);
    return base::Sprintf("%02d:%02d:%02d", c.hour, c.minute, c.second);
}

base::Result<std::string> newID() {
    // Six random bytes become an id of twelve hex digits.
    std::string bytes = TRY(base::crypto::RandomBytes(6));
    return base::HexEncode(bytes);
}

}  // namespace

// The tables. NOTE: exit callbacks hold this alive past the manager.
struct ContainerMgr::State {
    // Also guards the fields of every entry in the table, which carry no annotation of their own.
    base::SharedMutex mu;
    std::map<std::string, std::shared_ptr<entry>> containers GUARDED_BY(mu);
    std::map<std::string, ContainerImage> images GUARDED_BY(mu);
    // Used by simulated starts alone and incremented before use, so the first one gets 101.
    int64_t nextPID GUARDED_BY(mu) = 100;

    // The container a reference names: a whole id, else the first record whose name equals
    // it or whose id begins with it; an empty reference names none.
    std::shared_ptr<entry> findLocked(const std::string& ref) REQUIRES_SHARED(mu) {
        if (ref.empty()) return nullptr;
        // A whole id wins over any name or prefix, so a full id cannot be shadowed by another
        // container's name.
        if (auto it = containers.find(ref); it != containers.end()) return it->second;
        // The map is walked in ascending id order, and a name ranks no higher than a prefix. With
        // id "a1…" named "db" and id "b2…" named "a1", the reference "a1" gives the first.
        for (const auto& [id, e] : containers)
            if (e->rec.Name == ref || id.starts_with(ref)) return e;
        return nullptr;
    }
};

std::unique_ptr<ContainerMgr> NewContainerMgr(ContainerHooks hooks) {
    auto state = std::make_shared<ContainerMgr::State>();
    {
        // No other thread can reach the new state yet; the lock meets the GUARDED_BY rule on the
        // image table.
        base::WriterLock lock(state->mu);
        state->images = catalogue();
    }
    return std::unique_ptr<ContainerMgr>(new ContainerMgr(std::move(hooks), std::move(state)));
}

Msg ContainerMgr::Handle(Msg request) {
    // Operations that change a table or run a command are listed here and need the caller's
    // rights. Listing, inspecting, logs and images go on without this check, so a new operation
    // that changes something must be added to the list. An unknown ordinal passes too and fails in
    // handle().
    switch (request.Ordinal) {
        case op::kCreate:
        case op::kStart:
        case op::kStop:
        case op::kRemove:
        case op::kExec:
        case op::kPull:
            // A container runs as root beside the machine's own processes.
            if (auto refused = RefuseUnlessRootOrOwner()) return *refused;
            break;
        default:
            break;
    }
    // Expected failures come back as results; this turns exceptions into error replies as well.
    // bad_alloc derives from std::exception, so its handler has to stand first.
    try {
        auto data = handle(request.Ordinal, request.Data);
        if (!data.ok()) return errorReply(data.error().Message());
        Msg m;
        m.Ordinal = request.Ordinal;
        m.Data = std::move(data).release_value();
        return m;
    } catch (const std::bad_alloc&) {
        return errorReply("containerd: out of memory");
    } catch (const std::exception& e) {
        return errorReply(std::string("containerd: ") + e.what());
    }
}

namespace {

// The JSON text of a successful result.
template <typename T>
base::Result<base::json::RawJSON> encoded(const T& value) {
    return base::json::RawJSON(TRY(base::json::Marshal(value)));
}

// Decodes an argument, with the error text every service gives a malformed one.
template <typename T>
base::Result<T> argument(const base::json::RawJSON& data) {
    T value{};
    if (auto bad = unmarshalArg(data, value)) return failure(bad->Err);
    return value;
}

}  // namespace

base::Result<base::json::RawJSON> ContainerMgr::handle(uint32_t ordinal,
                                                       const base::json::RawJSON& data) {
    switch (ordinal) {
        case op::kList:
        case op::kImages: {
            // Held until the rows are encoded, so a reply shows the table at one moment.
            base::ReaderLock lock(state_->mu);
            if (ordinal == op::kImages) {
                std::vector<ContainerImage> rows;
                for (const auto& [key, image] : state_->images) rows.push_back(image);
                return encoded(rows);
            }
            // No containers is the literal null.
            if (state_->containers.empty()) return base::json::RawJSON("null");
            std::vector<Container> rows;
            for (const auto& [id, e] : state_->containers) rows.push_back(e->rec);
            return encoded(rows);
        }
        case op::kCreate:
            // The inner TRY decodes the argument, the next runs the operation, and encoded()
            // writes the result. The first step to fail returns its error from handle(), so a
            // malformed argument never reaches the operation.
            return encoded(TRY(create(TRY(argument<ContainerCreate>(data)))));
        case op::kStart:
            return encoded(TRY(start(TRY(argument<std::string>(data)))));
        case op::kStop:
            return encoded(TRY(stop(TRY(argument<std::string>(data)))));
        case op::kRemove:
            TRY(remove(TRY(argument<std::string>(data))));
            // Success without a value: the data stays empty, and the client reads only the status.
            return base::json::RawJSON();
        case op::kInspect:
            return encoded(TRY(inspect(TRY(argument<std::string>(data)))));
        case op::kExec:
            return encoded(TRY(exec(TRY(argument<ContainerExec>(data)))));
        case op::kLogs:
            return encoded(TRY(logs(TRY(argument<std::string>(data)))));
        case op::kPull:
            return encoded(TRY(pull(TRY(argument<std::string>(data)))));
        default:
            return failure("unknown container operation");
    }
}

base::Result<Container> ContainerMgr::create(const ContainerCreate& arg) {
    // Drawn before the lock is taken, so other requests do not wait on the random source unless
    // the id turns out to be taken.
    std::string id = TRY(newID());
    base::WriterLock lock(state_->mu);
    auto image = state_->images.find(arg.Image);
    if (image == state_->images.end()) return failure("image not found: " + arg.Image);
    if (!arg.Network.empty() && arg.Network != kNetworkNone)
        return failure(base::Sprintf("unknown network %q (only \"none\")", arg.Network));
    // A fresh id that happens to be taken is drawn again rather than overwriting a record.
    while (state_->containers.count(id)) id = TRY(newID());

    auto e = std::make_shared<entry>();
    Container& c = e->rec;
    // Without a name, the image's name and the first four digits of the id make one:
    // "alpine:latest" with id "3f9c…" gives "alpine-3f9c". A given name is not compared with those
    // in use; findLocked then picks the lower id.
    c.ID = id;
    c.Name =
        !arg.Name.empty() ? arg.Name : base::Sprintf("%s-%s", image->second.Name, id.substr(0, 4));
    c.Image = arg.Image;
    c.State = "created";
    // The command is Cmd if given, else Args joined by spaces, else the first of the image's
    // default words, so "redis:7" alone gives "redis-server". An image with no default words
    // leaves it empty.
    if (!arg.Cmd.empty())
        c.Cmd = arg.Cmd;
    else if (!arg.Args.empty())
        c.Cmd = join(arg.Args);
    else if (!image->second.Cmds.empty())
        c.Cmd = image->second.Cmds.front();
    c.Args = arg.Args;
    c.Created = base::Now();
    c.Env = arg.Env;
    c.Network = arg.Network;
    c.Limits = arg.Limits.value_or(ResourceLimits{});
    // Zero counts as not set, field by field: limits of 0 and 50 become 512 and 50.
    if (c.Limits.MaxMemMB == 0) c.Limits.MaxMemMB = 512;
    if (c.Limits.MaxCPU == 0) c.Limits.MaxCPU = 100;
    state_->containers.emplace(id, e);
    return c;
}

// Start in two locked steps around the hook: (1) check and mark the record as starting;
// (2) call the hook without the lock; (3) record the outcome. The runtime's exit callback
// takes the lock itself, so the hook may not be called under it.
base::Result<Container> ContainerMgr::start(const std::string& ref) {
    std::shared_ptr<entry> e;
    Container snapshot;
    uint64_t run = 0;
    {
        base::WriterLock lock(state_->mu);
        e = state_->findLocked(ref);
        if (!e) return failure("container not found: " + ref);
        if (e->rec.State == "running" || e->starting) return failure("container already running");
        // Without a start hook there is nothing to wait for, so the whole start happens under this
        // one lock.
        if (!hooks_.start) {
            e->rec.PID = ++state_->nextPID;
            e->rec.State = "running";
            e->rec.Runtime = "sim";
            return e->rec;
        }
        // From here until the outcome is recorded, start, stop and remove refuse this container,
        // so the record stays in the table while the lock is released.
        e->starting = true;
        // The first start is run 1 while exitedRun is still 0, so a new run never looks as if it
        // had already ended.
        run = ++e->run;
        snapshot = e->rec;
    }

    // The callback holds only weak references. It can outlive the record and the manager without
    // keeping them alive, and does nothing once either is gone.
    std::weak_ptr<State> weakState = state_;
    std::weak_ptr<entry> weakEntry = e;
    ContainerExited exited = [weakState, weakEntry, run](int64_t code) {
        auto st = weakState.lock();
        auto en = weakEntry.lock();
        if (!st || !en) return;
        base::WriterLock lock(st->mu);
        // Drops late and repeated reports. If run 2 has begun when run 1 reports its exit, 2 != 1
        // and the report is ignored; a second report for run 2 finds exitedRun already 2.
        if (en->run != run || en->exitedRun == run) return;
        en->exitedRun = run;
        // While the start is unfinished, the state is left for its last step to set. If run 1 ends
        // with code 3 before the hook returns, this stores exitedRun 1 and the code, and start
        // then sees the match and records "stopped" rather than "running".
        if (!en->starting) en->rec.State = "stopped";
        en->rec.ExitCode = code;
    };
    auto pid = hooks_.start(snapshot, std::move(exited));

    base::WriterLock lock(state_->mu);
    // Cleared before the result is looked at, so that a failed start can be tried again instead of
    // leaving the container refused as starting.
    e->starting = false;
    if (!pid.ok()) return failure("start: " + pid.error().Message());
    e->rec.PID = *pid;
    e->rec.Runtime = "real";
    // A process that ended before the hook returned leaves the record stopped.
    e->rec.State = e->exitedRun == run ? "stopped" : "running";
    return e->rec;
}

base::Result<Container> ContainerMgr::stop(const std::string& ref) {
    std::shared_ptr<entry> e;
    Container snapshot;
    {
        base::WriterLock lock(state_->mu);
        e = state_->findLocked(ref);
        if (!e) return failure("container not found: " + ref);
        if (e->starting) return failure("container is starting");
        // Runtime becomes "real" only after a start hook has succeeded, so a container that was
        // merely created also ends here, marked stopped with code 0.
        if (e->rec.Runtime != "real" || !hooks_.stop) {
            e->rec.State = "stopped";
            e->rec.ExitCode = 0;
            return e->rec;
        }
        snapshot = e->rec;
    }
    // The record stays "running" until the exit callback marks it stopped.
    if (auto r = hooks_.stop(snapshot); !r.ok()) return failure("stop: " + r.error().Message());
    // The record is read again because the exit callback may have changed it during the hook. The
    // reply says "stopped" or "running" depending on whether the exit has been reported yet. The
    // shared pointer keeps the entry valid even if another request has removed it meanwhile.
    base::ReaderLock lock(state_->mu);
    return e->rec;
}

base::Result<void> ContainerMgr::remove(const std::string& ref) {
    Container snapshot;
    {
        // The check and the erase share one write lock, so no start can slip in between them.
        base::WriterLock lock(state_->mu);
        auto e = state_->findLocked(ref);
        if (!e) return failure("container not found: " + ref);
        if (e->rec.State == "running" || e->starting) return failure("stop container first");
        snapshot = e->rec;
        // Erased by the full id, since the reference may have been a name or a prefix.
        state_->containers.erase(snapshot.ID);
    }
    // The record is gone whatever the runtime answers.
    if (snapshot.Runtime == "real" && hooks_.remove) (void)hooks_.remove(snapshot);
    return {};
}

base::Result<Container> ContainerMgr::inspect(const std::string& ref) {
    base::ReaderLock lock(state_->mu);
    auto e = state_->findLocked(ref);
    if (!e) return failure("container not found: " + ref);
    return e->rec;
}

base::Result<ContainerExecOutput> ContainerMgr::exec(const ContainerExec& arg) {
    // Args are taken as they stand; otherwise Cmd is split at white space, "echo hi" giving "echo"
    // and "hi".
    const std::vector<std::string> words =
        !arg.Args.empty() ? arg.Args : base::strconv::Fields(arg.Cmd);
    // Checked before the lookup, so an empty command gets this error even when the container does
    // not exist.
    if (words.empty()) return failure("empty command");
    Container snapshot;
    {
        base::ReaderLock lock(state_->mu);
        auto e = state_->findLocked(arg.ID);
        if (!e) return failure("container not found");
        if (e->rec.State != "running") return failure("container not running");
        // The command runs on this copy without the lock, so a long one blocks no other request;
        // the container may stop in the meantime.
        snapshot = e->rec;
    }
    if (snapshot.Runtime == "real" && hooks_.exec) {
        ContainerHooks::ExecResult r = hooks_.exec(snapshot, words);
        if (r.err) {
            // What the command printed is added to the error: "exit 1" with output "not found\n"
            // gives "exec: exit 1: not found". Blank output adds nothing.
            std::string text = "exec: " + r.err->Message();
            const std::string_view trimmed = base::strconv::TrimSpace(r.output);
            if (!trimmed.empty()) text += ": " + std::string(trimmed);
            return failure(std::move(text));
        }
        return ContainerExecOutput{std::move(r.output)};
    }
    return ContainerExecOutput{base::Sprintf("[%s] exec: %s\n(executed in namespace %s)",
                                             snapshot.Name, join(words), snapshot.ID)};
}

base::Result<std::string> ContainerMgr::logs(const std::string& ref) {
    Container snapshot;
    {
        base::ReaderLock lock(state_->mu);
        auto e = state_->findLocked(ref);
        if (!e) return failure("container not found");
        // The state is not checked, so a container that has stopped or was never started has logs
        // too.
        snapshot = e->rec;
    }
    if (snapshot.Runtime == "real" && hooks_.logs) {
        auto text = hooks_.logs(snapshot);
        if (!text.ok()) return failure("logs: " + text.error().Message());
        return std::move(text).release_value();
    }
    // Made up from the record on each request: the first time is when the container was created,
    // the second is the current time, so two requests can differ.
    return base::Sprintf("[%s] Started %s (image=%s, pid=%d)\n[%s] Running %s\n",
                         clock(snapshot.Created), snapshot.Name, snapshot.Image, snapshot.PID,
                         clock(base::Now()), snapshot.Cmd);
}

base::Result<std::string> ContainerMgr::pull(const std::string& ref) {
    // Splits at the first colon: "alpine:3" gives "alpine" and "3". Without a colon the whole
    // reference is the name and the tag is "latest".
    const size_t colon = ref.find(':');
    ContainerImage row;
    row.Name = ref.substr(0, colon);
    row.Tag = colon == std::string::npos ? "latest" : ref.substr(colon + 1);
    if (hooks_.pull) {
        // The pull runs on this thread without the lock; only its result enters the table.
        if (auto r = hooks_.pull(ref, {}); !r.ok()) return failure("pull: " + r.error().Message());
        row.Runtime = "real";
        base::WriterLock lock(state_->mu);
        // A repeated real pull replaces the row, whereas the simulated branch below keeps the one
        // it has.
        state_->images[ref] = std::move(row);
        return "pulled: " + ref;
    }
    base::WriterLock lock(state_->mu);
    // A known image is a successful reply with its own message, not an error.
    if (state_->images.count(ref)) return "image already exists: " + ref;
    row.Runtime = "sim";
    // The key is the reference as written, so pulling "alpine" adds a row beside "alpine:latest",
    // and create must use the same spelling.
    state_->images.emplace(ref, std::move(row));
    return "pulled (sim): " + ref;
}

}  // namespace zelko::svc
