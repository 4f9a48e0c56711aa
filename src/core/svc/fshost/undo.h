#pragma once

// The node record of the in-memory tree with its JSON form, and the journal ring that holds
// one record per changed path until the flusher writes them out.
//
// Lock order: the tree's lock, then the ring's lock; never the other way.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/thread_annotations.h"

namespace zelko::svc {

// One node of the in-memory tree: a directory (IsDir), a symbolic link (Link set), a device
// (DevType set) or a plain file. Perm and Owner are labels only; nothing checks them.
struct fsNode {
    std::string Name;  // last element of the path it was stored under
    bool IsDir = false;
    std::string Content;     // any bytes
    std::string ContentB64;  // only in JSON, for content that is not UTF-8; empty in memory
    std::string Perm;
    std::string Owner;
    int64_t Size = 0;     // content length when the content was set
    int64_t ModTime = 0;  // seconds since 1970-01-01 UTC
    std::string Link;     // symbolic link target, unchanged (may be relative)
    int64_t Links = 0;    // hard-link count
    std::string DevType;  // "null", "zero", "random" or "urandom"
    uint64_t ModifyTid = 0;

    bool operator==(const fsNode&) const = default;
};

// The JSON form: content that is not valid UTF-8 travels as "content_b64" instead of
// "content", so any bytes survive a round trip.
void EncodeJSON(base::json::Writer& w, const fsNode& node);
base::Result<void> DecodeJSON(const base::json::Value& v, fsNode& node);

// What a journal record says happened to its path.
enum class undoOp : uint8_t {
    Write = 1,   // node written
    Mkdir = 2,   // directory created
    Delete = 3,  // node deleted
    Move = 4,    // node moved to Dst
    Chmod = 5,   // permissions changed
};
// Written as a JSON number; any 8-bit code decodes (unknown codes change nothing on replay).
void EncodeJSON(base::json::Writer& w, const undoOp& op);
base::Result<void> DecodeJSON(const base::json::Value& v, undoOp& op);

// One journal record: the new state of one path.
struct undoRecord {
    uint64_t Tid = 0;
    undoOp Op = undoOp::Write;
    std::string Path;
    std::optional<fsNode> Node;  // a copy, independent of the live node
    std::string Dst;             // new path of a moved node

    bool operator==(const undoRecord&) const = default;
};
ZELKO_JSON_FIELDS(undoRecord, (Tid, "t"), (Op, "op"), (Path, "p"), (Node, "n", OmitEmpty),
                  (Dst, "dst", OmitEmpty))

// The ring of journal records, up to 4096 slots. When it is full the oldest
// record is overwritten; every overwritten record is counted in lost() until the next reset,
// so the flusher can tell that the journal alone no longer replays the history and save the
// whole state instead.
class undoFIFO {
  public:
    static constexpr int kSlots = 4096;

    undoFIFO();

    // Stores a record; true when the ring was full and the oldest record was overwritten.
    bool push(uint64_t tid, undoOp op, std::string path, std::optional<fsNode> node,
              std::string dst);
    // The held records, oldest first; the ring is unchanged.
    std::vector<undoRecord> drain();
    // The held records, oldest first, then empties the ring (lost() is kept).
    std::vector<undoRecord> drainConsume();
    // Empties the ring and clears lost(): the state was saved whole.
    void reset();
    // Records held now.
    int size();
    // Changes missing from the journal since the last reset: records overwritten in a full
    // ring, and whole-tree replacements (markIncomplete).
    uint64_t lost();

    // The held records together with the position after the newest of them and lost() at
    // that moment, so that they can be dropped once they are durable elsewhere.
    struct Batch {
        std::vector<undoRecord> records;
        uint64_t end = 0;
        uint64_t lost = 0;
    };
    Batch drainBatch();
    // Drops the held records that came before `batch.end` and takes `batch.lost` off lost();
    // records pushed since the batch was taken stay.
    void consume(const Batch& batch);
    // Notes a change that the journal cannot replay (the tree was replaced whole).
    void markIncomplete();

  private:
    std::vector<undoRecord> copyLocked() REQUIRES(mu_);
    void clearLocked() REQUIRES(mu_);

    base::Mutex mu_;
    std::vector<undoRecord> buf_ GUARDED_BY(mu_);
    int head_ GUARDED_BY(mu_) = 0;
    int tail_ GUARDED_BY(mu_) = 0;
    int n_ GUARDED_BY(mu_) = 0;
    uint64_t lost_ GUARDED_BY(mu_) = 0;
    uint64_t pushed_ GUARDED_BY(mu_) = 0;  // records pushed since the ring was made
};

}  // namespace zelko::svc
