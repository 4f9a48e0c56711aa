#include "platform/db/durable.h"

#include "base/fmt.h"
#include "platform/db/checkpoint.h"
#include "platform/db/parser.h"

namespace zelko::db {

using base::Result;

namespace {

// The word a queued change is answered with.
std::string_view changeName(StmtType t) {
    switch (t) {
        case StmtType::Insert:
            return "INSERT";
        case StmtType::Update:
            return "UPDATE";
        case StmtType::Delete:
            return "DELETE";
        case StmtType::CreateTable:
            return "CREATE TABLE";
        case StmtType::DropTable:
            return "DROP TABLE";
        default:
            return "";
    }
}

QueryResult message(std::string text) {
    QueryResult r;
    r.Message = std::move(text);
    return r;
}

}  // namespace

std::optional<WALRecordType> changeRecordType(StmtType t) {
    switch (t) {
        case StmtType::Insert:
            return WALRecordType::Insert;
        case StmtType::Update:
            return WALRecordType::Update;
        case StmtType::Delete:
            return WALRecordType::Delete;
        case StmtType::CreateTable:
            return WALRecordType::CreateTable;
        case StmtType::DropTable:
            return WALRecordType::DropTable;
        default:
            return std::nullopt;
    }
}

Result<std::unique_ptr<Engine>> NewDurableEngine(std::string_view dir, WALSyncMode mode) {
    auto e = std::make_unique<Engine>();
    e->walDir = std::string(dir);
    if (auto r = Recover(dir, *e); !r.ok())
        return base::Errorf("db: recovery failed: %w", r.error());
    auto wal = WAL::Open(dir, mode);
    if (!wal.ok()) return base::Errorf("db: open wal: %w", wal.error());
    e->wal = std::move(wal).release_value();
    return e;
}

Result<QueryResult> Engine::Exec(std::string_view sql) {
    return Exec("", sql);
}

Result<QueryResult> Engine::Exec(std::string_view session, std::string_view sql) {
    base::MutexLock lock(execMu);
    Statement st = TRY(Parse(sql));
    switch (st.Type) {
        case StmtType::Begin:
            return execBegin(session);
        case StmtType::Commit:
            return execCommit(session);
        case StmtType::Rollback:
            return execRollbackTx(session);
        case StmtType::Checkpoint:
            return execCheckpoint();
        default:
            break;
    }
    if (auto it = activeTxn.find(session);
        it != activeTxn.end() && it->second->State() == TxnState::Active)
        return it->second->Exec(sql);
    auto kind = changeRecordType(st.Type);
    if (wal && kind) {
        // Checked first, so a statement that fails never enters the log.
        TRY(Validate(st));
        if (auto r = wal->Append(*kind, 0, sql); !r.ok())
            return base::Errorf("db: wal append: %w", r.error());
        if (auto r = wal->Sync(); !r.ok()) return base::Errorf("db: wal sync: %w", r.error());
    }
    return execute(st);
}

Result<QueryResult> Engine::execBegin(std::string_view session) {
    if (auto it = activeTxn.find(session);
        it != activeTxn.end() && it->second->State() == TxnState::Active)
        return base::Errorf("transaction already active (txn %d)", it->second->ID());
    if (!wal) return base::Errorf("transactions require WAL (use NewDurableEngine)");
    uint32_t id = wal->AllocTxnID();
    activeTxn[std::string(session)] = std::make_shared<Txn>(id, *this, wal);
    return message(base::Sprintf("transaction %d started", id));
}

Result<QueryResult> Engine::execCommit(std::string_view session) {
    auto it = activeTxn.find(session);
    if (it == activeTxn.end()) return base::Errorf("no active transaction");
    std::shared_ptr<Txn> txn = std::move(it->second);
    activeTxn.erase(it);
    return txn->Commit();
}

Result<QueryResult> Engine::execRollbackTx(std::string_view session) {
    auto it = activeTxn.find(session);
    if (it == activeTxn.end()) return base::Errorf("no active transaction");
    std::shared_ptr<Txn> txn = std::move(it->second);
    activeTxn.erase(it);
    return txn->Rollback();
}

Result<QueryResult> Engine::execCheckpoint() {
    if (!wal) return base::Errorf("checkpoint requires WAL");
    uint64_t lsn = wal->LSN();
    TRY(WriteCheckpoint(walDir, *this, lsn));
    TRY(wal->Truncate());
    return message(base::Sprintf("checkpoint at LSN %d", lsn));
}

TxnState Txn::State() {
    base::MutexLock l(mu_);
    return state_;
}

Result<void> Txn::activeLocked() {
    if (state_ != TxnState::Active) return base::Errorf("transaction %d is not active", id_);
    return {};
}

Result<QueryResult> Txn::Exec(std::string_view sql) {
    base::MutexLock l(mu_);
    TRY(activeLocked());
    Statement st = TRY(Parse(sql));
    switch (st.Type) {
        case StmtType::Select:
        case StmtType::ShowTables:
        case StmtType::Describe:
            return engine_.execute(st);
        case StmtType::Begin:
            return base::Errorf("nested transactions not supported");
        case StmtType::Commit:
            return base::Errorf("use Commit() method");
        case StmtType::Rollback:
            return base::Errorf("use Rollback() method");
        default:
            break;
    }
    auto kind = changeRecordType(st.Type);
    if (!kind) return base::Errorf("unsupported statement in transaction");
    std::string_view name = changeName(st.Type);
    pending_.push_back(pendingOp{*kind, std::string(sql), std::move(st)});
    return message(base::Sprintf("%s queued (txn %d)", name, id_));
}

Result<QueryResult> Txn::Commit() {
    base::MutexLock l(mu_);
    TRY(activeLocked());
    // 1. Check every change against the shapes of the tables it touches (their columns, no
    //    rows), as the changes before it leave them: a change that passes its check cannot
    //    fail when it runs, so this check is all the commit needs before the log.
    TableMap shapes;
    {
        base::ReaderLock r(engine_.mu);
        for (const pendingOp& op : pending_) {
            if (shapes.count(op.st.Table)) continue;
            if (auto it = engine_.tables.find(op.st.Table); it != engine_.tables.end()) {
                Table shape;
                shape.Name = it->second.Name;
                shape.Columns = it->second.Columns;
                shapes.emplace(it->first, std::move(shape));
            }
        }
    }
    for (const pendingOp& op : pending_) {
        bool reshapes = op.st.Type == StmtType::CreateTable || op.st.Type == StmtType::DropTable;
        Result<void> r = Engine::validateOn(shapes, op.st);
        if (r.ok() && reshapes) (void)Engine::executeOn(shapes, op.st);
        if (!r.ok()) {
            // Nothing has been logged or applied; the transaction is over.
            state_ = TxnState::RolledBack;
            pending_.clear();
            return base::Errorf("txn %d: apply failed (nothing committed): %w", id_, r.error());
        }
    }
    // 2. Log the group and sync it once.
    if (auto r = wal_->Append(WALRecordType::Begin, id_, "BEGIN"); !r.ok())
        return base::Errorf("txn %d: wal begin: %w", id_, r.error());
    for (const pendingOp& op : pending_)
        if (auto r = wal_->Append(op.walType, id_, op.sql); !r.ok())
            return base::Errorf("txn %d: wal append: %w", id_, r.error());
    if (auto r = wal_->Append(WALRecordType::Commit, id_, "COMMIT"); !r.ok())
        return base::Errorf("txn %d: wal commit: %w", id_, r.error());
    if (auto r = wal_->Sync(); !r.ok()) return base::Errorf("txn %d: wal sync: %w", id_, r.error());
    // 3. Apply the changes in place; each passed its check, so from here on nothing fails.
    int64_t affected = 0;
    {
        base::WriterLock w(engine_.mu);
        for (const pendingOp& op : pending_)
            if (auto r = Engine::executeOn(engine_.tables, op.st); r.ok())
                affected += r.value().Affected;
    }
    state_ = TxnState::Committed;
    pending_.clear();
    QueryResult res = message(base::Sprintf("transaction %d committed (%d ops)", id_, affected));
    res.Affected = affected;
    return res;
}

Result<QueryResult> Txn::Rollback() {
    base::MutexLock l(mu_);
    TRY(activeLocked());
    if (wal_) (void)wal_->Append(WALRecordType::Rollback, id_, "ROLLBACK");
    size_t n = pending_.size();
    state_ = TxnState::RolledBack;
    pending_.clear();
    return message(base::Sprintf("transaction %d rolled back (%d ops discarded)", id_, n));
}

}  // namespace zelko::db
