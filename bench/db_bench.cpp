// The SQL engine beside sqlite3 doing the same work with the same durability.
//
// Two kinds of comparison. The first ones (1-3) run the sqlite3 program on a script file, so
// its side also pays one process start per run. The in-process ones (4-9) call libsqlite3
// from this process, each statement given as text to sqlite3_exec just as ours is given to
// Engine::Exec, on a file in /var/tmp. Every change that commits is on disk before the next
// statement on both sides: our log in sync mode Buffered (COMMIT and each auto-commit change
// fsynced); sqlite3 in WAL journal mode with synchronous=FULL (one fsync of the WAL per
// commit). sqlite3's keyed tables have an index of their own on the key column
// (CREATE INDEX), ours a PRIMARY KEY column. scripts/bench.sh runs the program again and
// again, so the two sides of a pair ("/ours", then "/linux") alternate run by run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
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
        auto s = std::make_unique<scratch>();
        auto e = openEngine(s->dir, db::WALSyncMode::Buffered);
        (void)e->Exec("CREATE TABLE t (id INT, v TEXT)");
        state.ResumeTiming();
        if (oneTxn) (void)e->Exec("BEGIN");
        for (int i = 0; i < 10000; ++i)
            if (!e->Exec(insertText(i)).ok()) return state.SkipWithError("insert failed");
        if (oneTxn && !e->Exec("COMMIT").ok()) return state.SkipWithError("commit failed");
        // Closing the engine and removing its folder are outside the timing, as the other
        // side's are: every change was synced when it committed.
        state.PauseTiming();
        e.reset();
        s.reset();
        state.ResumeTiming();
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
// r.db and its WAL afresh from the copies kept in keep/, without the writer's shared memory.
void freshCopy(const scratch& s) {
    std::filesystem::remove(s.path("r.db-shm"));
    std::filesystem::copy_file(s.path("keep/f.db"), s.path("r.db"),
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(s.path("keep/f.db-wal"), s.path("r.db-wal"),
                               std::filesystem::copy_options::overwrite_existing);
}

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
        freshCopy(s);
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

// 4.-9. In process. sqlite3 through its library, on a file of its own.
struct lite {
    sqlite3* db = nullptr;
    explicit lite(const std::string& path, bool noCheckpointOnClose = false) {
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return;
        if (noCheckpointOnClose)
            sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    }
    ~lite() { sqlite3_close(db); }
    lite(const lite&) = delete;
    lite& operator=(const lite&) = delete;

    // Runs `sql`, counting the rows it returns; false on any error.
    bool exec(const std::string& sql, size_t* rows = nullptr) {
        auto count = [](void* n, int, char**, char**) {
            if (n) ++*static_cast<size_t*>(n);
            return 0;
        };
        if (rows) *rows = 0;
        return sqlite3_exec(db, sql.c_str(), count, rows, nullptr) == SQLITE_OK;
    }
};

// Registers "<name>/ours", then "<name>/linux", timed by the wall clock in milliseconds:
// scripts/bench.sh runs the program again and again, so the two sides alternate run by run.
// `iterations` fixes the number of iterations where a run changes what the next one finds.
using benchFn = std::function<void(benchmark::State&)>;
bool registerPair(const std::string& name, const benchFn& ours, const benchFn& reference,
                  int iterations = 0) {
    for (const auto& [side, fn] : {std::pair{"/ours", ours}, std::pair{"/linux", reference}}) {
        auto* b = benchmark::RegisterBenchmark((name + side).c_str(), fn)
                      ->Unit(benchmark::kMillisecond)
                      ->UseRealTime();
        if (iterations > 0) b->Iterations(iterations);
    }
    return true;
}

bool ok(const base::Result<db::QueryResult>& r, size_t rows) {
    return r.ok() && r.value().Rows.size() == rows;
}

// `n` rows (i, 'row i') in statements of 1,000 rows, one transaction, on both sides; ours
// keyed on id through PRIMARY KEY, sqlite3's through an index.
std::vector<std::string> fillStatements(int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; i += 1000) {
        std::string ins = "INSERT INTO t VALUES ";
        for (int j = i; j < n && j < i + 1000; ++j)
            ins += (j > i ? ", (" : "(") + std::to_string(j) + ", 'row " + std::to_string(j) + "')";
        out.push_back(std::move(ins));
    }
    return out;
}
bool fillOurs(db::Engine& e, int n) {
    bool good = e.Exec("CREATE TABLE t (id INT PRIMARY KEY, v TEXT)").ok() && e.Exec("BEGIN").ok();
    for (const std::string& ins : fillStatements(n)) good = good && e.Exec(ins).ok();
    return good && e.Exec("COMMIT").ok();
}
bool fillLite(lite& l, int n) {
    bool good = l.exec("PRAGMA journal_mode=WAL") && l.exec("PRAGMA synchronous=FULL") &&
                l.exec("CREATE TABLE t (id INTEGER, v TEXT)") &&
                l.exec("CREATE INDEX t_id ON t (id)") && l.exec("BEGIN");
    for (const std::string& ins : fillStatements(n)) good = good && l.exec(ins);
    return good && l.exec("COMMIT");
}

