/*
 * Gives page scripts storage objects over string maps that the host owns, and keeps one origin's
 * map in a JSON file. Scripts change the shared map directly; Tick later finds that it differs
 * from synced_, the copy last known to be in the file, and after a delay goes through Flush to
 * mergeAndWrite. That step runs under a lock on the path, from the fresh read to the replacement,
 * so no other writer comes between. The path is built from the origin, and an empty path turns all
 * file work off.
 */
#include "web/js/bind/storage.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <map>
#include <memory>
#include <utility>

#include "base/file.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/sync.h"
#include "web/js/convert.h"
#include "web/js/lib.h"
#include "web/js/vm.h"

namespace zelko::js {

namespace {

// Counted anew on each call: the host may change the map without passing through setItem, so a
// kept total would go stale.
size_t storedBytes(const StorageMap& m) {
    size_t n = 0;
    for (const auto& [k, v] : m) n += k.size() + v.size();
    return n;
}

// One storage object over the host's map. Every member is read afresh from the map, so the
// host's own changes show at once.
class storageBinding final : public PropObject {
  public:
    storageBinding(VM& vm, std::shared_ptr<StorageMap> m) : vm_(vm), m_(std::move(m)) {}

    // Each read of a method name builds a new native function. The false in the pair marks a name
    // that does not exist here.
    std::pair<Value, bool> GetProp(std::string_view name) override {
        if (name == "length") return {Value::Num(static_cast<double>(m_->size())), true};
        std::function<Value(Args)> fn = method(name);
        if (!fn) return {Value(), false};
        return {Value(NewNative(vm_.heap(), std::move(fn))), true};
    }

    // Items are stored with setItem only.
    bool SetProp(std::string_view, Value) override { return false; }

  private:
    std::function<Value(Args)> method(std::string_view name) {
        // The functions capture this pointer and not the object, so a method taken off the object
        // still has its map.
        std::shared_ptr<StorageMap> m = m_;
        if (name == "getItem") {
            return [m](Args args) {
                if (args.empty()) return Value();
                auto it = m->find(toStr(args[0]));
                return it == m->end() ? Value() : Value::String(it->second);
            };
        }
        if (name == "setItem") {
            // A plain pointer, so the VM must outlive the function; the map is shared, the VM is
            // not.
            VM* vm = &vm_;
            return [vm, m](Args args) {
                if (args.size() < 2) return Value();
                std::string key = toStr(args[0]);
                std::string val = toStr(args[1]);
                // The new entry is added before the old one is taken out, so the unsigned total
                // cannot wrap below zero. Replacing an entry that fills the quota with one of
                // equal size gives quota + quota - quota, which passes.
                size_t total = storedBytes(*m) + key.size() + val.size();
                if (auto it = m->find(key); it != m->end())
                    total -= it->first.size() + it->second.size();
                // Checked before the map is touched: a refused item leaves the former value in
                // place.
                if (total > kStorageQuota) {
                    throwError(*vm, "QuotaExceededError",
                               "setItem: the storage would exceed its quota of 5 MiB");
                }
                (*m)[std::move(key)] = std::move(val);
                return Value();
            };
        }
        if (name == "removeItem") {
            return [m](Args args) {
                if (!args.empty()) m->erase(toStr(args[0]));
                return Value();
            };
        }
        if (name == "clear") {
            return [m](Args) {
                m->clear();
                return Value();
            };
        }
        if (name == "key") {
            return [m](Args args) {
                if (args.empty()) return Value();
                const int64_t i = toInteger(toNum(args[0]));
                // Both ends are tested first, since advancing an iterator past the end is
                // undefined. With two entries, 0 and 1 are valid, and 2 or -1 gives undefined.
                if (i < 0 || i >= static_cast<int64_t>(m->size())) return Value();
                // The map keeps its keys in byte order.
                auto it = m->begin();
                // Map iterators move one step at a time, so the cost grows with the position.
                std::advance(it, i);
                return Value::String(it->first);
            };
        }
        return nullptr;
    }

    VM& vm_;
    std::shared_ptr<StorageMap> m_;
};

// The entries of a storage file; a damaged file holds nothing usable (the next write
// replaces it), and members that are not texts are skipped.
StorageMap parseStorage(std::string_view text) {
    auto doc = base::json::Parse(text);
    // A file that does not exist arrives here as an empty text, which is no JSON object, and so
    // gives an empty map too.
    if (!doc.ok() || !doc->IsObject()) return StorageMap();
    StorageMap m;
    for (const base::json::Member& mem : doc->Members()) {
        if (mem.value.IsString()) m[mem.key] = mem.value.Text();
    }
    return m;
}

// Expects a host already lower-cased: capitals fail here, as do "%", "/" and the backslash.
bool hostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}

// Holds an exclusive lock on a file beside the storage file while it lives, so that two
// pages merging into one file take turns.
class fileLock {
  public:
    // Waits without a time limit. flock locks belong to the open file description, and each call
    // opens the file anew, so two threads of one process exclude each other just as two processes
    // do.
    static base::Result<fileLock> Take(const std::string& path) {
        // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor, which would
        // hold the lock on after this object is gone.
        base::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!fd.valid()) return base::Error::FromErrno("localstorage: lock " + path, errno);
        while (::flock(fd.get(), LOCK_EX) != 0) {
            // A signal may interrupt the wait; only that case tries again.
            if (errno != EINTR) return base::Error::FromErrno("localstorage: lock " + path, errno);
        }
        return fileLock(std::move(fd));
    }

