#pragma once

// The page script's "localStorage" and "sessionStorage": views of string maps that the host
// owns, and the file that keeps one origin's localStorage between visits.
//
// A storage object reads and changes the host's map directly; keys and values are texts
// (toStr of what the script passes). One map holds at most kStorageQuota bytes of keys and
// values together: a "setItem" that would pass it throws {"name": "QuotaExceededError"}.
//
// localStorage is kept per origin (scheme, host and port: http and https of one host never
// share a file). The file is rewritten a moment after the page changes its map and when the
// page is left; each write merges: under a lock it reads the file, applies only this page's
// changes since its last read (a key it removed goes only while the file still holds the
// value the page saw), and renames the new file over the old, so that two pages of one
// origin keep each other's keys. A private page reads and writes nothing.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/duration.h"
#include "base/error.h"
#include "base/time.h"

namespace zelko::js {

class VM;

// One storage: key to value, in byte order of keys.
using StorageMap = std::map<std::string, std::string>;

// The bytes of keys and values that one storage may hold.
inline constexpr size_t kStorageQuota = size_t{5} << 20;

// Defines "localStorage" over `local` and then "sessionStorage" over `session` in the global
// scope of `vm`; a null map is first replaced by a new empty one. Call it after the
// document is bound and before the page's scripts run; keep the maps to read them back.
void InstallStorage(VM& vm, std::shared_ptr<StorageMap>& local,
                    std::shared_ptr<StorageMap>& session);

// The origin of a page address as "scheme://host:port" (scheme and host lower-cased, the
// default port filled in), or "" for an address that has none to store under: another
// scheme than http and https, no host, a bad port, or a host with characters that no host
// name has.
std::string StorageOrigin(std::string_view url);

// The file name of an origin's localStorage: the origin with ":" and "/" made "_", and
// ".json" ("https___example.com_443.json").
std::string StorageFileName(std::string_view origin);

// How long after a change the file is written.
inline constexpr base::Duration kStorageWriteDelay = std::chrono::seconds(1);

// Where the localStorage files are kept: the host's disk, or a file service the host reaches.
class StorageFiles {
  public:
    virtual ~StorageFiles() = default;
    // The file's text; "" for a file that does not exist.
    virtual base::Result<std::string> Read(const std::string& path) = 0;
    // Replaces the file with `text`, all at once: a reader sees the old text or the new.
    virtual base::Result<void> Replace(const std::string& path, std::string_view text) = 0;
    // Runs `fn` while holding the store's lock on `path`, so that two pages merging into one
    // file take turns; fn's failure is the result.
    virtual base::Result<void> Locked(const std::string& path,
                                      const std::function<base::Result<void>()>& fn) = 0;
};

// Files behind a file service of this process: Locked takes an in-process lock per path,
// one for all such stores of the process, so that the pages of one origin take turns
// whichever browser shows them.
class ServiceStorageFiles : public StorageFiles {
  public:
    base::Result<void> Locked(const std::string& path,
                              const std::function<base::Result<void>()>& fn) final;
};

// Where the browsers keep localStorage in the system's tree, one file per origin.
inline constexpr std::string_view kLocalStorageDir = "/etc/nuvel/localstorage/";

// Files on the host's disk: a lock file beside each storage file, written durably through a
// rename.
std::shared_ptr<StorageFiles> DiskStorageFiles();

// The localStorage of one page: its map, loaded from the origin's file in `dir` when the
// page opens, and written back as the class comment says. Not thread-safe: used on the
// thread that runs the page's VM.
class LocalStorageFile {
  public:
    // A page of `origin` (StorageOrigin; "" stores nothing) whose file is in `dir` of
    // `files`. A private page starts empty and never touches the files.
    LocalStorageFile(std::shared_ptr<StorageFiles> files, std::string dir, std::string origin,
                     bool privatePage);
    // The same over the host's disk.
    LocalStorageFile(std::string dir, std::string origin, bool privatePage)
        : LocalStorageFile(DiskStorageFiles(), std::move(dir), std::move(origin), privatePage) {}
    // Writes what is left to write (the page is being left).
    ~LocalStorageFile();
    LocalStorageFile(const LocalStorageFile&) = delete;
    LocalStorageFile& operator=(const LocalStorageFile&) = delete;

    // The map to give InstallStorage.
    std::shared_ptr<StorageMap>& Map() { return map_; }
    // The file, or "" when nothing is stored.
    const std::string& Path() const { return path_; }

    // Called by the host each frame: once the map has differed from the file for
    // kStorageWriteDelay, writes it.
    void Tick(base::MonoTime now);
    // Writes this page's changes now, merged into the file; afterwards the map also holds
    // the keys that other pages of the origin stored. Nothing to do is success.
    base::Result<void> Flush();

    // The failure of the last write that Tick made, or none since one succeeded.
    const std::optional<base::Error>& LastError() const { return lastErr_; }

  private:
    base::Result<StorageMap> readFile() const;
    // Flush's work, under the store's lock.
    base::Result<void> mergeAndWrite();
    // Flush, keeping its failure in lastErr_.
    void writeBack();

    std::shared_ptr<StorageFiles> files_;
    std::string path_;  // empty: nothing is read or written
    std::shared_ptr<StorageMap> map_;
    // The map as the file had it after the last read or write: what this page's changes
    // are measured against.
    StorageMap synced_;
    std::optional<base::MonoTime> changedAt_;
    std::optional<base::Error> lastErr_;
};

}  // namespace zelko::js
