/*
 * Tests dbd by passing messages straight to Handle over a scratch directory, mostly comparing the
 * reply as one line of text. The tests cover the reply format, opening and reopening the database,
 * values and sizes that cannot be sent, sessions, and threads. DBClientTest alone uses no service:
 * a canned caller supplies the replies, so each kind of client failure can be produced at will.
 */
#include "core/svc/dbd/dbd.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/testing.h"
#include "core/svc/dbd/client.h"
#include "platform/db/db_testing.h"

namespace zelko::svc {
namespace {

class DBDTest : public db::testing::DirTest {
  protected:
    void SetUp() override {
        DirTest::SetUp();
        sql_ = dir_ + "/sql";
    }

    static Msg request(uint32_t op, base::json::RawJSON data, uint32_t tx = 5) {
        Msg m;
        m.TxID = tx;
        m.Ordinal = op;
        m.Data = std::move(data);
        return m;
    }
    // The reply as one line: "err: ..." or the data.
    static std::string ask(Service& s, std::string_view data, uint32_t op = ops::dbd::kExec) {
        // Every reply, failed or not, must echo TxID 5, the default of request(), and the
        // operation sent.
        Msg reply = s.Handle(request(op, base::json::RawJSON(std::string(data))));
        EXPECT_EQ(reply.TxID, 5u);
        EXPECT_EQ(reply.Ordinal, op);
        EXPECT_EQ(reply.Code, 0);
        if (!reply.Err.empty()) {
            // An error reply carries no data, so showing the error alone hides nothing.
            EXPECT_TRUE(reply.Data.empty());
            return "err: " + reply.Err;
        }
        return reply.Data.str();
    }

