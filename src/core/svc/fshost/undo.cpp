#include "core/svc/fshost/undo.h"

#include <algorithm>
#include <utility>

#include "base/utf8.h"

namespace zelko::svc {

namespace {

// The same fields and keys as fsNode; the node's JSON hooks go through it so that they do
// not call themselves.
struct nodeAlias {
    std::string Name;
    bool IsDir = false;
    std::string Content;
    std::string ContentB64;
    std::string Perm;
    std::string Owner;
    int64_t Size = 0;
    int64_t ModTime = 0;
    std::string Link;
    int64_t Links = 0;
    std::string DevType;
    uint64_t ModifyTid = 0;
};
ZELKO_JSON_FIELDS(nodeAlias, (Name, "name"), (IsDir, "is_dir"), (Content, "content", OmitEmpty),
                  (ContentB64, "content_b64", OmitEmpty, Base64), (Perm, "perm"), (Owner, "owner"),
                  (Size, "size"), (ModTime, "mtime"), (Link, "link", OmitEmpty),
                  (Links, "links", OmitEmpty), (DevType, "devtype", OmitEmpty),
                  (ModifyTid, "modify_tid", OmitEmpty))

}  // namespace

void EncodeJSON(base::json::Writer& w, const fsNode& node) {
    nodeAlias a{node.Name, node.IsDir, node.Content, node.ContentB64,
                node.Perm, node.Owner, node.Size,    node.ModTime,
                node.Link, node.Links, node.DevType, node.ModifyTid};
    if (!base::utf8::Valid(a.Content)) {
        a.ContentB64 = std::move(a.Content);
        a.Content.clear();
    }
    base::json::Encode(w, a);
}

base::Result<void> DecodeJSON(const base::json::Value& v, fsNode& node) {
    nodeAlias a;
    TRY(base::json::Decode(v, a));
    // Moved, not copied: a node's content may be most of a large tree.
    node = fsNode{std::move(a.Name),
                  a.IsDir,
                  std::move(a.Content),
                  {},
                  std::move(a.Perm),
                  std::move(a.Owner),
                  a.Size,
                  a.ModTime,
                  std::move(a.Link),
                  a.Links,
                  std::move(a.DevType),
                  a.ModifyTid};
    if (!a.ContentB64.empty()) node.Content = std::move(a.ContentB64);
    return {};
}

void EncodeJSON(base::json::Writer& w, const undoOp& op) {
    w.Uint(static_cast<uint8_t>(op));
}

base::Result<void> DecodeJSON(const base::json::Value& v, undoOp& op) {
    uint8_t code = 0;
    TRY(base::json::Decode(v, code));
    op = static_cast<undoOp>(code);
    return {};
}

// The slots are made as records first reach them: most trees never fill the ring, and
// building all of it shows in every start.
undoFIFO::undoFIFO() = default;

bool undoFIFO::push(uint64_t tid, undoOp op, std::string path, std::optional<fsNode> node,
                    std::string dst) {
    base::MutexLock lock(mu_);
    // The slots in use are contiguous up to tail_ until the ring is full and wraps.
    if (tail_ == static_cast<int>(buf_.size())) buf_.emplace_back();
    buf_[tail_] = undoRecord{tid, op, std::move(path), std::move(node), std::move(dst)};
    tail_ = (tail_ + 1) % kSlots;
    ++pushed_;
    if (n_ == kSlots) {
        head_ = (head_ + 1) % kSlots;
        ++lost_;
        return true;
    }
    ++n_;
    return false;
}

std::vector<undoRecord> undoFIFO::copyLocked() {
    std::vector<undoRecord> out;
    out.reserve(n_);
    for (int i = 0; i < n_; ++i) out.push_back(buf_[(head_ + i) % kSlots]);
    return out;
}

std::vector<undoRecord> undoFIFO::drain() {
    base::MutexLock lock(mu_);
    return copyLocked();
}

std::vector<undoRecord> undoFIFO::drainConsume() {
    base::MutexLock lock(mu_);
    std::vector<undoRecord> out;
    out.reserve(n_);
    for (int i = 0; i < n_; ++i) out.push_back(std::move(buf_[(head_ + i) % kSlots]));
    clearLocked();
    return out;
}

void undoFIFO::reset() {
    base::MutexLock lock(mu_);
    clearLocked();
    lost_ = 0;
}

undoFIFO::Batch undoFIFO::drainBatch() {
    base::MutexLock lock(mu_);
    return Batch{copyLocked(), pushed_, lost_};
}

void undoFIFO::consume(const Batch& batch) {
    base::MutexLock lock(mu_);
    const uint64_t oldest = pushed_ - static_cast<uint64_t>(n_);
    if (batch.end > oldest) {
        const int drop = static_cast<int>(std::min<uint64_t>(batch.end - oldest, n_));
        for (int i = 0; i < drop; ++i) buf_[(head_ + i) % kSlots] = undoRecord{};
        head_ = (head_ + drop) % kSlots;
        n_ -= drop;
        if (n_ == 0) head_ = tail_ = 0;
    }
    lost_ -= std::min(lost_, batch.lost);
}

void undoFIFO::markIncomplete() {
    base::MutexLock lock(mu_);
    ++lost_;
}

void undoFIFO::clearLocked() {
    // Emptied slots give back the node copies they held.
    buf_.clear();
    head_ = tail_ = n_ = 0;
}

int undoFIFO::size() {
    base::MutexLock lock(mu_);
    return n_;
}

uint64_t undoFIFO::lost() {
    base::MutexLock lock(mu_);
    return lost_;
}

}  // namespace zelko::svc
