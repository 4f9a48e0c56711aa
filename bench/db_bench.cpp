// The SQL engine beside the sqlite3 program running the same statements with the same
// durability: every auto-commit change and every COMMIT is on disk before the next statement
// (our log in sync mode 0; sqlite3 in WAL journal mode with synchronous=FULL, one fsync per
// commit). sqlite3 runs as a process reading a script file, so its side also pays one
// process start per run; that cost is small beside the work measured.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/proc.h"
#include "platform/db/durable.h"

namespace {

using namespace zelko;

// A fresh directory per benchmark, removed at its end.
struct scratch {
    std::string dir;
    scratch() {
        char tmpl[] = "/var/tmp/zelko-db-bench-XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    ~scratch() { std::filesystem::remove_all(dir); }
    std::string path(const std::string& name) const { return dir + "/" + name; }
};

std::string insertText(int i) {
    return "INSERT INTO t VALUES (" + std::to_string(i) + ", 'row " + std::to_string(i) + "')";
}

// sqlite3 on `db`, reading `script`; false when it failed or printed something unexpected.
bool sqlite(const std::string& db, const std::string& script, const std::string& want = "") {
    auto out =
        base::RunCapture({"/usr/bin/sqlite3", db, ".read " + script}, {}, std::chrono::minutes(10));
    return out.ok() && (want.empty() ? out.value().find("Error") == std::string::npos
                                     : out.value().find(want) != std::string::npos);
}

void writeScript(const std::string& path, const std::string& head, int n, const std::string& tail) {
    std::ofstream f(path);
    f << "PRAGMA journal_mode=WAL;\nPRAGMA synchronous=FULL;\n" << head;
    for (int i = 0; i < n; ++i) f << insertText(i) << ";\n";
    f << tail;
}

std::unique_ptr<db::Engine> openEngine(const std::string& dir, db::WALSyncMode mode) {
    auto e = db::NewDurableEngine(dir, mode);
    return e.ok() ? std::move(e).release_value() : nullptr;
}

// 1. 10,000 INSERTs, each its own transaction.
void Insert_ours(benchmark::State& state, bool oneTxn) {
    for (auto _ : state) {
        state.PauseTiming();
        scratch s;
        auto e = openEngine(s.dir, db::WALSyncMode::Buffered);
        (void)e->Exec("CREATE TABLE t (id INT, v TEXT)");
        state.ResumeTiming();
        if (oneTxn) (void)e->Exec("BEGIN");
        for (int i = 0; i < 10000; ++i)
            if (!e->Exec(insertText(i)).ok()) return state.SkipWithError("insert failed");
        if (oneTxn && !e->Exec("COMMIT").ok()) return state.SkipWithError("commit failed");
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
void Insert_sqlite(benchmark::State& state, bool oneTxn) {
    scratch s;
    writeScript(s.path("insert.sql"),
                std::string("CREATE TABLE t (id INTEGER, v TEXT);\n") + (oneTxn ? "BEGIN;\n" : ""),
                10000, oneTxn ? "COMMIT;\n" : "");
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(s.path("t.db"));
        std::filesystem::remove(s.path("t.db-wal"));
        std::filesystem::remove(s.path("t.db-shm"));
        state.ResumeTiming();
        if (!sqlite(s.path("t.db"), s.path("insert.sql")))
            return state.SkipWithError("sqlite3 failed");
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK_CAPTURE(Insert_ours, autocommit, false)
    ->Name("InsertAutoCommit/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5);
BENCHMARK_CAPTURE(Insert_sqlite, autocommit, false)
    ->Name("InsertAutoCommit/linux")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5);
BENCHMARK_CAPTURE(Insert_ours, txn, true)
    ->Name("InsertOneTxn/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5);
BENCHMARK_CAPTURE(Insert_sqlite, txn, true)
    ->Name("InsertOneTxn/linux")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5);

// 2. Queries over tables filled beforehand.
const char kSelect[] = "SELECT id, v FROM t WHERE id % 100 = 7";
// The dialect drops a column's table qualifier, so b's join column has a name of its own:
// "a.k = b.k" would name a's k twice and match every pair.
const char kJoin[] = "SELECT COUNT(*) FROM a JOIN b ON a.k = b.j";

void fillSelect(db::Engine& e, std::string& script) {
    (void)e.Exec("CREATE TABLE t (id INT, v TEXT)");
    (void)e.Exec("BEGIN");
    for (int i = 0; i < 100000; ++i) (void)e.Exec(insertText(i));
    (void)e.Exec("COMMIT");
    script = "CREATE TABLE t (id INTEGER, v TEXT);\nBEGIN;\n";
    for (int i = 0; i < 100000; ++i) script += insertText(i) + ";\n";
    script += "COMMIT;\n";
}
void fillJoin(db::Engine& e, std::string& script) {
    script =
        "CREATE TABLE a (id INTEGER, k INTEGER);\nCREATE TABLE b (id INTEGER, j "
        "INTEGER);\nBEGIN;\n";
    (void)e.Exec("CREATE TABLE a (id INT, k INT)");
    (void)e.Exec("CREATE TABLE b (id INT, j INT)");
    (void)e.Exec("BEGIN");
    for (int i = 0; i < 1000; ++i)
        for (const char* t : {"a", "b"}) {
            std::string ins = std::string("INSERT INTO ") + t + " VALUES (" + std::to_string(i) +
                              ", " + std::to_string(i % 100) + ")";
            (void)e.Exec(ins);
            script += ins + ";\n";
        }
    (void)e.Exec("COMMIT");
    script += "COMMIT;\n";
}

void Query_ours(benchmark::State& state, const char* query, void (*fill)(db::Engine&, std::string&),
                size_t wantRows, int64_t items) {
    scratch s;
    auto e = openEngine(s.dir, db::WALSyncMode::Buffered);
    std::string unused;
    fill(*e, unused);
    for (auto _ : state) {
        auto r = e->Exec(query);
        if (!r.ok() || r.value().Rows.size() != wantRows)
            return state.SkipWithError("query failed");
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * items);
}
void Query_sqlite(benchmark::State& state, const char* query,
                  void (*fill)(db::Engine&, std::string&), const char* want, int64_t items) {
    scratch s;
    db::Engine mem;
    std::string script;
    fill(mem, script);
    {
        std::ofstream(s.path("fill.sql")) << "PRAGMA journal_mode=WAL;\n" << script;
        std::ofstream(s.path("query.sql")) << query << ";\n";
    }
    if (!sqlite(s.path("q.db"), s.path("fill.sql")))
        return state.SkipWithError("sqlite3 fill failed");
    for (auto _ : state)
        if (!sqlite(s.path("q.db"), s.path("query.sql"), want))
            return state.SkipWithError("sqlite3 failed");
    state.SetItemsProcessed(state.iterations() * items);
}
BENCHMARK_CAPTURE(Query_ours, select, kSelect, fillSelect, 1000, 100000)
    ->Name("SelectWhere100k/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5);
BENCHMARK_CAPTURE(Query_sqlite, select, kSelect, fillSelect, "99907|row 99907", 100000)
    ->Name("SelectWhere100k/linux")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5);
BENCHMARK_CAPTURE(Query_ours, join, kJoin, fillJoin, 1, 1000000)
    ->Name("Join1000x1000/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5);
BENCHMARK_CAPTURE(Query_sqlite, join, kJoin, fillJoin, "10000", 1000000)
    ->Name("Join1000x1000/linux")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5);

// 3. Opening a database whose log holds 100,000 INSERT records and no checkpoint. sqlite3
// opens a WAL of the same inserts, one commit per insert, never checkpointed.
void Recover_ours(benchmark::State& state) {
    scratch s;
    {
        auto e = openEngine(s.dir, db::WALSyncMode::NoSync);
        (void)e->Exec("CREATE TABLE t (id INT, v TEXT)");
        for (int i = 1; i < 100000; ++i) (void)e->Exec(insertText(i));
        (void)e->wal->Sync();
    }
    for (auto _ : state) {
        auto e = openEngine(s.dir, db::WALSyncMode::Buffered);
        if (!e) return state.SkipWithError("recovery failed");
        auto r = e->Exec("SELECT COUNT(*) FROM t");
        if (!r.ok() || r.value().Rows.at(0).at(0).String() != "99999")
            return state.SkipWithError("recovery lost rows");
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
void Recover_sqlite(benchmark::State& state) {
    scratch s;
    writeScript(s.path("fill.sql"),
                "PRAGMA synchronous=OFF;\nPRAGMA wal_autocheckpoint=0;\nCREATE TABLE t (id "
                "INTEGER, v TEXT);\n",
                99999, "");
    { std::ofstream(s.path("count.sql")) << "SELECT COUNT(*) FROM t;\n"; }
    // The writer's close would checkpoint the log: keep a copy of it taken while it is open.
    std::filesystem::create_directory(s.path("keep"));
    std::ofstream(s.path("fill.sql"), std::ios::app)
        << ".shell cp " << s.path("f.db") << " " << s.path("f.db-wal") << " " << s.path("keep/")
        << "\n";
    if (!sqlite(s.path("f.db"), s.path("fill.sql")))
        return state.SkipWithError("sqlite3 fill failed");
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(s.path("r.db-shm"));
        std::filesystem::copy_file(s.path("keep/f.db"), s.path("r.db"),
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(s.path("keep/f.db-wal"), s.path("r.db-wal"),
                                   std::filesystem::copy_options::overwrite_existing);
        state.ResumeTiming();
        if (!sqlite(s.path("r.db"), s.path("count.sql"), "99999"))
            return state.SkipWithError("sqlite3 failed");
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(Recover_ours)
    ->Name("Recover100k/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5);
BENCHMARK(Recover_sqlite)
    ->Name("Recover100k/linux")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