std::string lookupText(int i, int rows) {
    return "SELECT id, v FROM t WHERE id = " + std::to_string((i * 7919) % rows);
}

// 4. 1,000 point lookups by id; the time of one lookup at other table sizes.
void Lookup_ours(benchmark::State& state, int rows) {
    scratch s;
    auto e = openEngine(s.dir, db::WALSyncMode::Buffered);
    if (!fillOurs(*e, rows)) return state.SkipWithError("fill failed");
    for (auto _ : state)
        for (int i = 0; i < 1000; ++i)
            if (!ok(e->Exec(lookupText(i, rows)), 1)) return state.SkipWithError("lookup failed");
    state.SetItemsProcessed(state.iterations() * 1000);
}
void Lookup_sqlite(benchmark::State& state, int rows) {
    scratch s;
    lite l(s.path("t.db"));
    if (!fillLite(l, rows)) return state.SkipWithError("fill failed");
    for (auto _ : state)
        for (int i = 0; i < 1000; ++i) {
            size_t n = 0;
            if (!l.exec(lookupText(i, rows), &n) || n != 1)
                return state.SkipWithError("lookup failed");
        }
    state.SetItemsProcessed(state.iterations() * 1000);
}

// 5. 100 auto-commit UPDATEs by id on 100,000 rows, each synced. The new values alternate
// iteration by iteration ('u<i>', then 'v<i>'): sqlite3 writes nothing for a row that does
// not change.
std::string updateText(int64_t iteration, int i) {
    std::string value = (iteration % 2 ? "v" : "u") + std::to_string(i);
    return "UPDATE t SET v = '" + value + "' WHERE id = " + std::to_string((i * 7919) % 100000);
}
// 100 changes per iteration on a filled table; `change` makes the i-th change of an
// iteration and says whether it did what it should.
void hundredChanges(benchmark::State& state, const std::function<bool(int64_t, int)>& change) {
    int64_t iteration = 0;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i)
            if (!change(iteration, i)) return state.SkipWithError("change failed");
        ++iteration;
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
void Update_ours(benchmark::State& state) {
    scratch s;
    auto e = openEngine(s.dir, db::WALSyncMode::Buffered);
    if (!fillOurs(*e, 100000)) return state.SkipWithError("fill failed");
    hundredChanges(state, [&](int64_t iteration, int i) {
        auto r = e->Exec(updateText(iteration, i));
        return r.ok() && r.value().Affected == 1;
    });
}
void Update_sqlite(benchmark::State& state) {
    scratch s;
    lite l(s.path("t.db"));
    if (!fillLite(l, 100000)) return state.SkipWithError("fill failed");
    hundredChanges(state, [&](int64_t iteration, int i) {
        return l.exec(updateText(iteration, i)) && sqlite3_changes(l.db) == 1;
    });
}

