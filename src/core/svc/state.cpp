#include "core/svc/state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "base/file.h"
#include "base/fmt.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "core/svc/journal.h"

namespace zelko::svc {

const base::Error ErrJournalIncomplete = base::Error::New(
    "journal incomplete: changes are missing from undo.log; the state must be saved",
    base::ErrorCode::Unavailable);

namespace {

using base::Error;
using base::ErrorCode;
using base::Result;

// Saves and flushes of one process never overlap: a flush between a save's journal append
// and its deletion of the journal would lose the records it wrote.
base::Mutex persistMu;

// State directories whose unreadable state file could not be moved aside: a save there
// would overwrite it.
base::Mutex unreadableMu;
std::set<std::string> unreadableDirs GUARDED_BY(unreadableMu);

std::mutex hookMu;
std::function<void()> journalHook;  // guarded by hookMu

std::string statePath(std::string_view stateDir) {
    return std::string(stateDir) + "/" + kStateFileName;
}

// Buffers the state file's text and hands it to the durable file in large pieces.
class chunkWriter {
  public:
    explicit chunkWriter(base::DurableFile& file) : file_(file) {}

    void put(std::string_view s) {
        buf_.append(s);
        if (buf_.size() >= kChunk) flush();
    }
    // The member "key": value at `depth` levels of two blanks; `first` omits the comma.
    void member(int depth, std::string_view key, std::string_view compactValue, bool first) {
        if (!first) put(",");
        put("\n");
        put(std::string(2 * depth, ' '));
        put(base::json::Marshal(std::string(key)).value_or("\"\""));
        put(": ");
        auto indented = base::json::Indent(compactValue, std::string(2 * depth, ' '), "  ");
        if (!indented.ok()) {
            fail(indented.error());
            return;
        }
        put(indented.value());
    }
    void fail(const Error& err) {
        if (!err_) err_ = err;
    }
    Result<void> finish() {
        flush();
        if (err_) return *err_;
        return {};
    }

