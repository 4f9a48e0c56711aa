#pragma once

// The saved state "state.json": the root tree, the accounts, the machine binding and the
// checkpoint transaction id, written in one atomic step; and the flusher that keeps a file
// host's journal on disk between saves.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "core/svc/accounts/sessionmgr.h"
#include "core/svc/fshost/fshost.h"

namespace zelko::svc {

inline constexpr char kStateFileName[] = "state.json";

// One saved account: UserInfo with its hash.
struct persistUser {
    std::string Name;
    int64_t UID = 0;
    int64_t GID = 0;
    std::string Home;
    std::string Shell;
    std::vector<std::string> Groups;
    std::string PassHash;
};
ZELKO_JSON_FIELDS(persistUser, (Name, "name"), (UID, "uid"), (GID, "gid"), (Home, "home"),
                  (Shell, "shell"), (Groups, "groups", EmptyAsNull), (PassHash, "pass_hash"))

// Writes the whole state. Records held in the ring when the save began are appended to the
// journal first and dropped from the ring only once the state file is in place; changes made
// while the save runs stay in the ring for the next flush. Refuses to run while a state file
// that could not be read stands where the new one would go.
base::Result<void> SaveState(std::string_view stateDir, FsHost& host, SessionMgr& sessions);

// Restores the tree (with a host), the accounts and the binding, then replays the journal.
// A missing state file gives its NotFound error after the journal has been replayed over the
// seeded tree; a state file that does not decode is renamed to "state.json.unreadable-<ns>"
// and reported, so that a fresh save never overwrites it.
base::Result<void> LoadState(std::string_view stateDir, FsHost* host, SessionMgr& sessions);

// Appends the ring's records to the journal and drops them from the ring once they are
// durable; a failed append keeps them for the next try. Fails with ErrJournalIncomplete when
// the journal no longer holds every change (the ring overflowed, or the tree was imported
// whole): the state must be saved. An empty state directory does nothing.
base::Result<void> FlushJournal(std::string_view stateDir, FsHost& host);

// The error of FlushJournal when only a save brings the disk up to date.
extern const base::Error ErrJournalIncomplete;

// Keeps the journal of `host` in `stateDir`: Flush runs FlushJournal, and SaveState when the
// journal is incomplete; failures go to `report`. While it lives, the host runs Flush itself
// when its ring is full (instead of overwriting) and after a whole-tree import. Outlives
// nothing it was given: the host and the accounts must outlive it.
class JournalFlusher {
  public:
    JournalFlusher(std::string stateDir, FsHost& host, SessionMgr& sessions,
                   std::function<void(const base::Error&)> report);
    // Detaches from the host once a flush the host started has ended.
    ~JournalFlusher();
    JournalFlusher(const JournalFlusher&) = delete;
    JournalFlusher& operator=(const JournalFlusher&) = delete;

    // From any thread; flushes and saves of one process never overlap.
    void Flush();

  private:
    const std::string stateDir_;
    FsHost& host_;
    SessionMgr& sessions_;
    const std::function<void(const base::Error&)> report_;
};

// Durable replacement of `path` through a ".state-<digits>.tmp" temporary.
base::Result<void> writeFileAtomic(std::string_view path, std::string_view bytes, mode_t mode);
// Syncs a directory's entries.
base::Result<void> syncDir(std::string_view dir);

}  // namespace zelko::svc
