/*
 * Appends undo records to a log of one JSON object per line and later applies them again to a file
 * system host. Records leave the in-memory ring through flushUndo; replayUndo reads them back in
 * file order and applies those numbered above the checkpoint. A line that does not parse ends the
 * replay, and the file is cut back to where that line begins. truncateUndo removes the log whole.
 */
#include "core/svc/journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/file.h"
#include "base/time.h"
#include "core/svc/fshost.h"

namespace zelko::svc {

namespace {

using base::Error;
using base::Result;

// Lines go out in writes of about this size, each holding whole lines only, so that a
// concurrent appender never splits a line.
constexpr size_t kAppendChunk = size_t{1} << 20;

std::string logPath(std::string_view stateDir) {
    return std::string(stateDir) + "/" + kUndoLogName;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

Result<void> appendUndoLog(std::string_view stateDir, const std::vector<undoRecord>& records) {
    // An empty batch returns before the file is opened, so it does not create one.
    if (records.empty()) return {};
    base::SyncedAppend file = TRY(base::SyncedAppend::Open(logPath(stateDir), 0600));
    std::string chunk;
    for (const undoRecord& r : records) {
        std::string line = TRY(base::json::Marshal(r));
        line += '\n';
        // A record longer than the chunk size still goes out whole, since an empty chunk is not
        // flushed here. With 1,048,000 bytes gathered, a line of 1,000 would pass 1,048,576, so
        // the gathered bytes are written first.
        if (!chunk.empty() && chunk.size() + line.size() > kAppendChunk) {
            TRY(file.Write(chunk));
            chunk.clear();
        }
        chunk += line;
    }
    TRY(file.Write(chunk));
    return file.Commit();
}

Result<void> flushUndo(std::string_view stateDir, undoFIFO& ring) {
    return appendUndoLog(stateDir, ring.drain());
}

void applyUndoRecord(FsHost& host, const undoRecord& record) {
    host.root().applyRecord(record);
}

// Returns the number of records applied, 0 when there is no log. With checkpoint 40 and Tids 39,
// 41 and 42, the first is skipped, two are applied and the host's last Tid is raised to 42.
Result<int> replayUndo(std::string_view stateDir, FsHost& host, uint64_t checkpoint) {
    const std::string path = logPath(stateDir);
    auto text = base::ReadFile(path, size_t{1} << 40);
    if (!text.ok()) {
        if (base::IsNotFound(text.error())) return 0;
        return text.error();
    }
    const std::string& log = text.value();

    int applied = 0;
    uint64_t newest = 0;
    size_t pos = 0;
    bool damaged = false;
    while (true) {
        while (pos < log.size() && isSpace(log[pos])) ++pos;
        if (pos >= log.size() || log[pos] == '}' || log[pos] == ']') break;
        size_t end = log.find('\n', pos);
        const bool complete = end != std::string::npos;
        if (!complete) end = log.size();
        undoRecord r;
        // pos still marks the start of this line when the loop breaks, and that is the length the
        // file is cut to below.
        if (!base::json::Unmarshal(std::string_view(log).substr(pos, end - pos), r).ok()) {
            damaged = true;
            break;
        }
        if (r.Tid > checkpoint) {
            applyUndoRecord(host, r);
            ++applied;
            if (r.Tid > newest) newest = r.Tid;
        }
        pos = complete ? end + 1 : end;
    }
    if (applied > 0) host.root().raiseLastTid(newest);

    if (damaged) {
        // Cut the bad tail off, or every record appended after it would be unreadable too.
        // When whole lines follow the bad one, something else went wrong: keep a copy.
        const size_t nextLine = log.find('\n', pos);
        if (nextLine != std::string::npos &&
            log.find_first_not_of(" \t\r\n", nextLine) != std::string::npos) {
            // The copy comes before the cut: if it fails, the error returns with the log still
            // whole.
            const std::string keep = path + ".damaged-" + std::to_string(base::Now().UnixNano());
            TRY(base::WriteFileDurable(keep, log, 0600));
        }
        base::Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
        if (!fd.valid()) return Error::FromErrno("journal: open " + path, errno);
        if (::ftruncate(fd.get(), static_cast<off_t>(pos)) != 0 || ::fsync(fd.get()) != 0)
            return Error::FromErrno("journal: cut back " + path, errno);
    }
    return applied;
}

Result<void> truncateUndo(std::string_view stateDir) {
    const std::string path = logPath(stateDir);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return Error::FromErrno("journal: remove " + path, errno);
    return {};
}

}  // namespace zelko::svc