    std::string sql_;  // the service's directory, made by its first request
};

// The cases share one service and run in order, since later ones read the rows inserted by the
// second. For id 2 the computed row is 2 * 1.5 = 3 and 2 / 2.0 = 1, hence true; computed columns
// are named "?" while a literal is named by its own text.
TEST_F(DBDTest, Operation990Replies) {
    auto s = NewDBD(sql_);
    EXPECT_EQ(s->Name(), "dbd");
    struct Case {
        const char* data;
        const char* want;
    } cases[] = {
        {R"j("CREATE TABLE t (id INT, name TEXT)")j", R"j({"msg":"table 't' created"})j"},
        {R"j("INSERT INTO t VALUES (1, 'a'), (2, NULL)")j",
         R"j({"affected":2,"msg":"2 row(s) inserted"})j"},
        {R"j("SELECT * FROM t ORDER BY id")j",
         R"j({"cols":["id","name"],"rows":[[1,"a"],[2,null]]})j"},
        {R"j("SELECT id * 1.5, id / 2.0 = 1, '<&>' FROM t WHERE id = 2")j",
         R"j({"cols":["?","?","\u003c\u0026\u003e"],"rows":[[3,true,"\u003c\u0026\u003e"]]})j"},
        {R"j("SELECT * FROM t WHERE id = 9")j", R"j({"cols":["id","name"]})j"},
        {R"j("DELETE FROM t WHERE id = 9")j", R"j({"msg":"0 row(s) deleted"})j"},
        {R"j("SELEC 1")j", "err: unknown statement: SELEC"},
        {R"j("INSERT INTO nope VALUES (1)")j", "err: table 'nope' does not exist"},
        {"null", "err: expected SQL keyword, got ''"},
        {"SELECT 1", "err: dbd: bad request: invalid character 'S' looking for beginning of value"},
        {"", "err: dbd: bad request: unexpected end of JSON input"},
        {"7", "err: dbd: bad request: json: cannot unmarshal number into value of type string"},
    };
    for (const Case& c : cases) EXPECT_EQ(ask(*s, c.data), c.want) << c.data;
    EXPECT_EQ(ask(*s, R"j("SELECT 1")j", 991), "err: dbd: unknown ordinal");
}

TEST_F(DBDTest, TheFirstRequestOpensTheDatabase) {
    auto s = NewDBD(sql_);
    // The statement lacks its JSON quotes, so decoding fails before the engine is touched. The 21
    // characters compared are exactly the length of "err: dbd: bad request".
    EXPECT_EQ(ask(*s, "SELECT 1").substr(0, 21), "err: dbd: bad request");
    EXPECT_FALSE(std::filesystem::exists(sql_)) << "a bad request opens nothing";
    ASSERT_EQ(ask(*s, R"j("CREATE TABLE t (id INT)")j"), R"j({"msg":"table 't' created"})j");
    EXPECT_GT(std::filesystem::file_size(sql_ + "/db.wal"), 8u);
    // A second service over the same directory (as after a restart) recovers the table.
    ASSERT_EQ(ask(*s, R"j("INSERT INTO t VALUES (4)")j"),
              R"j({"affected":1,"msg":"1 row(s) inserted"})j");
    // Destroys the first service and its engine, so the second has to get the row from the files.
    s.reset();
    auto again = NewDBD(sql_);
    EXPECT_EQ(ask(*again, R"j("SELECT * FROM t")j"), R"j({"cols":["id"],"rows":[[4]]})j");
}

TEST_F(DBDTest, AFailedOpeningIsTriedAgain) {
    std::filesystem::create_directories(sql_);
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the service looks. "X" is 0x58, which is why the error reports 58585858.
    std::ofstream(sql_ + "/db.wal") << "XXXXXXXX";
    auto s = NewDBD(sql_);
    const std::string bad =
        "err: dbd: db: recovery failed: wal: bad magic 58585858 (expected 57414c31)";
    EXPECT_EQ(ask(*s, R"j("SELECT 1")j"), bad);
    EXPECT_EQ(ask(*s, R"j("SELECT 1")j"), bad);
    // The same service object recovers once the bad file is gone, with no restart.
    std::filesystem::remove(sql_ + "/db.wal");
    EXPECT_EQ(ask(*s, R"j("CREATE TABLE t (id INT)")j"), R"j({"msg":"table 't' created"})j");
}

TEST_F(DBDTest, ANonFiniteFloatCannotBeEncoded) {
    auto s = NewDBD(sql_);
    ASSERT_EQ(ask(*s, R"j("CREATE TABLE nums (v FLOAT)")j"), R"j({"msg":"table 'nums' created"})j");
    // A literal too large for a double reads as an infinity.
    const std::string huge = "1" + std::string(400, '0') + ".5";
    // The literal is 10^400, beyond the largest double of about 1.8 * 10^308. Storing it succeeds.
    ASSERT_EQ(ask(*s, "\"INSERT INTO nums VALUES (" + huge + ")\""),
              R"j({"affected":1,"msg":"1 row(s) inserted"})j");
    // Only the reply fails: the cell conversion rejects the infinity, and the service adds "dbd:
    // encode: ".
    EXPECT_EQ(ask(*s, R"j("SELECT v FROM nums")j"),
              "err: dbd: encode: json: unsupported value: +Inf");
}

// A result past the bound is refused whole, by the engine (a join's pairs, a result's rows)
// or by the service, whose cells hold more than the engine's.
TEST_F(DBDTest, AResultPastTheBoundIsRefused) {
    auto s = NewDBD(sql_);
    ask(*s, R"j("CREATE TABLE t (id INT)")j");
    ask(*s, R"j("INSERT INTO t VALUES (1), (2), (3), (4), (5), (6), (7), (8), (9), (10)")j");
    // Lowers the engine's limit for one scope. The destructor passes 0, which brings back the
    // normal limit, as the last query of this test shows; otherwise the small limit would remain
    // for the tests that follow.
    struct bound {
        explicit bound(size_t n) { db::internal::SetMaxResultBytes(n); }
        ~bound() { db::internal::SetMaxResultBytes(0); }
    };
    {
        // Joining ten rows with themselves makes 100 pairs, which pass 4096 bytes as soon as a
        // pair takes 41.
        bound small(4096);
        EXPECT_EQ(ask(*s, R"j("SELECT * FROM t JOIN t ON 1 = 1")j"),
                  "err: result too large: more than 4096 bytes");
        EXPECT_EQ(ask(*s, R"j("SELECT COUNT(*) FROM t JOIN t ON 1 = 1")j"),
                  "err: result too large: more than 4096 bytes")
            << "the pairs are held before they are counted";
        // Counting the five matching rows, 6 to 10, without a join stays within the same limit.
        EXPECT_EQ(ask(*s, R"j("SELECT COUNT(*) FROM t WHERE id > 5")j"),
                  R"j({"cols":["COUNT"],"rows":[[5]]})j");
    }
    {
        // Ten one-cell rows as reply cells take more than ten cells' worth of their memory;
        // the engine's own rows take less.
        bound small(10 * sizeof(DBCell));
        // fitsReply counts a vector header and one cell for each row, so ten rows exceed ten cells
        // by ten headers.
        EXPECT_EQ(
            ask(*s, R"j("SELECT id FROM t")j"),
            "err: result too large: more than " + std::to_string(10 * sizeof(DBCell)) + " bytes");
        // Five headers and five cells fit into the space of ten cells as long as a header is no
        // larger than a cell.
        EXPECT_EQ(ask(*s, R"j("SELECT id FROM t LIMIT 5")j"),
                  R"j({"cols":["id"],"rows":[[1],[2],[3],[4],[5]]})j");
    }
    // With the limit restored, the join refused above succeeds and counts its 100 pairs.
    EXPECT_EQ(ask(*s, R"j("SELECT COUNT(*) FROM t JOIN t ON 1 = 1")j"),
              R"j({"cols":["COUNT"],"rows":[[100]]})j");
}

// Sessions named in the request keep transactions of their own.
TEST_F(DBDTest, SessionsOfTheTypedClient) {
    auto s = NewDBD(sql_);
    DirectCaller caller(*s);
    // Both clients share one caller and one service; only the session name in each request tells
    // them apart.
    DBClient a(caller, "a"), b(caller, "b");
    ASSERT_OK(a.Exec("CREATE TABLE t (id INT)"));
    ASSERT_OK(a.Exec("BEGIN"));
    ASSERT_OK(a.Exec("INSERT INTO t VALUES (1)"));
    // Session b has no BEGIN, so its insert is not part of a's open transaction and survives the
    // rollback.
    ASSERT_OK_AND_ASSIGN(DBResult r, b.Exec("INSERT INTO t VALUES (2)"));
    EXPECT_EQ(r.Affected, 1);
    ASSERT_OK_AND_ASSIGN(r, a.Exec("ROLLBACK"));
    EXPECT_EQ(r.Message, "transaction 1 rolled back (1 ops discarded)");
    // Only b's row is left, giving 2 and 2 + 0.5 = 2.5.
    ASSERT_OK_AND_ASSIGN(r, b.Exec("SELECT id, id + 0.5, 'x' FROM t"));
    EXPECT_EQ(r.Columns, (std::vector<std::string>{"id", "?", "x"}));
    ASSERT_EQ(r.Rows.size(), 1u);
    EXPECT_EQ(r.Rows[0], (std::vector<DBCell>{DBCell::Int(2), MUST(DBCell::Double(2.5)),
                                              DBCell::String("x")}));
    // ROLLBACK ended a's transaction, so there is nothing to commit.
    EXPECT_THAT(a.Exec("COMMIT"), base::testing::HasErrorText("no active transaction"));
}

// The client keeps apart a call that never arrived, a refusal and a reply it cannot read.
TEST(DBClientTest, ThreeKindsOfFailure) {
    // Answers every call with the preset result and keeps the message it was given, so a test can
    // check what the client sent.
    struct canned final : Caller {
        CallResult result;
        Msg sent;
        CallResult Call(std::string_view service, Msg m) override {
            EXPECT_EQ(service, "dbd");
            sent = std::move(m);
            return result;
        }
    } caller;
    DBClient c(caller, "sh-1");

    // The call itself fails here, so the client passes on this error, code included, without
    // marking it as a refusal.
    caller.result.err = base::Error::New("service not found: dbd", base::ErrorCode::NotFound);
    auto r = c.Exec("SELECT 1");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), "service not found: dbd");
    EXPECT_TRUE(base::IsNotFound(r.error()));
    EXPECT_FALSE(r.error().Is(Refused()));
    EXPECT_EQ(caller.sent.Ordinal, ops::dbd::kExec);
    EXPECT_EQ(caller.sent.Data.str(), R"j({"sql":"SELECT 1","session":"sh-1"})j");

