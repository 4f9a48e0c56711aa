#include "core/svc/fshost/state.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include "base/file.h"
#include "base/fmt.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "core/svc/fshost/journal.h"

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

std::string statePath(std::string_view stateDir) {
    return std::string(stateDir) + "/" + kStateFileName;
}

// The temporaries that saves write before renaming them into place: the prefix, a number, the
// suffix.
base::TempName stateTemp() {
    return base::TempName{".state-", ".tmp"};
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
    // `value` is already indented for that depth.
    void member(int depth, std::string_view key, std::string_view value, bool first) {
        if (!first) put(",");
        put("\n");
        put(std::string(2 * depth, ' '));
        put(base::json::Marshal(std::string(key)).value_or("\"\""));
        put(": ");
        put(value);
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
    auto text = base::json::MarshalIndent(value, std::string(2 * depth, ' '), "  ");
    if (!text.ok()) return w.fail(text.error());
    w.member(depth, key, text.value(), first);
}

// Writes "state.json" from the live tree: the nodes are encoded straight into the file under
// the tree's read lock, so the save needs no second copy of the tree in memory.
Result<void> writeState(std::string_view stateDir, FsHost& host, uint64_t checkpoint,
                        const std::string& machineID, const std::string& owner,
                        const std::map<std::string, persistUser>& users) {
    base::DurableFile file = TRY(base::DurableFile::Create(statePath(stateDir), stateTemp()));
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

// The state file mapped read-only; the pages behind the decoder are given back as it goes,
// so a load never holds the whole file and the whole tree at once.
class mappedState {
  public:
    static Result<mappedState> Open(const std::string& path) {
        // A FIFO or device in its place must neither stall the boot nor feed it without end.
        auto opened = base::OpenRegularFile(path);
        if (!opened.ok()) return Error::Wrap("state", opened.error());
        base::Fd fd = std::move(opened).release_value();
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return Error::FromErrno("state: stat " + path, errno);
        mappedState m;
        m.size_ = static_cast<size_t>(st.st_size);
        if (m.size_ == 0) return m;
        void* p = ::mmap(nullptr, m.size_, PROT_READ, MAP_PRIVATE, fd.get(), 0);
        if (p == MAP_FAILED) return Error::FromErrno("state: map " + path, errno);
        ::madvise(p, m.size_, MADV_SEQUENTIAL);
        m.data_ = static_cast<const char*>(p);
        return m;
    }
    mappedState(mappedState&& o) noexcept
        : data_(std::exchange(o.data_, nullptr)), size_(o.size_), released_(o.released_) {}
    mappedState& operator=(mappedState&&) = delete;
    ~mappedState() {
        if (data_) ::munmap(const_cast<char*>(data_), size_);
    }

    std::string_view text() const { return {data_ ? data_ : "", size_}; }
    // Drops the whole pages before `offset` from memory; they are not read again.
    void release(size_t offset) {
        static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        const size_t end = offset / page * page;
        if (!data_ || end <= released_ + (size_t{16} << 20)) return;  // in large steps
        ::madvise(const_cast<char*>(data_) + released_, end - released_, MADV_DONTNEED);
        released_ = end;
    }

  private:
    mappedState() = default;
    const char* data_ = nullptr;
    size_t size_ = 0;
    size_t released_ = 0;
};

// Walks the state file's JSON one member at a time; each value is decoded on its own, so
// only one node is held in parsed form at a time.
class stateScanner {
  public:
    explicit stateScanner(std::string_view s) : s_(s) {}
    size_t pos() const { return pos_; }

    Result<void> expect(char c) {
        skipSpace();
        if (pos_ >= s_.size() || s_[pos_] != c) return malformed();
        ++pos_;
        return {};
    }
    // Whether the next character is `c` (taken when it is).
    bool take(char c) {
        skipSpace();
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool atEnd() {
        skipSpace();
        return pos_ >= s_.size();
    }
    // The text of the next value, undecoded.
    Result<std::string_view> value() {
        skipSpace();
        const size_t start = pos_;
        if (pos_ >= s_.size()) return malformed();
        const char c = s_[pos_];
        if (c == '"') {
            TRY(skipString());
        } else if (c == '{' || c == '[') {
            int depth = 0;
            while (pos_ < s_.size()) {
                const char d = s_[pos_];
                if (d == '"') {
                    TRY(skipString());
                    continue;
                }
                ++pos_;
                if (d == '{' || d == '[') ++depth;
                if ((d == '}' || d == ']') && --depth == 0) break;
            }
            if (depth != 0) return malformed();
        } else {
            while (pos_ < s_.size() &&
                   std::string_view(",}] \t\r\n").find(s_[pos_]) == std::string_view::npos)
                ++pos_;
        }
        return s_.substr(start, pos_ - start);
    }
    // The next member's key and the ':' after it.
    Result<std::string> key() {
        std::string_view raw = TRY(value());
        std::string k;
        TRY(base::json::Unmarshal(raw, k));
        TRY(expect(':'));
        return k;
    }
    Error malformed() const {
        return Error::New(base::Sprintf("state: malformed JSON at byte %d", pos_),
                          ErrorCode::Malformed);
    }

  private:
    void skipSpace() {
        while (pos_ < s_.size() &&
               (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }
    Result<void> skipString() {
        pos_ = base::json::StringLiteralEnd(s_, pos_ + 1);  // past the opening quote
        if (pos_ == s_.size()) return malformed();
        ++pos_;
        return {};
    }

    std::string_view s_;
    size_t pos_ = 0;
};

// Calls `each(key, raw value)` for every member of the object that comes next.
template <typename F>
Result<void> forEachMember(stateScanner& sc, F&& each) {
    TRY(sc.expect('{'));
    if (sc.take('}')) return {};
    do {
        std::string k = TRY(sc.key());
        std::string_view raw = TRY(sc.value());
        TRY(each(std::move(k), raw));
    } while (sc.take(','));
    return sc.expect('}');
}

Result<decodedState> decodeState(mappedState& file) {
    stateScanner sc(file.text());
    decodedState st;
    TRY(forEachMember(sc, [&](std::string key, std::string_view raw) -> Result<void> {
        if (key == "schema") {
            int64_t schema = 0;  // any schema reads as the current one
            return base::json::Unmarshal(raw, schema);
        }
        if (key == "checkpoint_tid") return base::json::Unmarshal(raw, st.checkpoint);
        if (key == "machine_id") return base::json::Unmarshal(raw, st.machineID);
        if (key == "owner") return base::json::Unmarshal(raw, st.owner);
        if (key == "users") {
            if (raw == "null") return {};
            std::map<std::string, persistUser> users;
            TRY(base::json::Unmarshal(raw, users));
            st.users = std::move(users);
            return {};
        }
        if (key != "fs") return base::json::Validate(raw);
        if (raw == "null") return {};
        // The nodes one by one, straight from the mapped text.
        stateScanner nodes(raw);
        std::map<std::string, fsNode> tree;
        const size_t base = static_cast<size_t>(raw.data() - file.text().data());
        TRY(forEachMember(nodes, [&](std::string path, std::string_view node) -> Result<void> {
            if (node == "null") return {};  // never an entry without a node
            fsNode n;
            TRY(base::json::Unmarshal(node, n));
            tree.insert_or_assign(tree.end(), std::move(path), std::move(n));
            file.release(base + nodes.pos());
            return {};
        }));
        st.fs = std::move(tree);
        return {};
    }));
    if (!sc.atEnd()) return sc.malformed();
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

// Removes the temporaries of saves that never finished (the process was killed midway);
// they are never renamed into place and nothing else removes them. Best effort: one that
// stays is harmless and is tried again at the next start.
void removeStaleTemporaries(std::string_view stateDir) {
    const base::TempName temp = stateTemp();
    const std::string dir(stateDir);
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name.size() <= temp.prefix.size() + temp.suffix.size() ||
            !name.starts_with(temp.prefix) || !name.ends_with(temp.suffix))
            continue;
        const std::string_view digits =
            name.substr(temp.prefix.size(), name.size() - temp.prefix.size() - temp.suffix.size());
        if (digits.find_first_not_of("0123456789") != std::string_view::npos) continue;
        (void)::unlinkat(::dirfd(d), e->d_name, 0);
    }
    ::closedir(d);
}

Result<void> saveLocked(std::string_view stateDir, FsHost& host, SessionMgr& sessions)
    REQUIRES(persistMu) {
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

Result<void> flushLocked(std::string_view stateDir, FsHost& host) REQUIRES(persistMu) {
    undoFIFO& ring = host.root().undo();
    undoFIFO::Batch batch = ring.drainBatch();
    TRY(appendUndoLog(stateDir, batch.records));
    batch.lost = 0;  // appending does not make up for overwritten records; a save does
    ring.consume(batch);
    if (ring.lost() > 0) return ErrJournalIncomplete;
    return {};
}

}  // namespace

Result<void> writeFileAtomic(std::string_view path, std::string_view bytes, mode_t mode) {
    return base::WriteFileDurable(path, bytes, mode, stateTemp());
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
    return saveLocked(stateDir, host, sessions);
}

Result<void> LoadState(std::string_view stateDir, FsHost* host, SessionMgr& sessions) {
    // Only the process that saves loads with a file host, before it saves for the first time:
    // no save of its own is under way.
    if (host && !stateDir.empty()) removeStaleTemporaries(stateDir);
    auto file = mappedState::Open(statePath(stateDir));
    if (!file.ok()) {
        if (!base::IsNotFound(file.error())) return keepAside(stateDir, file.error());
        // No state file yet: the journal still holds every change since the seeded tree.
        if (host) TRY(replayUndo(stateDir, *host, 0));
        return file.error();
    }
    auto decoded = decodeState(file.value());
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
    return flushLocked(stateDir, host);
}

JournalFlusher::JournalFlusher(std::string stateDir, FsHost& host, SessionMgr& sessions,
                               std::function<void(const base::Error&)> report)
    : stateDir_(std::move(stateDir)), host_(host), sessions_(sessions), report_(std::move(report)) {
    host_.SetJournalFlush([this] { Flush(); });
}

JournalFlusher::~JournalFlusher() {
    host_.SetJournalFlush(nullptr);
}

void JournalFlusher::Flush() {
    auto r = FlushJournal(stateDir_, host_);
    if (!r.ok() && r.error().Is(ErrJournalIncomplete)) r = SaveState(stateDir_, host_, sessions_);
    if (!r.ok() && report_) report_(r.error());
}

}  // namespace zelko::svc