  private:
    explicit fileLock(base::Fd fd) : fd_(std::move(fd)) {}
    base::Fd fd_;  // closing it releases the lock
};

// The lock is taken on a separate ".lock" file because Replace puts a new file in the old one's
// place: a lock on the storage file itself would stay with the replaced file and no longer keep
// out later openers.
class diskFiles final : public StorageFiles {
  public:
    base::Result<std::string> Read(const std::string& path) override {
        auto text = base::ReadRegularFile(path, 2 * kStorageQuota + (size_t{1} << 20));
        // Only a missing file counts as empty. Other failures are passed on, so that a merge stops
        // instead of writing over contents it could not read.
        if (!text.ok() && base::IsNotFound(text.error())) return std::string();
        return text;
    }
    base::Result<void> Replace(const std::string& path, std::string_view text) override {
        return base::WriteFileDurable(path, text, 0600);
    }
    base::Result<void> Locked(const std::string& path,
                              const std::function<base::Result<void>()>& fn) override {
        auto lock = fileLock::Take(path + ".lock");
        if (!lock.ok()) return std::move(lock).error();
        // The lock is a local of this method, so it is released only after fn has returned.
        return fn();
    }
};

}  // namespace

void InstallStorage(VM& vm, std::shared_ptr<StorageMap>& local,
                    std::shared_ptr<StorageMap>& session) {
    if (!local) local = std::make_shared<StorageMap>();
    if (!session) session = std::make_shared<StorageMap>();
    // The object keeps its own pointer to the map: the host may change the contents later, but
    // pointing `local` at another map would not reach the script.
    vm.global().set("localStorage", Value(vm.heap().New<storageBinding>(vm, local)));
    vm.global().set("sessionStorage", Value(vm.heap().New<storageBinding>(vm, session)));
}

std::string StorageOrigin(std::string_view url) {
    const size_t sep = url.find("://");
    if (sep == std::string_view::npos) return "";
    const std::string scheme = base::strings::ToLowerASCII(url.substr(0, sep));
    std::string port;
    if (scheme == "http") {
        port = "80";
    } else if (scheme == "https") {
        port = "443";
    } else {
        return "";
    }
    std::string_view auth = url.substr(sep + 3);
    auth = auth.substr(0, auth.find_first_of("/?#"));
    if (size_t at = auth.rfind('@'); at != std::string_view::npos) auth = auth.substr(at + 1);
    std::string host;
    std::string_view rest;
    if (!auth.empty() && auth[0] == '[') {
        const size_t close = auth.find(']');
        if (close == std::string_view::npos) return "";
        host = base::strings::ToLowerASCII(auth.substr(0, close + 1));
        // The brackets stay in the host and only what is between them is tested; "[]" passes this
        // loop and is refused below.
        for (char c : host.substr(1, host.size() - 2)) {
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':' || c == '.'))
                return "";
        }
        rest = auth.substr(close + 1);
    } else {
        const size_t colon = auth.find(':');
        host = base::strings::ToLowerASCII(auth.substr(0, colon));
        for (char c : host) {
            if (!hostChar(c)) return "";
        }
        rest = colon == std::string_view::npos ? std::string_view() : auth.substr(colon);
    }
    if (host.empty() || host == "[]") return "";
    if (!rest.empty()) {
        if (rest[0] != ':') return "";
        std::string_view digits = rest.substr(1);
        // A colon with no digits keeps the scheme's default port.
        if (!digits.empty()) {
            // At most five digits keeps n at 99999 or less, so it cannot overflow before the range
            // is tested.
            if (digits.size() > 5) return "";
            int n = 0;
            for (char c : digits) {
                if (c < '0' || c > '9') return "";
                n = n * 10 + (c - '0');
            }
            if (n == 0 || n > 65535) return "";
            // Written from the number, so "0080" and "80" name the same origin.
            port = std::to_string(n);
        }
    }
    return scheme + "://" + host + ":" + port;
}

std::string StorageFileName(std::string_view origin) {
    std::string name(origin);
    for (char& c : name) {
        if (c == ':' || c == '/') c = '_';
    }
    return name + ".json";
}

