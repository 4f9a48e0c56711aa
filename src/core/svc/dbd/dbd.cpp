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
    TRY(base::json::Decode(v, req.SQL));
    return req;
}

}  // namespace

std::unique_ptr<Service> NewDBD(std::string_view dir) {
    return std::make_unique<DBD>(std::string(dir));
}

base::Result<db::Engine*> DBD::engine() {
    if (!eng_) eng_ = TRY(db::NewDurableEngine(dir_, db::WALSyncMode::Buffered));
    return eng_.get();
}

Msg DBD::Handle(Msg request) {
    if (request.Ordinal != kDBExec) return failure(request, "dbd: unknown ordinal");
    auto req = decodeRequest(request.Data);
    if (!req.ok()) return failure(request, "dbd: bad request: " + req.error().Message());
    try {
        base::MutexLock l(mu_);
        auto eng = engine();
        if (!eng.ok()) return failure(request, "dbd: " + eng.error().Message());
        auto res = eng.value()->Exec(req.value().Session, req.value().SQL);
        if (!res.ok()) return failure(request, res.error().Message());
        DBResult out{std::move(res.value().Columns), std::move(res.value().Rows),
                     res.value().Affected, std::move(res.value().Message)};
        auto text = base::json::Marshal(out);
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

const base::Error& DBRefused() {
    static const base::Error err = base::Error::New("dbd: refused");
    return err;
}

base::Result<DBResult> DBClient::Exec(std::string_view sql) {
    Msg req;
    req.Ordinal = kDBExec;
    req.Data = base::json::RawJSON(TRY(base::json::Marshal(DBRequest{std::string(sql), session_})));
    CallResult r = caller_.Call("dbd", std::move(req));
    // An undelivered call says why in its reply too ("service not found: dbd"), the clearer
    // text; it stays an error of the call, not a refusal of dbd's.
    if (r.err) return r.reply.Err.empty() ? *r.err : base::Error::WithCause(r.reply.Err, *r.err);
    if (!r.reply.Err.empty()) return base::Error::WithCause(r.reply.Err, DBRefused());
    DBResult out;
    TRY(base::json::Unmarshal(r.reply.Data.str(), out));
    return out;
}

}  // namespace zelko::svc