  private:
    static constexpr size_t kChunk = size_t{1} << 20;
    void flush() {
        if (!err_ && !buf_.empty()) {
            auto r = file_.Write(buf_);
            if (!r.ok()) err_ = r.error();
        }
        buf_.clear();
    }
    base::DurableFile& file_;
    std::string buf_;
    std::optional<Error> err_;
};

template <typename T>
void putMember(chunkWriter& w, int depth, std::string_view key, const T& value, bool first) {
    auto compact = base::json::Marshal(value);
    if (!compact.ok()) return w.fail(compact.error());
    w.member(depth, key, compact.value(), first);
}

// Writes "state.json" from the live tree: the nodes are encoded straight into the file under
// the tree's read lock, so the save needs no second copy of the tree in memory.
Result<void> writeState(std::string_view stateDir, FsHost& host, uint64_t checkpoint,
                        const std::string& machineID, const std::string& owner,
                        const std::map<std::string, persistUser>& users) {
    base::DurableFile file =
        TRY(base::DurableFile::Create(statePath(stateDir), base::TempName{".state-", ".tmp"}));
    chunkWriter w(file);
    w.put("{");
    putMember(w, 1, "schema", 1, true);
    if (checkpoint != 0) putMember(w, 1, "checkpoint_tid", checkpoint, false);
    if (!machineID.empty()) putMember(w, 1, "machine_id", machineID, false);
    if (!owner.empty()) putMember(w, 1, "owner", owner, false);

    w.put(",\n  \"fs\": {");
    bool first = true;
    host.root().visitNodes([&](const std::string& path, const fsNode& node) {
        putMember(w, 2, path, node, first);
        first = false;
    });
    w.put(first ? "}" : "\n  }");

    w.put(",\n  \"users\": {");
    first = true;
    for (const auto& [name, user] : users) {
        putMember(w, 2, name, user, first);
        first = false;
    }
    w.put(first ? "}" : "\n  }");
    w.put("\n}");
    TRY(w.finish());
    return file.Commit(0600);
}

std::map<std::string, persistUser> exportUsers(SessionMgr& sessions) {
    std::map<std::string, persistUser> out;
    for (auto& [key, u] : sessions.ExportUsers())
        out[key] = persistUser{u.Name, u.UID, u.GID, u.Home, u.Shell, u.Groups, u.PassHash};
    return out;
}

void importUsers(SessionMgr& sessions, const std::map<std::string, persistUser>& saved) {
    std::map<std::string, UserInfo> users;
    for (const auto& [key, p] : saved)
        users[key] = UserInfo{p.Name, p.UID, p.GID, p.Home, p.Shell, p.Groups, p.PassHash};
    sessions.ImportUsers(users);
}

// What a state file holds, decoded whole before anything is changed.
struct decodedState {
    uint64_t checkpoint = 0;
    std::string machineID;
    std::string owner;
    std::optional<std::map<std::string, fsNode>> fs;
    std::optional<std::map<std::string, persistUser>> users;
};

Result<decodedState> decodeState(std::string text) {
    base::json::Value root = TRY(base::json::Parse(text));
    std::string().swap(text);  // the parsed form replaces the text
    if (!root.IsObject()) return Error::New("state: not a JSON object", ErrorCode::Malformed);
    decodedState st;
    for (base::json::Member& m : root.Members()) {
        if (m.key == "schema") {
            int64_t schema = 0;  // any schema reads as the current one
            TRY(base::json::Decode(m.value, schema));
        } else if (m.key == "checkpoint_tid") {
            TRY(base::json::Decode(m.value, st.checkpoint));
        } else if (m.key == "machine_id") {
            TRY(base::json::Decode(m.value, st.machineID));
        } else if (m.key == "owner") {
            TRY(base::json::Decode(m.value, st.owner));
        } else if (m.key == "fs" && !m.value.IsNull()) {
            if (!m.value.IsObject())
                return Error::New("state: \"fs\" is not an object", ErrorCode::Malformed);
            std::map<std::string, fsNode> nodes;
            for (base::json::Member& entry : m.value.Members()) {
                if (entry.value.IsNull()) continue;  // never an entry without a node
                fsNode node;
                TRY(base::json::Decode(entry.value, node));
                nodes.emplace_hint(nodes.end(), entry.key, std::move(node));
                entry.value = base::json::Value();  // give the parsed node back at once
            }
            st.fs = std::move(nodes);
        } else if (m.key == "users" && !m.value.IsNull()) {
            std::map<std::string, persistUser> users;
            TRY(base::json::Decode(m.value, users));
            st.users = std::move(users);
        }
    }
    return st;
}

// Moves an unreadable state file out of the way so that a fresh save cannot overwrite it.
Error keepAside(std::string_view stateDir, const Error& cause) {
    const std::string path = statePath(stateDir);
    const std::string aside = path + ".unreadable-" + std::to_string(base::Now().UnixNano());
    if (::rename(path.c_str(), aside.c_str()) == 0) {
        (void)syncDir(stateDir);
        return Error::WithCause(base::Sprintf("state: %s is unreadable, kept as %s", path, aside),
                                cause);
    }
    const int err = errno;
    {
        base::MutexLock lock(unreadableMu);
        unreadableDirs.insert(std::string(stateDir));
    }
    return Error::WithCause(
        base::Sprintf("state: %s is unreadable and could not be kept aside (%s); it will not be "
                      "overwritten",
                      path, std::strerror(err)),
        cause);
}

}  // namespace

Result<void> writeFileAtomic(std::string_view path, std::string_view bytes, mode_t mode) {
    return base::WriteFileDurable(path, bytes, mode, base::TempName{".state-", ".tmp"});
}

Result<void> syncDir(std::string_view dir) {
    const std::string d(dir);
    base::Fd fd(::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return Error::FromErrno("state: open " + d, errno);
    if (::fsync(fd.get()) != 0) return Error::FromErrno("state: sync " + d, errno);
    return {};
}

Result<void> SaveState(std::string_view stateDir, FsHost& host, SessionMgr& sessions) {
    base::MutexLock persist(persistMu);
    {
        base::MutexLock lock(unreadableMu);
        if (unreadableDirs.count(std::string(stateDir)))
            return Error::New(base::Sprintf("state: %s is unreadable and kept; not saving over it",
                                            statePath(stateDir)),
                              ErrorCode::Unavailable);
    }
    TRY(base::MkdirAll(stateDir, 0755));
    const uint64_t checkpoint = host.root().lastTid();
    undoFIFO& ring = host.root().undo();
    const undoFIFO::Batch batch = ring.drainBatch();
    TRY(appendUndoLog(stateDir, batch.records));
    TRY(writeState(stateDir, host, checkpoint, sessions.MachineID(), sessions.OwnerUser(),
                   exportUsers(sessions)));
    // Only what the new file covers leaves the ring; later changes wait for the next flush.
    ring.consume(batch);
    return truncateUndo(stateDir);
}

Result<void> LoadState(std::string_view stateDir, FsHost* host, SessionMgr& sessions) {
    auto text = base::ReadFile(statePath(stateDir), size_t{1} << 40);
    if (!text.ok()) {
        if (!base::IsNotFound(text.error())) return keepAside(stateDir, text.error());
        // No state file yet: the journal still holds every change since the seeded tree.
        if (host) TRY(replayUndo(stateDir, *host, 0));
        return text.error();
    }
    auto decoded = decodeState(std::move(text).release_value());
    if (!decoded.ok()) return keepAside(stateDir, decoded.error());
    decodedState st = std::move(decoded).release_value();

    if (host) {
        if (st.fs) importFS(*host, std::move(*st.fs));
        if (st.checkpoint != 0) host->root().setLastTid(st.checkpoint);
    }
    if (st.users) importUsers(sessions, *st.users);
    if (!st.machineID.empty() || !st.owner.empty())
        sessions.SetMachineBinding(st.machineID, st.owner);
    if (!host) return {};
    TRY(replayUndo(stateDir, *host, st.checkpoint));
    return {};
}

Result<void> FlushJournal(std::string_view stateDir, FsHost& host) {
    if (stateDir.empty()) return {};
    base::MutexLock persist(persistMu);
    undoFIFO& ring = host.root().undo();
    undoFIFO::Batch batch = ring.drainBatch();
    TRY(appendUndoLog(stateDir, batch.records));
    batch.lost = 0;  // appending does not make up for overwritten records; a save does
    ring.consume(batch);
    if (ring.lost() > 0) return ErrJournalIncomplete;
    return {};
}

void SetJournalFlusher(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(hookMu);
    journalHook = std::move(hook);
}

void RequestJournalFlush() {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(hookMu);
        hook = journalHook;
    }
    if (hook) hook();
}

void InstallJournalFlusher(std::string stateDir, FsHost& host, SessionMgr& sessions,
                           std::function<void(const base::Error&)> report) {
    SetJournalFlusher([stateDir, &host, &sessions, report] {
        auto r = FlushJournal(stateDir, host);
        if (!r.ok() && r.error().Is(ErrJournalIncomplete)) r = SaveState(stateDir, host, sessions);
        if (!r.ok() && report) report(r.error());
    });
    host.root().setJournalFullHook([] { RequestJournalFlush(); });
}

}  // namespace zelko::svc
