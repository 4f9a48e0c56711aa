#include "core/svc/dbd/client.h"

#include "base/fmt.h"

namespace zelko::svc {

base::Result<DBResult> DBClient::Exec(std::string_view sql) {
    DBResult out = TRY(callFor<DBResult>(
        caller_, "dbd", request(ops::dbd::kExec, DBRequest{std::string(sql), session_})));
    // A cell is one value; a reply that nests one in another is not a result.
    for (const std::vector<DBCell>& row : out.Rows)
        for (const DBCell& cell : row)
            if (cell.IsArray() || cell.IsObject())
                return base::Errorf("json: cannot unmarshal %s into a cell",
                                    cell.IsArray() ? "array" : "object")
                    .WithCode(base::ErrorCode::Malformed);
    return out;
}

}  // namespace zelko::svc
