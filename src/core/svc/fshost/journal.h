#pragma once

// The journal file "undo.log" of a state directory: one JSON record per line, appended by
// the flusher and by a save, replayed at boot over the loaded tree, deleted by a save.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/svc/fshost/undo.h"

namespace zelko::svc {

class FsHost;

inline constexpr char kUndoLogName[] = "undo.log";

// Appends `records`, oldest first, one line each, in a single synced append (mode 0600 for
// a new file). No records: the file is not touched. An append that fails (a full disk) is cut
// back to the file's length before it and its error returned. Callers serialise appends.
base::Result<void> appendUndoLog(std::string_view stateDir, const std::vector<undoRecord>& records);

// Appends every record held in `ring`, leaving them held.
base::Result<void> flushUndo(std::string_view stateDir, undoFIFO& ring);

// Applies the records newer than `checkpoint`, in file order, to the host's root tree and
// raises its transaction counter to the newest one applied. A last line without its end that
// does not decode (an append cut short) is cut off; one that decodes is applied and ended.
// Ended lines that do not decode are skipped and replay goes on: the whole file is first kept
// as "undo.log.damaged-<ns>", then rewritten without them. A missing file replays nothing.
// Gives the number applied.
base::Result<int> replayUndo(std::string_view stateDir, FsHost& host, uint64_t checkpoint);

// One record redone on the host's root tree.
void applyUndoRecord(FsHost& host, const undoRecord& record);

// Deletes "undo.log"; a missing file is no error.
base::Result<void> truncateUndo(std::string_view stateDir);

}  // namespace zelko::svc