// 6. 100 small transactions (BEGIN, one INSERT, COMMIT) on a table of 100,000 rows.
std::string smallTxnInsert(int64_t iteration, int i) {
    int64_t id = 100000 + iteration * 100 + i;
    return "INSERT INTO t VALUES (" + std::to_string(id) + ", 'txn " + std::to_string(id) + "')";
}
void SmallTxn_ours(benchmark::State& state) {
    scratch s;
    auto e = openEngine(s.dir, db::WALSyncMode::Buffered);
    if (!fillOurs(*e, 100000)) return state.SkipWithError("fill failed");
    hundredChanges(state, [&](int64_t iteration, int i) {
        return e->Exec("BEGIN").ok() && e->Exec(smallTxnInsert(iteration, i)).ok() &&
               e->Exec("COMMIT").ok();
    });
}
void SmallTxn_sqlite(benchmark::State& state) {
    scratch s;
    lite l(s.path("t.db"));
    if (!fillLite(l, 100000)) return state.SkipWithError("fill failed");
    hundredChanges(state, [&](int64_t iteration, int i) {
        return l.exec("BEGIN") && l.exec(smallTxnInsert(iteration, i)) && l.exec("COMMIT");
    });
}

// 7. Queries over 100,000 rows (and the 1,000 x 1,000 join) in process: ORDER BY ... LIMIT
// 10 on a column without index, the WHERE scan, the join.
const char kOrderLimit[] = "SELECT id, v FROM t ORDER BY v DESC LIMIT 10";

void InQuery_sqlite(benchmark::State& state, const char* query,
                    void (*fill)(db::Engine&, std::string&), size_t wantRows, int64_t items) {
    scratch s;
    db::Engine mem;
    std::string script;
    fill(mem, script);
    lite l(s.path("q.db"));
    if (!l.exec("PRAGMA journal_mode=WAL") || !l.exec("PRAGMA synchronous=FULL") || !l.exec(script))
        return state.SkipWithError("sqlite3 fill failed");
    for (auto _ : state) {
        size_t n = 0;
        if (!l.exec(query, &n) || n != wantRows) return state.SkipWithError("sqlite3 failed");
    }
    state.SetItemsProcessed(state.iterations() * items);
}

// 8. 10,000 INSERTs in one transaction into a fresh table, in process.
void InInsert_sqlite(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto s = std::make_unique<scratch>();
        auto l = std::make_unique<lite>(s->path("t.db"));
        if (!l->exec("PRAGMA journal_mode=WAL") || !l->exec("PRAGMA synchronous=FULL") ||
            !l->exec("CREATE TABLE t (id INTEGER, v TEXT)"))
            return state.SkipWithError("sqlite3 open failed");
        state.ResumeTiming();
        if (!l->exec("BEGIN")) return state.SkipWithError("begin failed");
        for (int i = 0; i < 10000; ++i)
            if (!l->exec(insertText(i))) return state.SkipWithError("insert failed");
        if (!l->exec("COMMIT")) return state.SkipWithError("commit failed");
        state.PauseTiming();
        l.reset();
        s.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}

