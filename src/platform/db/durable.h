#pragma once

// The durable engine: recovery at start, the log opened after it, and explicit
// transactions that gather their changes in memory and log them as one group at COMMIT.
//
// Lock order: the engine's execMu, then a transaction's mutex, then (one at a time, never
// together) the log's mutex or the engine's lock.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/thread_annotations.h"
#include "platform/db/engine.h"
#include "platform/db/wal.h"

namespace zelko::db {

enum class TxnState : int { Active = 0, Committed = 1, RolledBack = 2 };

// One change queued by an open transaction.
struct pendingOp {
    WALRecordType walType;
    std::string sql;  // the caller's text, logged as given
    Statement st;
};

// One explicit transaction. Its changes are invisible until COMMIT, which checks them all
// against the tables first: a COMMIT logs and applies all of them or none.
class Txn {
  public:
    Txn(uint32_t id, Engine& engine, std::shared_ptr<WAL> wal)
        : id_(id), engine_(engine), wal_(std::move(wal)) {}

    uint32_t ID() const { return id_; }
    TxnState State() EXCLUDES(mu_);

    // Queues a change, or runs a read on the committed tables.
    base::Result<QueryResult> Exec(std::string_view sql) EXCLUDES(mu_);
    // Checks every queued change against the columns of the tables it touches; when all
    // pass, logs BEGIN, the changes and COMMIT, syncs once, and only then applies them in
    // place. A failed check logs and applies nothing.
    base::Result<QueryResult> Commit() EXCLUDES(mu_);
    // Discards the queue and logs one ROLLBACK record (not synced).
    base::Result<QueryResult> Rollback() EXCLUDES(mu_);

  private:
    base::Result<void> activeLocked() REQUIRES(mu_);

    base::Mutex mu_;
    const uint32_t id_;
    TxnState state_ GUARDED_BY(mu_) = TxnState::Active;
    Engine& engine_;  // owns this transaction
    const std::shared_ptr<WAL> wal_;
    std::vector<pendingOp> pending_ GUARDED_BY(mu_);
};

// The record type that logs a change, or nothing for a statement that changes no data.
std::optional<WALRecordType> changeRecordType(StmtType t);

// Recovers the engine of `dir` from its checkpoint and log, then opens its log in `mode`.
base::Result<std::unique_ptr<Engine>> NewDurableEngine(std::string_view dir, WALSyncMode mode);

}  // namespace zelko::db