    // Clears the call error of the previous step; what remains to be tested is an error inside a
    // delivered reply.
    caller.result = {};
    caller.result.reply.Err = "table 'nope' does not exist";
    r = c.Exec("SELECT * FROM nope");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), "table 'nope' does not exist");
    EXPECT_TRUE(r.error().Is(Refused()));

    caller.result = {};
    // Valid JSON of the wrong shape: a number where the column names belong.
    caller.result.reply.Data = base::json::RawJSON(R"j({"cols":7})j");
    r = c.Exec("SELECT 1");
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error().Is(Refused()));
    // A cell holds one value, never a list or an object.
    caller.result.reply.Data = base::json::RawJSON(R"j({"cols":["a"],"rows":[[[1]]]})j");
    r = c.Exec("SELECT 1");
    // The nested list passes the decoding into DBResult; Exec's own loop over the cells rejects
    // it.
    EXPECT_THAT(r, base::testing::HasErrorText("json: cannot unmarshal array into a cell"));
    EXPECT_THAT(r, base::testing::HasError(base::ErrorCode::Malformed));
}

// Requests from several threads run one at a time.
TEST_F(DBDTest, ConcurrentRequests) {
    auto s = NewDBD(sql_);
    ask(*s, R"j("CREATE TABLE t (id INT)")j");
    std::vector<std::thread> threads;
    // Four threads with 25 inserts each must leave exactly 100 rows; a lower count would mean that
    // a statement was lost.
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int j = 0; j < 25; ++j)
                s->Handle(request(ops::dbd::kExec, R"j("INSERT INTO t VALUES (1)")j"));
        });
    // All threads have to finish before the count, which would otherwise race with the inserts.
    for (auto& t : threads) t.join();
    EXPECT_EQ(ask(*s, R"j("SELECT COUNT(*) FROM t")j"), R"j({"cols":["COUNT"],"rows":[[100]]})j");
}

}  // namespace
}  // namespace zelko::svc
