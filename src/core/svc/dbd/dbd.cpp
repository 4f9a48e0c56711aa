/*
 * Turns one request into one SQL statement on a durable engine and its result into a JSON reply.
 * Handle decodes the request, then under the mutex opens the engine if needed, executes, measures
 * the result against the reply budget, converts it to cells and encodes it. Each step that fails
 * ends in an error reply with the request's TxID and operation.
 */
#include "core/svc/dbd/dbd.h"

#include <new>

#include "base/fmt.h"
#include "platform/db/durable.h"

namespace zelko::svc {

namespace {

Msg failure(const Msg& request, std::string text) {
    Msg m;
    m.TxID = request.TxID;
    m.Ordinal = request.Ordinal;
    m.Err = std::move(text);
    return m;
}

// A JSON string (or null: the empty statement) or a DBRequest object.
base::Result<DBRequest> decodeRequest(const base::json::RawJSON& data) {
    DBRequest req;
    auto v = TRY(base::json::Parse(data.str()));
    if (v.IsObject()) {
        TRY(base::json::Decode(v, req));
        return req;
    }
    // A bare string fills in SQL only, so Session keeps its default; naming a session takes the
    // object form.
    TRY(base::json::Decode(v, req.SQL));
    return req;
}

// A cell in the form the reply carries it; NaN and the infinities, which JSON has no number
// for, fail.
base::Result<DBCell> wireCell(const db::CellValue& v) {
    switch (v.kind()) {
        case db::CellValue::Kind::Null:
            return DBCell();
        case db::CellValue::Kind::Int:
            return DBCell::Int(v.AsInt());
        case db::CellValue::Kind::Float:
            return DBCell::Double(v.AsFloat());
        case db::CellValue::Kind::Text:
            return DBCell::String(v.AsText());
        case db::CellValue::Kind::Bool:
            return DBCell::Bool(v.AsBool());
    }
    return DBCell();
}

// A result within the engine's bound can still take more memory as reply cells, so each row
// counts again: its JSON text or its cells' memory, whichever is more.
base::Result<void> fitsReply(const db::QueryResult& res) {
    db::ResultBudget budget;
    for (const db::Row& row : res.Rows) {
        size_t held = sizeof(std::vector<DBCell>) + row.size() * sizeof(DBCell);
        // Short strings normally live inside the string object, which the cell size already
        // covers; longer ones add their heap copy and its terminator. Where sizeof(std::string) is
        // 32, a text of 40 bytes adds 41 and one of 20 adds nothing.
        for (const db::CellValue& v : row)
            if (v.kind() == db::CellValue::Kind::Text && v.AsText().size() >= sizeof(std::string))
                held += v.AsText().size() + 1;
        if (!budget.Take(db::EncodedSize(row), held)) return budget.Refusal();
    }
    return {};
}

base::Result<DBResult> wireResult(db::QueryResult res) {
    DBResult out{std::move(res.Columns), {}, res.Affected, std::move(res.Message)};
    out.Rows.reserve(res.Rows.size());
    for (const db::Row& row : res.Rows) {
        std::vector<DBCell>& cells = out.Rows.emplace_back();
        cells.reserve(row.size());
        for (const db::CellValue& v : row) cells.push_back(TRY(wireCell(v)));
    }
    return out;
}

}  // namespace

std::unique_ptr<Service> NewDBD(std::string_view dir) {
    return std::make_unique<DBD>(std::string(dir));
}

base::Result<db::Engine*> DBD::engine() {
    // On failure TRY returns before the assignment, so eng_ stays null and the next request tries
    // again.
    if (!eng_) eng_ = TRY(db::NewDurableEngine(dir_, db::WALSyncMode::Buffered));
    return eng_.get();
}

Msg DBD::Handle(Msg request) {
    if (request.Ordinal != ops::dbd::kExec) return failure(request, "dbd: unknown ordinal");
    // Decoding comes before the lock and the engine, so a malformed request neither waits for a
    // running statement nor creates the database.
    auto req = decodeRequest(request.Data);
    if (!req.ok()) return failure(request, "dbd: bad request: " + req.error().Message());
    try {
        base::MutexLock l(mu_);
        auto eng = engine();
        if (!eng.ok()) return failure(request, "dbd: " + eng.error().Message());
        auto res = eng.value()->Exec(req.value().Session, req.value().SQL);
        if (!res.ok()) return failure(request, res.error().Message());
        // Has to precede wireResult, which allocates the very cells that this check limits.
        if (auto fits = fitsReply(res.value()); !fits.ok())
            return failure(request, fits.error().Message());
        auto out = wireResult(std::move(res).release_value());
        if (!out.ok()) return failure(request, "dbd: encode: " + out.error().Message());
        auto text = base::json::Marshal(out.value());
        if (!text.ok()) return failure(request, "dbd: encode: " + text.error().Message());
        Msg m;
        m.TxID = request.TxID;
        m.Ordinal = request.Ordinal;
        m.Data = base::json::RawJSON(std::move(text).release_value());
        return m;
    } catch (const std::bad_alloc&) {
        return failure(request, "dbd: out of memory");
    }
}

}  // namespace zelko::svc
