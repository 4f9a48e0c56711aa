#include "core/svc/fshost/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/file.h"
#include "base/time.h"
#include "core/svc/fshost/fshost.h"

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

Result<void> appendLines(const std::string& path, const std::vector<undoRecord>& records) {
    base::SyncedAppend file = TRY(base::SyncedAppend::Open(path, 0600));
    std::string chunk;
    for (const undoRecord& r : records) {
        std::string line = TRY(base::json::Marshal(r));
        line += '\n';
        if (!chunk.empty() && chunk.size() + line.size() > kAppendChunk) {
            TRY(file.Write(chunk));
            chunk.clear();
        }
        chunk += line;
    }
    TRY(file.Write(chunk));
    return file.Commit();
}

// Truncates `path` to `length` and syncs it. Best effort: the append's own error is the one
// reported, and replay still cuts a torn tail that stays.
void cutBack(const std::string& path, off_t length) {
    base::Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd.valid()) return;
    if (::ftruncate(fd.get(), length) == 0) (void)::fsync(fd.get());
}

}  // namespace

Result<void> appendUndoLog(std::string_view stateDir, const std::vector<undoRecord>& records) {
    if (records.empty()) return {};
    const std::string path = logPath(stateDir);
    // The length before the append: a failed append is cut back to it, so a partial line
    // never sits between whole ones.
    struct stat before {};
    const bool existed = ::stat(path.c_str(), &before) == 0;
    // Opening a FIFO for writing waits for a reader, a device takes lines without end.
    if (existed && !S_ISREG(before.st_mode))
        return Error::New("journal: append " + path + ": not a regular file",
                          base::ErrorCode::Unsupported);
    auto appended = appendLines(path, records);
    if (appended.ok()) return {};
    cutBack(path, existed ? before.st_size : 0);
    return appended.error();
}

Result<void> flushUndo(std::string_view stateDir, undoFIFO& ring) {
    return appendUndoLog(stateDir, ring.drain());
}

void applyUndoRecord(FsHost& host, const undoRecord& record) {
    host.root().applyRecord(record);
}

Result<int> replayUndo(std::string_view stateDir, FsHost& host, uint64_t checkpoint) {
    const std::string path = logPath(stateDir);
    // A FIFO or device in the log's place is refused, not waited on or read without end.
    if (auto regular = base::OpenRegularFile(path); !regular.ok()) {
        if (base::IsNotFound(regular.error())) return 0;
        return regular.error();
    }
    auto text = base::ReadFile(path, size_t{1} << 40);
    if (!text.ok()) {
        if (base::IsNotFound(text.error())) return 0;
        return text.error();
    }
    const std::string& log = text.value();

    int applied = 0;
    uint64_t newest = 0;
    std::string whole;         // every line that stays: blank ones and records, each ended
    size_t damaged = 0;        // ended lines that are no record
    size_t tornAt = log.npos;  // where a last line without its end that is no record starts
    bool unended = false;      // the last line is a record without its end
    for (size_t pos = 0; pos < log.size();) {
        size_t end = log.find('\n', pos);
        const bool complete = end != std::string::npos;
        if (!complete) end = log.size();
        const std::string_view line = std::string_view(log).substr(pos, end - pos);
        const size_t next = complete ? end + 1 : end;
        undoRecord r;
        if (std::all_of(line.begin(), line.end(), isSpace)) {
            whole.append(log, pos, next - pos);
        } else if (!base::json::Unmarshal(line, r).ok()) {
            if (complete) {
                ++damaged;
            } else {
                tornAt = pos;
            }
        } else {
            if (r.Tid > checkpoint) {
                applyUndoRecord(host, r);
                ++applied;
                if (r.Tid > newest) newest = r.Tid;
            }
            whole.append(line).push_back('\n');
            unended = !complete;
        }
        pos = next;
    }
    if (applied > 0) host.root().raiseLastTid(newest);

    if (damaged > 0) {
        // A bad line between whole ones is no torn append: keep the file as it was, then go on
        // with only the records, so the next boot does not meet the same line again.
        const std::string keep = path + ".damaged-" + std::to_string(base::Now().UnixNano());
        TRY(base::WriteFileDurable(keep, log, 0600));
        TRY(base::WriteFileDurable(path, whole, 0600));
    } else if (tornAt != log.npos) {
        // An append cut short: drop its tail, or the next append would join onto it.
        base::Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
        if (!fd.valid()) return Error::FromErrno("journal: open " + path, errno);
        if (::ftruncate(fd.get(), static_cast<off_t>(tornAt)) != 0 || ::fsync(fd.get()) != 0)
            return Error::FromErrno("journal: cut back " + path, errno);
    } else if (unended) {
        TRY(base::AppendSynced(path, "\n", 0600));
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
