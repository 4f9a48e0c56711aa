#pragma once

// The saved state "state.json": the root tree, the accounts, the machine binding and the
// checkpoint transaction id, written in one atomic step; and the process-wide journal hook
// through which the flush task moves the journal to disk.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "core/svc/fshost.h"
#include "core/svc/sessionmgr.h"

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

// The process-wide flush hook: set (replacing any), and run when set.
void SetJournalFlusher(std::function<void()> hook);
void RequestJournalFlush();

// The hook the system runs: FlushJournal, and SaveState when the journal is incomplete;
// failures go to `report`. Also makes a full ring flush at once instead of overwriting.
void InstallJournalFlusher(std::string stateDir, FsHost& host, SessionMgr& sessions,
                           std::function<void(const base::Error&)> report);

// Durable replacement of `path` through a ".state-<digits>.tmp" temporary.
base::Result<void> writeFileAtomic(std::string_view path, std::string_view bytes, mode_t mode);
// Syncs a directory's entries.
base::Result<void> syncDir(std::string_view dir);

}  // namespace zelko::svc
