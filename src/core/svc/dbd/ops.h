#pragma once

// The operation number of "dbd", the SQL database, and the records it carries; the service
// and its clients name them here.

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"

namespace zelko::svc {

namespace ops::dbd {

inline constexpr uint32_t kExec = 990;  // one SQL statement: DBRequest in, DBResult out

}  // namespace ops::dbd

// The argument of operation 990 when the caller names its session: each session has a
// transaction of its own. A bare JSON string is a statement of the shared session "".
struct DBRequest {
    std::string SQL;
    std::string Session;
};
ZELKO_JSON_FIELDS(DBRequest, (SQL, "sql"), (Session, "session", OmitEmpty))

// One cell of a result row in its JSON form: null, an integer, a number in its shortest form,
// a string or a boolean.
using DBCell = base::json::Value;

// The reply of operation 990; {} when there is nothing to report.
struct DBResult {
    std::vector<std::string> Columns;
    std::vector<std::vector<DBCell>> Rows;
    int64_t Affected = 0;
    std::string Message;
};
ZELKO_JSON_FIELDS(DBResult, (Columns, "cols", OmitEmpty), (Rows, "rows", OmitEmpty),
                  (Affected, "affected", OmitEmpty), (Message, "msg", OmitEmpty))

}  // namespace zelko::svc