// 9. Opening a database whose log holds 100,000 records, in process. sqlite3's writer keeps
// its WAL unmerged (autocheckpoint off, no checkpoint on close), and so does each opening
// timed, so both sides read the whole log every time; neither syncs its writes here.
void InRecover_sqlite(benchmark::State& state) {
    scratch s;
    {
        lite l(s.path("f.db"), true);
        bool good = l.exec("PRAGMA journal_mode=WAL") && l.exec("PRAGMA synchronous=OFF") &&
                    l.exec("PRAGMA wal_autocheckpoint=0") &&
                    l.exec("CREATE TABLE t (id INTEGER, v TEXT)");
        for (int i = 1; i < 100000 && good; ++i) good = l.exec(insertText(i));
        if (!good) return state.SkipWithError("sqlite3 fill failed");
    }
    std::filesystem::create_directory(s.path("keep"));
    for (const char* f : {"f.db", "f.db-wal"})
        std::filesystem::copy_file(s.path(f), s.path(std::string("keep/") + f));
    for (auto _ : state) {
        state.PauseTiming();
        freshCopy(s);
        state.ResumeTiming();
        lite l(s.path("r.db"), true);
        std::string count;
        auto one = [](void* out, int, char** v, char**) {
            *static_cast<std::string*>(out) = v[0] ? v[0] : "";
            return 0;
        };
        if (sqlite3_exec(l.db, "SELECT COUNT(*) FROM t", one, &count, nullptr) != SQLITE_OK ||
            count != "99999")
            return state.SkipWithError("sqlite3 lost rows");
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}

// The memory a self-join of 1,600 one-column rows takes (2,560,000 pairs, past the result
// bound), with the bound and without it; peak RSS is read from outside, one program run per
// case (--benchmark_filter=SelfJoin1600/bounded/).
void SelfJoin(benchmark::State& state, bool bounded) {
    db::Engine e;
    (void)e.Exec("CREATE TABLE t (id INT)");
    for (int i = 0; i < 1600; i += 100) {
        std::string ins = "INSERT INTO t VALUES ";
        for (int j = i; j < i + 100; ++j) ins += (j > i ? ", (" : "(") + std::to_string(j) + ")";
        (void)e.Exec(ins);
    }
    db::internal::SetMaxResultBytes(bounded ? 0 : SIZE_MAX);
    for (auto _ : state) {
        auto r = e.Exec("SELECT * FROM t JOIN t");
        if (r.ok() == bounded) return state.SkipWithError("unexpected result");
        benchmark::DoNotOptimize(r);
    }
    db::internal::SetMaxResultBytes(0);
}

const bool kInProcess = [] {
    // A lambda captures the size by copy: clang 14 cannot capture a structured binding.
    for (const auto& lookup :
         {std::pair{"PointLookup1000", 100000}, std::pair{"PointLookup1000at10k", 10000},
          std::pair{"PointLookup1000at1M", 1000000}}) {
        int rows = lookup.second;
        registerPair(
            lookup.first, [rows](benchmark::State& s) { Lookup_ours(s, rows); },
            [rows](benchmark::State& s) { Lookup_sqlite(s, rows); });
    }
    registerPair("UpdateById100", Update_ours, Update_sqlite, 4);
    registerPair("SmallTxn100on100k", SmallTxn_ours, SmallTxn_sqlite, 4);
    struct query {
        const char* name;
        const char* text;
        void (*fill)(db::Engine&, std::string&);
        size_t rows;
        int64_t items;
    };
    for (const query& q : {query{"InProcessOrderByLimit10", kOrderLimit, fillSelect, 10, 100000},
                           query{"InProcessSelectWhere100k", kSelect, fillSelect, 1000, 100000},
                           query{"InProcessJoin1000x1000", kJoin, fillJoin, 1, 1000000}})
        registerPair(
            q.name, [q](benchmark::State& s) { Query_ours(s, q.text, q.fill, q.rows, q.items); },
            [q](benchmark::State& s) { InQuery_sqlite(s, q.text, q.fill, q.rows, q.items); });
    registerPair(
        "InProcessInsertOneTxn", [](benchmark::State& s) { Insert_ours(s, true); },
        InInsert_sqlite);
    registerPair("InProcessRecover100k", Recover_ours, InRecover_sqlite);
    for (bool bounded : {true, false})
        benchmark::RegisterBenchmark(bounded ? "SelfJoin1600/bounded" : "SelfJoin1600/unbounded",
                                     [bounded](benchmark::State& s) { SelfJoin(s, bounded); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
