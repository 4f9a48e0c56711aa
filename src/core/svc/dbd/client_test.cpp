/*
 * Sends SQL through DBClient to a real dbd service over a scratch directory and compares each
 * outcome as text. The statements build on each other: the table made first is filled by the next
 * two and read by the fourth, and the last two check that refusals reach the client.
 */
#include "core/svc/dbd/client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/svc/dbd/dbd.h"
#include "core/svc/svc_testing.h"
#include "platform/db/db_testing.h"

namespace zelko::svc {
namespace {

using Case = testing::ClientCase<DBClient>;
using testing::Outcome;

// The message, or the columns and each row's cells as their JSON text.
std::string shown(const DBResult& r) {
    // A result without columns is shown by its message alone. Otherwise each column is followed by
    // a space, and each row starts with "|" and puts a space before every cell.
    if (r.Columns.empty()) return r.Message;
    std::string out;
    for (const std::string& c : r.Columns) out += c + " ";
    for (const std::vector<DBCell>& row : r.Rows) {
        out += "|";
        for (const DBCell& cell : row)
            out += " " + base::json::Marshal(cell).value_or("<unencodable>");
    }
    return out;
}

class DBClientAgainstTheService : public db::testing::DirTest {};

// Statements through the client against the service over a scratch directory: every kind of
// cell arrives as it was stored.
TEST_F(DBClientAgainstTheService, EveryOutcome) {
    std::unique_ptr<Service> dbd = NewDBD(dir_ + "/sql");
    const std::vector<Case> cases = {
        {[](DBClient& c) {
             return Outcome(c.Exec("CREATE TABLE t (id INT, x FLOAT, name TEXT, ok BOOL)"), shown);
         },
         "table 't' created"},
        {[](DBClient& c) {
             // 9007199254740993 is 2^53 + 1, which a double cannot represent, so its exact return
             // shows that integers do not pass through floating point.
             return Outcome(c.Exec("INSERT INTO t VALUES (9007199254740993, 0.5, 'ä<', true)"),
                            [](const DBResult& r) { return std::to_string(r.Affected); });
         },
         "1"},
        {[](DBClient& c) { return Outcome(c.Exec("INSERT INTO t (id) VALUES (2)"), shown); },
         "1 row(s) inserted"},
        {[](DBClient& c) { return Outcome(c.Exec("SELECT * FROM t ORDER BY id"), shown); },
         R"(id x name ok | 2 null null null| 9007199254740993 0.5 "ä\u003c" true)"},
        {[](DBClient& c) { return Outcome(c.Exec("SELEC 1")); },
         "refused: unknown statement: SELEC"},
        {[](DBClient& c) { return Outcome(c.Exec("SELECT * FROM nope")); },
         "refused: table 'nope' does not exist"},
    };
    testing::RunClientCases(*dbd, cases, "s");
}

}  // namespace
}  // namespace zelko::svc
