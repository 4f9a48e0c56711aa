/*
 * Runs the sql command in a booted in-process system and compares its output and exit status
 * exactly. The fixture registers the database service over a scratch directory. Single command
 * lines go through the shell's prompt path, while loop tests feed a string to the scanner and
 * capture what the command prints. Statements within a test share one database, so the order of
 * the cases matters.
 */
#include <gtest/gtest.h>

#include "base/linereader.h"
#include "cli/shell/shell_testing.h"
#include "core/svc/dbd/dbd.h"
#include "platform/db/db_testing.h"

namespace zelko::shell {
namespace {

// A shell with "dbd" over a scratch directory.
class SQLCommand : public db::testing::DirTest {
  protected:
    void SetUp() override {
        DirTest::SetUp();
        f.host().Register(std::shared_ptr<svc::Service>(svc::NewDBD(dir_ + "/sql")));
    }
    // The interactive loop over `input`.
    std::string loop(const std::string& input, const std::vector<std::string>& args = {}) {
        // The scanner is replaced on each call, so input left unread after an exit does not reach
        // the next case.
        f.shell().SetScanner(base::LineReader::FromString(input));
        return f.shell().captureOutput([&] { f.shell().executeCmd("sql", args); });
    }
    // gtest builds a new fixture object for each test, so tables made in one test are not in this
    // system's service in another.
    ShellFixture f;
};

// Later lines read the rows inserted by the earlier ones. The quotes around '*' and ';' keep the
// shell from acting on them, so they reach sql as text. The id column is six wide because of
// 123456, which makes its border eight dashes.
TEST_F(SQLCommand, StatementsFromTheCommandLine) {
    expectLines(
        f, {
               {"sql -e 'CREATE TABLE t (id INT, name TEXT, ok BOOL, x FLOAT)'",
                "table 't' created\n", 0},
               {"sql -e \"INSERT INTO t VALUES (1, 'ä', true, 1000000.0); INSERT INTO t VALUES "
                "(123456, NULL, false, 0.00001)\"",
                "1 row(s) inserted\n1 row(s) inserted\n", 0},
               {"sql -e SELECT '*' FROM t ORDER BY id",
                "+--------+------+-------+-------+\n"
                "| id     | name | ok    | x     |\n"
                "+--------+------+-------+-------+\n"
                "| 1      | ä    | true  | 1e+06 |\n"
                "| 123456 | NULL | false | 1e-05 |\n"
                "+--------+------+-------+-------+\n"
                "2 row(s)\n",
                0},
               {"sqlite -e select id from t where id = 1';' select ok from t where id = 1",
                "+----+\n| id |\n+----+\n| 1  |\n+----+\n1 row(s)\n"
                "+------+\n| ok   |\n+------+\n| true |\n+------+\n1 row(s)\n",
                0},
               {"sql -e SELECT id FROM t WHERE id = 9",
                "+----+\n| id |\n+----+\n+----+\n0 row(s)\n", 0},
               // Every piece runs; one failure sets the status.
               {"sql -e 'SELEC 1; SELECT * FROM nope;  ; DELETE FROM t WHERE id = 9'",
                "ERROR: unknown statement: SELEC\nERROR: table 'nope' does not exist\n"
                "0 row(s) deleted\n",
                1},
           });
}

// Both shells use the same kernel and service host but have their own session names. The second
// one's COMMIT therefore finds no transaction, while the first can commit in a later command what
// it began in an earlier one.
TEST_F(SQLCommand, TransactionsBelongToTheSession) {
    // A second session of the same machine.
    Shell second(f.kernel(), f.root(), f.host(), f.sessions(), &f.fs(), "", nullptr);
    expectLines(f, {{"sql -e 'CREATE TABLE t (id INT); BEGIN; INSERT INTO t VALUES (1)'",
                     "table 't' created\ntransaction 1 started\nINSERT queued (txn 1)\n", 0}});
    EXPECT_EQ(second.Exec("sql -e COMMIT"), "ERROR: no active transaction\n");
    EXPECT_EQ(second.LastExit(), 1);
    EXPECT_EQ(f.run("sql -e COMMIT"), "transaction 1 committed (1 ops)\n");
}

TEST_F(SQLCommand, WithoutTheService) {
    // A separate system on which "dbd" is not registered. The failure comes from the lookup, not
    // from the database, so it is prefixed "sql:" and not "ERROR:".
    ShellFixture bare;
    EXPECT_EQ(bare.run("sql -e select 1"), "sql: service not found: dbd\n");
    EXPECT_EQ(bare.shell().LastExit(), 1);
}

TEST_F(SQLCommand, TheInteractiveLoop) {
    const std::string banner = "Zelko SQL v1.0 — type 'exit' to quit\n";
    struct Case {
        std::string input;
        std::string want;
    } cases[] = {
        {"", banner + "sql> "},
        {"CREATE TABLE u (id INT);\n\n   \nSELECT id\nFROM u;\nquit\nSELECT 1;\n",
         banner + "sql> table 'u' created\nsql> sql> sql>   -> +----+\n| id |\n+----+\n+----+\n"
                  "0 row(s)\nsql> "},
        // A complete statement and the start of a second: both run.
        {"INSERT INTO u VALUES (1); INSERT INTO u VALUES (2\nexit\n",
         banner + "sql> 1 row(s) inserted\nERROR: expected token 5, got ''\nsql> "},
        // exit while a statement is pending drops it.
        {"INSERT INTO u\n  .quit  \n", banner + "sql>   -> "},
        {"SELECT COUNT(*) FROM u;\n",
         banner + "sql> +-------+\n| COUNT |\n+-------+\n| 1     |\n+-------+\n1 row(s)\nsql> "},
    };
    // The cases build on each other: the second creates u, the third inserts one row and fails on
    // the next, and the fourth drops its insert, so the last one counts 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(loop(c.input), c.want);
    }
    // A lone -e starts the loop too.
    EXPECT_EQ(loop("exit\n", {"-e"}), banner + "sql> ");
}

}  // namespace
}  // namespace zelko::shell
