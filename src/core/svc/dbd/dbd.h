#pragma once

// The service "dbd": the SQL database of one directory, one statement per request. The
// engine is opened on the first request and kept; a failed opening is tried again by the
// next request.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/thread_annotations.h"
#include "core/svc/proto.h"
#include "platform/db/checkpoint.h"
#include "platform/db/engine.h"

namespace zelko::svc {

// Operation 990: one SQL statement.
inline constexpr uint32_t kDBExec = 990;

// The argument of operation 990 when the caller names its session: each session has a
// transaction of its own. A bare JSON string is a statement of the shared session "".
struct DBRequest {
    std::string SQL;
    std::string Session;
};
ZELKO_JSON_FIELDS(DBRequest, (SQL, "sql"), (Session, "session", OmitEmpty))

// The reply of operation 990; {} when there is nothing to report.
struct DBResult {
    std::vector<std::string> Columns;
    std::vector<db::Row> Rows;
    int64_t Affected = 0;
    std::string Message;
};
ZELKO_JSON_FIELDS(DBResult, (Columns, "cols", OmitEmpty), (Rows, "rows", OmitEmpty),
                  (Affected, "affected", OmitEmpty), (Message, "msg", OmitEmpty))

class DBD final : public Service {
  public:
    explicit DBD(std::string dir) : dir_(std::move(dir)) {}

    // Operation 990 only. Every reply carries the request's TxID and operation and Code 0;
    // failures: "dbd: unknown ordinal", "dbd: bad request: ...", "dbd: " and the engine's
    // opening error, the statement's own error text, "dbd: encode: ...".
    Msg Handle(Msg request) override EXCLUDES(mu_);
    std::string Name() const override { return "dbd"; }

  private:
    base::Result<db::Engine*> engine() REQUIRES(mu_);

    base::Mutex mu_;
    const std::string dir_;
    std::unique_ptr<db::Engine> eng_ GUARDED_BY(mu_);
};

// "dbd" over the database directory `dir`, with no engine yet.
std::unique_ptr<Service> NewDBD(std::string_view dir);

// The cause in the chain of every error that "dbd" answered (Is): apart from the call's own
// failures and a reply that does not decode.
const base::Error& DBRefused();

// The typed client: statements of one session.
class DBClient {
  public:
    DBClient(Caller& caller, std::string session) : caller_(caller), session_(std::move(session)) {}
    // The statement's result. Fails with the call's own error when the service could not be
    // reached, with the reply's error text (its chain holding DBRefused()) when the service
    // refused, or with the decoder's error for a reply that is not a DBResult.
    base::Result<DBResult> Exec(std::string_view sql);

  private:
    Caller& caller_;
    const std::string session_;
};

}  // namespace zelko::svc
