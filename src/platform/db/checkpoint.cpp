#include "platform/db/checkpoint.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <set>
#include <string>

#include "base/file.h"
#include "base/fmt.h"
#include "platform/db/parser.h"
#include "platform/db/wal.h"

namespace zelko::db {

using base::Result;
namespace json = base::json;

namespace {

std::string join(std::string_view dir, std::string_view name) {
    std::string p(dir);
    p += '/';
    p += name;
    return p;
}

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// A stored cell: its JSON form, with the non-finite floats JSON has no number for.
void storeCell(json::Writer& w, const CellValue& v) {
    if (v.kind() == CellValue::Kind::Float && !std::isfinite(v.AsFloat())) {
        double f = v.AsFloat();
        w.BeginObject();
        w.Key("float");
        w.String(std::isnan(f) ? "NaN" : f > 0 ? "+Inf" : "-Inf");
        w.EndObject();
        return;
    }
    EncodeJSON(w, v);
}

// A number as decoded when its column does not say otherwise: a float.
CellValue plainNumber(const json::Value& v) {
    auto d = v.AsDouble();
    return CellValue::Float(d.ok() ? d.value() : 0);
}

CellValue decodeCell(const json::Value& v) {
    switch (v.kind()) {
        case json::Kind::Null:
            return CellValue();
        case json::Kind::Bool:
            return CellValue::Bool(v.AsBool());
        case json::Kind::Number:
            return plainNumber(v);
        case json::Kind::String:
            return CellValue::Text(v.Text());
        case json::Kind::Object: {
            const json::Value* f = v.Find("float");
            if (f == nullptr || !f->IsString()) return CellValue();
            if (f->Text() == "NaN") return CellValue::Float(std::nan(""));
            if (f->Text() == "+Inf") return CellValue::Float(INFINITY);
            if (f->Text() == "-Inf") return CellValue::Float(-INFINITY);
            return CellValue();
        }
        case json::Kind::Array:
            return CellValue();
    }
    return CellValue();
}

Result<TableMap> decodeTables(const json::Value& doc) {
    TableMap out;
    const json::Value* tables = doc.Find("tables");
    if (tables == nullptr || tables->IsNull()) return out;
    if (!tables->IsObject()) return base::Errorf("tables is not an object");
    for (const auto& m : tables->Members()) {
        Table t;
        t.Name = m.key;
        const json::Value& tv = m.value;
        if (const json::Value* cols = tv.Find("columns"))
            for (const auto& c : cols->Items()) {
                Column col;
                if (const json::Value* n = c.Find("name")) col.Name = n->Text();
                if (const json::Value* ty = c.Find("type")) {
                    auto k = ty->AsInt64();
                    if (!k.ok()) return k.error();
                    col.Type = static_cast<ColType>(k.value());
                }
                if (const json::Value* b = c.Find("pk")) col.PrimaryKey = b->AsBool();
                if (const json::Value* b = c.Find("not_null")) col.NotNull = b->AsBool();
                if (const json::Value* b = c.Find("auto_inc")) col.AutoInc = b->AsBool();
                t.Columns.push_back(std::move(col));
            }
        // A default keeps the kind it was declared with, whatever its column's type.
        if (const json::Value* cols = tv.Find("columns"))
            for (size_t i = 0; i < cols->Items().size(); ++i)
                if (const json::Value* d = cols->Items()[i].Find("default"))
                    t.Columns[i].Default = decodeCell(*d);
        if (const json::Value* rows = tv.Find("rows"))
            for (const auto& r : rows->Items()) {
                Row row;
                for (size_t i = 0; i < r.Items().size(); ++i)
                    row.push_back(normalizeValue(r.Items()[i], t.Columns, i));
                t.Rows.push_back(std::move(row));
            }
        t.RebuildIndexes();
        if (const json::Value* seq = tv.Find("auto_seq")) {
            auto k = seq->AsInt64();
            if (!k.ok()) return k.error();
            t.AutoSeq = k.value();
        }
        std::string name = t.Name;
        out.emplace(std::move(name), std::move(t));
    }
    return out;
}

}  // namespace

base::Result<void> DecodeJSON(const json::Value& v, CellValue& out) {
    switch (v.kind()) {
        case json::Kind::Bool:
            out = CellValue::Bool(v.AsBool());
            return {};
        case json::Kind::String:
            out = CellValue::Text(v.Text());
            return {};
        case json::Kind::Number:
            if (v.Text().find_first_of(".eE") == std::string::npos)
                if (auto i = v.AsInt64(); i.ok()) {
                    out = CellValue::Int(i.value());
                    return {};
                }
            out = plainNumber(v);
            return {};
        default:
            return base::Errorf("json: cannot unmarshal %s into a cell",
                                v.IsArray() ? "array" : "object");
    }
}

void EncodeJSON(json::Writer& w, const CellValue& v) {
    switch (v.kind()) {
        case CellValue::Kind::Null:
            w.Null();
            break;
        case CellValue::Kind::Int:
            w.Int(v.AsInt());
            break;
        case CellValue::Kind::Float:
            w.Double(v.AsFloat());
            break;
        case CellValue::Kind::Text:
            w.String(v.AsText());
            break;
        case CellValue::Kind::Bool:
            w.Bool(v.AsBool());
            break;
    }
}

CellValue normalizeValue(const json::Value& v, const std::vector<Column>& cols, size_t pos) {
    if (pos >= cols.size() || !v.IsNumber()) return decodeCell(v);
    switch (cols[pos].Type) {
        case ColType::Int: {
            // An integer's digits are read exactly, beyond 2^53 too; a fraction is truncated.
            auto i = v.AsInt64();
            if (i.ok()) return CellValue::Int(i.value());
            auto d = v.AsDouble();
            return CellValue::Int(truncToInt(d.ok() ? d.value() : 0));
        }
        default:
            return plainNumber(v);
    }
}

Result<void> WriteCheckpoint(std::string_view dir, Engine& engine, uint64_t lsn) {
    json::Writer w;
    {
        // Encoding while reading keeps one copy of the data: the text itself.
        base::ReaderLock l(engine.mu);
        w.BeginObject();
        w.Key("lsn");
        w.Uint(lsn);
        w.Key("tables");
        w.BeginObject();
        for (const auto& [name, t] : engine.tables) {
            w.Key(name);
            w.BeginObject();
            w.Key("columns");
            w.BeginArray();
            for (const Column& c : t.Columns) {
                w.BeginObject();
                w.Key("name");
                w.String(c.Name);
                w.Key("type");
                w.Int(static_cast<int>(c.Type));
                if (c.PrimaryKey) w.Key("pk"), w.Bool(true);
                if (c.NotNull) w.Key("not_null"), w.Bool(true);
                if (c.AutoInc) w.Key("auto_inc"), w.Bool(true);
                if (!c.Default.IsNull()) w.Key("default"), storeCell(w, c.Default);
                w.EndObject();
            }
            w.EndArray();
            w.Key("rows");
            if (t.Rows.empty()) {
                w.Null();
            } else {
                w.BeginArray();
                for (const Row& r : t.Rows) {
                    w.BeginArray();
                    for (const CellValue& c : r) storeCell(w, c);
                    w.EndArray();
                }
                w.EndArray();
            }
            w.Key("auto_seq");
            w.Int(t.AutoSeq);
            w.EndObject();
        }
        w.EndObject();
        w.EndObject();
    }
    auto text = std::move(w).Finish();
    if (!text.ok()) return base::Errorf("wal: marshal checkpoint: %w", text.error());
    std::string path = join(dir, "db.ckpt");
    auto file = base::DurableFile::Create(path, base::TempName{"db.ckpt.", ".tmp"});
    if (!file.ok()) return base::Errorf("wal: write checkpoint: %w", file.error());
    if (auto r = file.value().Write(text.value()); !r.ok())
        return base::Errorf("wal: write checkpoint: %w", r.error());
    // Syncs the file, renames it over the old one and syncs the directory: only then may
    // the log be emptied.
    if (auto r = file.value().Commit(0644); !r.ok())
        return base::Errorf("wal: rename checkpoint: %w", r.error());
    return {};
}

Result<uint64_t> LoadCheckpoint(std::string_view dir, Engine& engine) {
    std::string path = join(dir, "db.ckpt");
    if (!exists(path)) return uint64_t{0};
    auto text = base::ReadFile(path, size_t{1} << 40);
    if (!text.ok()) return base::Errorf("wal: read checkpoint: %w", text.error());
    auto doc = json::Parse(text.value());
    if (!doc.ok()) return base::Errorf("wal: unmarshal checkpoint: %w", doc.error());
    if (!doc.value().IsObject())
        return base::Errorf("wal: unmarshal checkpoint: %w",
                            base::Error::New("checkpoint is not an object"));
    uint64_t lsn = 0;
    if (const json::Value* l = doc.value().Find("lsn"); l != nullptr && !l->IsNull()) {
        auto n = l->AsUint64();
        if (!n.ok()) return base::Errorf("wal: unmarshal checkpoint: %w", n.error());
        lsn = n.value();
    }
    auto tables = decodeTables(doc.value());
    if (!tables.ok()) return base::Errorf("wal: unmarshal checkpoint: %w", tables.error());
    base::WriterLock l(engine.mu);
    engine.tables = std::move(tables).release_value();
    return lsn;
}

Result<int64_t> Recover(std::string_view dir, Engine& engine) {
    auto ckpt = LoadCheckpoint(dir, engine);
    if (!ckpt.ok()) return base::Errorf("wal: load checkpoint: %w", ckpt.error());
    if (!exists(join(dir, "db.wal"))) return int64_t{0};
    auto wal = TRY(WAL::Open(dir, WALSyncMode::NoSync));
    std::optional<base::Error> err;
    std::vector<WALRecord> records = wal->ReadAll(err);
    (void)wal->Close();
    if (err && records.empty()) return *err;
    std::set<uint32_t> committed;
    for (const WALRecord& r : records)
        if (r.Type == WALRecordType::Commit) committed.insert(r.TxnID);
    int64_t replayed = 0;
    for (const WALRecord& r : records) {
        if (r.LSN <= ckpt.value()) continue;
        if (r.TxnID != 0 && !committed.count(r.TxnID)) continue;
        auto t = static_cast<uint8_t>(r.Type);
        if (t < 1 || t > 5) continue;
        // A statement is checked before it is logged, so a record fails here only if it
        // came from a log that kept failing statements; it changed nothing then either.
        if (engine.Exec(r.SQL).ok()) ++replayed;
    }
    return replayed;
}

}  // namespace zelko::db