base::Result<void> ServiceStorageFiles::Locked(const std::string& path,
                                               const std::function<base::Result<void>()>& fn) {
    static base::Mutex mu;
    // Allocated once and not deleted, so threads still running while the process exits can use it.
    // Guarded by mu.
    static auto* locks = new std::map<std::string, std::shared_ptr<base::Mutex>>();
    std::shared_ptr<base::Mutex> lock;
    {
        // Held only for the lookup. Waiting for the path's own lock inside this block would make a
        // slow fn on one path hold up all the others.
        base::MutexLock l(mu);
        std::shared_ptr<base::Mutex>& slot = (*locks)[path];
        if (!slot) slot = std::make_shared<base::Mutex>();
        lock = slot;
    }
    base::MutexLock held(*lock);
    return fn();
}

std::shared_ptr<StorageFiles> DiskStorageFiles() {
    static const std::shared_ptr<StorageFiles> files = std::make_shared<diskFiles>();
    return files;
}

LocalStorageFile::LocalStorageFile(std::shared_ptr<StorageFiles> files, std::string dir,
                                   std::string origin, bool privatePage)
    : files_(std::move(files)), map_(std::make_shared<StorageMap>()) {
    if (privatePage || origin.empty()) return;
    path_ = base::JoinPath(dir, StorageFileName(origin));
    // A file that cannot be read leaves the page empty; the first write merges into it.
    if (auto m = readFile(); m.ok()) {
        *map_ = *m;
        synced_ = std::move(m).value();
    }
}

// A failure here ends with the object; a host that must know the outcome calls Flush first.
LocalStorageFile::~LocalStorageFile() {
    writeBack();
}

void LocalStorageFile::writeBack() {
    auto r = Flush();
    if (!r.ok()) lastErr_ = std::move(r).error();
}

void LocalStorageFile::Tick(base::MonoTime now) {
    if (path_.empty()) return;
    // A change that was undone before the delay passed stops the clock and costs no write.
    if (*map_ == synced_) {
        changedAt_.reset();
        return;
    }
    // The clock starts at the first call that sees a difference, and further changes do not
    // restart it, so a page that writes all the time is still saved.
    if (!changedAt_) changedAt_ = now;
    if (now - *changedAt_ < kStorageWriteDelay) return;
    // A failed write is tried again after the next delay.
    changedAt_ = now;
    // changedAt_ is set before this call because a successful write clears it; set afterwards, it
    // would count the next change from this write.
    writeBack();
}

// Takes no lock: the constructor relies on Replace being all at once, and mergeAndWrite already
// holds the lock.
base::Result<StorageMap> LocalStorageFile::readFile() const {
    auto text = files_->Read(path_);
    if (!text.ok()) return std::move(text).error();
    return parseStorage(*text);
}

base::Result<void> LocalStorageFile::Flush() {
    // Without changes of its own the page does not read the file either, so other pages' keys are
    // not fetched.
    if (path_.empty() || *map_ == synced_) return {};
    return files_->Locked(path_, [this]() -> base::Result<void> { return mergeAndWrite(); });
}

// A three-way merge of synced_, the page's map and the file. With synced_ {a:1, s:one}, map
// {s:two} and file {a:1, b:2, s:one}, the result is {b:2, s:two}. The map is then assigned in
// place, so script objects that share it see the result. A failure on the way leaves synced_ and
// the map alone, and the changes stay pending.
base::Result<void> LocalStorageFile::mergeAndWrite() {
    auto disk = readFile();
    if (!disk.ok()) return std::move(disk).error();
    StorageMap merged = std::move(disk).value();
    // A key this page removed goes, unless another page has stored a new value since.
    for (const auto& [k, v] : synced_) {
        if (map_->find(k) != map_->end()) continue;
        auto now = merged.find(k);
        if (now != merged.end() && now->second == v) merged.erase(now);
    }
    for (const auto& [k, v] : *map_) {
        // Keys the page did not change are left as the file has them, so another page's newer
        // value or removal stands.
        auto was = synced_.find(k);
        if (was == synced_.end() || was->second != v) merged[k] = v;
    }
    base::json::Writer w;
    w.BeginObject();
    for (const auto& [k, v] : merged) {
        w.Key(k);
        w.String(v);
    }
    w.EndObject();
    auto text = std::move(w).Finish();
    if (!text.ok()) return std::move(text).error();
    if (auto r = files_->Replace(path_, *text); !r.ok()) return r;
    // NOTE: the file holds invalid UTF-8 as U+FFFD; the page goes on with what the file
    // holds, so that the map and the file agree and the next merge compares like with like.
    synced_ = parseStorage(*text);
    *map_ = synced_;
    changedAt_.reset();
    lastErr_.reset();
    return {};
}

}  // namespace zelko::js
