/*
 * Pins what callers of the parser can observe: token kinds and texts, exact error messages, the
 * depth limits and the fields of the parsed Statement. Apart from the tokenizer and type-name
 * tests, every check feeds a whole statement text to Parse, so the private steps of SQLParser are
 * exercised only through it. Messages are mostly compared in full, so rewording one or renumbering
 * sqlTokType breaks a test here.
 */
#include "platform/db/parser.h"

#include <gtest/gtest.h>

#include <string>

namespace zelko::db {
namespace {

// Folds both outcomes into one string, so a single table can list accepted and refused texts side
// by side.
std::string parseErr(const std::string& text) {
    auto r = Parse(text);
    return r.ok() ? "ok" : r.error().Message();
}

// The input covers every token kind. A doubled quote inside a string yields one quote, a
// double-quoted word becomes an identifier, and "--" skips to the end of its line, so the z after
// the newline is still read. There is no exponent form: 1e3 splits into the number 1 and the
// identifier e3.
TEST(Tokenize, KindsAndTexts) {
    auto toks =
        sqlTokenize("a1 12.5 .5 'x''y' ( ) , . * + - / % = != <> < <= > >= ; \"q\" 1e3 -- c\nz");
    // Each token is written as kind, colon, text and a space. The end token has no text, hence the
    // closing "0: ".
    std::string got;
    for (const auto& t : toks) got += std::to_string(static_cast<int>(t.typ)) + ":" + t.val + " ";
    EXPECT_EQ(got,
              "1:a1 2:12.5 2:.5 3:x'y 4:( 5:) 6:, 7:. 8:* 9:+ 10:- 11:/ 12:% 13:= 14:!= 14:<> "
              "15:< 16:<= 17:> 18:>= 19:; 1:q 2:1 1:e3 1:z 0: ");
    EXPECT_EQ(toks[1].num, 12.5);
    EXPECT_EQ(toks[2].num, 0.5);
    // Tokenizing cannot fail, so a malformed number carries 0 here, not the 1.2 it starts with.
    EXPECT_EQ(sqlTokenize("1.2.3")[0].num, 0);
    EXPECT_EQ(sqlTokenize("'open")[0].val, "open");
    // Even an empty text yields the end token.
    EXPECT_EQ(sqlTokenize("").size(), 1u);
}

// Every text below gives exactly this error (or "ok").
TEST(Parse, ErrorTexts) {
    // The number in "expected token" is the sqlTokType value: "UPDATE t SET a 1" needs Eq, so it
    // reports 13, while an unclosed column list needs RParen and reports 5. The quoted part is the
    // token where parsing stopped. For "LIMIT -1" that is '1', as the minus has already been
    // stepped over.
    struct Case {
        const char* text;
        const char* want;
    } cases[] = {
        {"", "expected SQL keyword, got ''"},
        {"  -- only a comment", "expected SQL keyword, got ''"},
        {"42", "expected SQL keyword, got '42'"},
        {"FOO", "unknown statement: FOO"},
        {"select * from t;", "ok"},
        {"SELECT * FROM t;;", "ok"},
        {"SELECT a x FROM t", "expected 'FROM', got 'x'"},
        {"SELECT 1e3 FROM t", "expected 'FROM', got 'e3'"},
        {"SELECT - -1 FROM t", "unexpected token in expression: '-'"},
        {"INSERT INTO t VALUES ()", "unexpected token in expression: ')'"},
        {"INSERT t VALUES (1)", "expected 'INTO', got 't'"},
        {"UPDATE t SET a 1", "expected token 13, got '1'"},
        {"CREATE TABLE t (a INT, b)", "expected token 5, got ''"},
        {"CREATE TABLE t (a DECIMAL(10,2))", "expected token 5, got '2'"},
        {"CREATE TABLE t (a INT DEFAULT -1)", "expected token 5, got '1'"},
        {"SELECT * FROM t WHERE", "unexpected token in expression: ''"},
        {"INSERT INTO t VALUES ('it''s')", "ok"},
        {"CAST(x AS INT)", "unknown statement: CAST"},
        {"SELECT CAST(x AS INT) FROM t", "expected token 5, got 'AS'"},
        {"BEGIN WORK", "ok"},
        {"begin transaction;", "ok"},
        // Whatever follows a statement other than ";" is refused, never dropped.
        {"SELECT * FROM t WHERE id NOT IN (1,2)", "unexpected token after statement: 'NOT'"},
        {"SELECT * FROM t; DROP TABLE t", "unexpected token after statement: 'DROP'"},
        {"SELECT * FROM t OFFSET 2", "unexpected token after statement: 'OFFSET'"},
        {"SELECT * FROM t ORDER BY b WHERE a = 1", "unexpected token after statement: 'WHERE'"},
        {"SELECT * FROM a LEFT JOIN b ON a.id = b.aid", "unexpected token after statement: 'LEFT'"},
        {"SELECT * FROM a, b", "unexpected token after statement: ','"},
        {"SELECT * FROM t LIMIT -1", "unexpected token after statement: '1'"},
        {"SELECT * FROM t WHERE x NOT LIKE 'a%'", "unexpected token after statement: 'NOT'"},
        {"DELETE FROM t WHERE a = 1 = 2", "unexpected token after statement: '='"},
        {"COMMIT now", "unexpected token after statement: 'now'"},
    };
    for (const auto& c : cases) EXPECT_EQ(parseErr(c.text), c.want) << c.text;
}

// Two separate limits are exercised. kMaxParseNesting bounds recursion while reading, and 150
// parentheses stay below its 200. kMaxExprDepth bounds the finished tree, which can grow deep
// without any nesting in the text.
TEST(Parse, DepthLimits) {
    struct Case {
        std::string text;
        bool ok;
    } cases[] = {
        {"SELECT " + std::string(150, '(') + "1" + std::string(150, ')') + " FROM t", true},
        {"SELECT " + std::string(100000, '(') + "1" + std::string(100000, ')') + " FROM t", false},
        {"SELECT * FROM t WHERE " +
             [] {
                 std::string s;
                 for (int i = 0; i < 100000; ++i) s += "NOT ";
                 return s;
             }() +
             "1",
         false},
        {"SELECT * FROM t WHERE 1" +
             [] {
                 // A flat OR chain is read in a loop and adds no nesting, but each operator puts a
                 // new node above the previous ones. Only the tree depth check can refuse this
                 // text.
                 std::string s;
                 for (int i = 0; i < 200000; ++i) s += " OR 1";
                 return s;
             }(),
         false},
        {"SELECT 1" +
             [] {
                 // Joining left to right makes 1+1+1 three levels deep, so 900 additions give 901
                 // levels, which must still be accepted.
                 std::string s;
                 for (int i = 0; i < 900; ++i) s += "+1";
                 return s;
             }() +
             " FROM t",
         true},
        {"SELECT " +
             [] {
                 // The calls are never closed, yet the depth message is expected: the limit has to
                 // stop the descent long before the missing parentheses are noticed.
                 std::string s;
                 for (int i = 0; i < 100000; ++i) s += "f(";
                 return s;
             }() +
             "1 FROM t",
         false},
    };
    for (const auto& c : cases) {
        auto r = Parse(c.text);
        // Some texts run to a million characters, so a failure prints only the first 40.
        EXPECT_EQ(r.ok(), c.ok) << c.text.substr(0, 40);
        if (!r.ok()) {
            EXPECT_NE(r.error().Message().find("nested too deeply"), std::string::npos)
                << r.error().Message();
        }
    }
}

TEST(Parse, SelectClauses) {
    auto st =
        MUST(Parse("SELECT DISTINCT a AS x, b FROM t INNER JOIN u ON t.id = u.tid WHERE a = 1 "
                   "GROUP BY a, b HAVING COUNT(*) > 1 ORDER BY b DESC, a ASC LIMIT 5 OFFSET 2"));
    EXPECT_EQ(st.Type, StmtType::Select);
    EXPECT_TRUE(st.Distinct);
    ASSERT_EQ(st.SelectExprs.size(), 2u);
    EXPECT_EQ(st.SelectExprs[0]->ColName, "a");
    EXPECT_EQ(st.Table, "t");
    EXPECT_EQ(st.JoinTable, "u");
    ASSERT_TRUE(st.JoinCond);
    // The qualifier is kept out of ColName: t.id gives "id".
    EXPECT_EQ(st.JoinCond->Left->ColName, "id");
    EXPECT_EQ(st.JoinCond->Right->ColName, "tid");
    EXPECT_TRUE(st.Where);
    EXPECT_EQ(st.GroupBy.size(), 2u);
    EXPECT_TRUE(st.Having);
    ASSERT_EQ(st.OrderBy.size(), 2u);
    EXPECT_TRUE(st.OrderBy[0].Desc);
    EXPECT_FALSE(st.OrderBy[1].Desc);
    EXPECT_EQ(st.Limit, 5);
    EXPECT_EQ(st.Offset, 2);

    auto plain = MUST(Parse("SELECT * FROM t"));
    // -1 marks a missing LIMIT. No clause can produce it, because "LIMIT -1" is refused.
    EXPECT_EQ(plain.Limit, -1);
    EXPECT_EQ(plain.SelectExprs[0]->Type, ExprType::Star);

    // A decimal point decides the kind: 2.50 is a Float and 7 an Int. Function names are stored in
    // upper case, so count becomes COUNT.
    auto lits = MUST(Parse("SELECT 2.50, 7, 'it''s', NULL, true, count(*), t.* FROM t"));
    EXPECT_EQ(lits.SelectExprs[0]->Literal, CellValue::Float(2.5));
    EXPECT_EQ(lits.SelectExprs[1]->Literal, CellValue::Int(7));
    EXPECT_EQ(lits.SelectExprs[2]->Literal, CellValue::Text("it's"));
    EXPECT_EQ(lits.SelectExprs[3]->Literal, CellValue());
    EXPECT_EQ(lits.SelectExprs[4]->Literal, CellValue::Bool(true));
    EXPECT_EQ(lits.SelectExprs[5]->FuncName, "COUNT");
    EXPECT_EQ(lits.SelectExprs[5]->Args[0]->Type, ExprType::Star);
    EXPECT_EQ(lits.SelectExprs[6]->ColName, "*");

    // This is 2^53 + 1, which a double rounds to 9007199254740992. The test passes only if
    // integers are read from the token's text and not from its num.
    auto big = MUST(Parse("SELECT 9007199254740993 FROM t"));
    EXPECT_EQ(big.SelectExprs[0]->Literal, CellValue::Int(9007199254740993));
}

TEST(Parse, ExpressionShapes) {
    // Moving Where out lets the condition tree outlive the temporary statement it came from.
    auto w = [](const char* cond) {
        return std::move(MUST(Parse(std::string("SELECT * FROM t WHERE ") + cond)).Where);
    };
    // The first AND belongs to BETWEEN and separates its bounds; only the second joins two
    // conditions. Reading the upper bound as a full condition would swallow "AND y = 2".
    auto between = w("x BETWEEN 1 AND 5 AND y = 2");
    EXPECT_EQ(between->Op, "AND");
    EXPECT_EQ(between->Left->Type, ExprType::Between);
    EXPECT_EQ(between->Left->Args.size(), 2u);
    auto nots = w("NOT NOT a");
    EXPECT_EQ(nots->Op, "NOT");
    EXPECT_EQ(nots->Left->Op, "NOT");
    // The tokenizer keeps the spelling "<>", but the tree holds only "!=", so code that walks it
    // has one operator to handle.
    EXPECT_EQ(w("a <> 1")->Op, "!=");
    // IS NOT NULL has no node type of its own; it is a NOT over an IsNull node.
    auto isnot = w("a IS NOT NULL");
    EXPECT_EQ(isnot->Op, "NOT");
    EXPECT_EQ(isnot->Left->Type, ExprType::IsNull);
    // Expected grouping: ((1 + (2 * 3)) = 7) OR b.
    auto prec = w("1 + 2 * 3 = 7 OR b");
    EXPECT_EQ(prec->Op, "OR");
    EXPECT_EQ(prec->Left->Op, "=");
    EXPECT_EQ(prec->Left->Left->Op, "+");
    EXPECT_EQ(prec->Left->Left->Right->Op, "*");
    auto in = w("a IN (1, 'x', NULL)");
    EXPECT_EQ(in->Type, ExprType::In);
    EXPECT_EQ(in->Args.size(), 3u);
}

TEST(Parse, OtherStatements) {
    auto ins = MUST(Parse("INSERT INTO t (a, b) VALUES (1, 'a'), (2, 'b')"));
    EXPECT_EQ(ins.Columns, (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(ins.Values.size(), 2u);
    EXPECT_EQ(ins.Values[1][1].Literal, CellValue::Text("b"));

    auto up = MUST(Parse("UPDATE t SET a = 1, b = b + 1 WHERE id = 3"));
    ASSERT_EQ(up.SetClauses.size(), 2u);
    EXPECT_EQ(up.SetClauses[1].Column, "b");
    EXPECT_EQ(up.SetClauses[1].Value.Op, "+");
    EXPECT_TRUE(up.Where);

    auto cr =
        MUST(Parse("CREATE TABLE IF NOT EXISTS u (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                   "name VARCHAR(40) NOT NULL, score REAL DEFAULT 0, born DATE, "
                   "tag TEXT DEFAULT 'x')"));
    EXPECT_TRUE(cr.IfNotExists);
    ASSERT_EQ(cr.ColDefs.size(), 5u);
    EXPECT_EQ(cr.ColDefs[0].Type, ColType::Int);
    EXPECT_TRUE(cr.ColDefs[0].PrimaryKey);
    EXPECT_TRUE(cr.ColDefs[0].AutoInc);
    EXPECT_EQ(cr.ColDefs[1].Type, ColType::Text);
    EXPECT_TRUE(cr.ColDefs[1].NotNull);
    EXPECT_EQ(cr.ColDefs[2].Type, ColType::Float);
    // The default takes the column's type: the literal 0 becomes a Float for REAL. Int(0) would
    // not compare equal, since CellValue equality requires the same kind.
    EXPECT_EQ(cr.ColDefs[2].Default, CellValue::Float(0));
    // DATE is unknown to ParseColType, yet a column declared with it is accepted as Text.
    EXPECT_EQ(cr.ColDefs[3].Type, ColType::Text);
    EXPECT_EQ(cr.ColDefs[4].Default, CellValue::Text("x"));

    struct Case {
        const char* text;
        StmtType type;
        const char* table;
    } cases[] = {
        {"DROP TABLE IF t", StmtType::DropTable, "t"},
        {"SHOW", StmtType::ShowTables, ""},
        {"show tables", StmtType::ShowTables, ""},
        {"DESC t", StmtType::Describe, "t"},
        {"DESCRIBE Items", StmtType::Describe, "Items"},
        {"BEGIN", StmtType::Begin, ""},
        {"COMMIT", StmtType::Commit, ""},
        {"ROLLBACK;", StmtType::Rollback, ""},
        {"CHECKPOINT", StmtType::Checkpoint, ""},
        {"DELETE FROM t", StmtType::Delete, "t"},
    };
    for (const auto& c : cases) {
        auto st = MUST(Parse(c.text));
        EXPECT_EQ(st.Type, c.type) << c.text;
        // Keywords match in any case, but table names keep theirs, as "Items" shows.
        EXPECT_EQ(st.Table, c.table) << c.text;
    }
    EXPECT_TRUE(MUST(Parse("DROP TABLE IF t")).IfExists);
}

TEST(ColType, Names) {
    EXPECT_EQ(String(ColType::Bool), "BOOL");
    // 7 is no enumerator, so it reaches the fallback behind the switch.
    EXPECT_EQ(String(static_cast<ColType>(7)), "?");
    EXPECT_EQ(MUST(ParseColType("BOOLEAN")), ColType::Bool);
    EXPECT_EQ(ParseColType("DATE").error().Message(), "unknown type: DATE");
}

}  // namespace
}  // namespace zelko::db
