#pragma once

// A table of the database: its columns, its rows, and the hash the engine keeps of each
// PRIMARY KEY column, so that "col = value" finds its rows without reading the others. The
// dialect has no statement for an index: a PRIMARY KEY column always has one, and nothing
// else does.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/db/statement.h"

namespace zelko::db {

// One row: a cell per column of its table, in column order. A row read from a checkpoint
// may hold fewer cells; a missing cell reads as NULL.
using Row = std::vector<CellValue>;

// The rows of one column by value, under the dialect's "=": for each key, the positions of
// the rows whose cell has it, ascending.
class KeyIndex {
  public:
    // The key under which "=" finds a value equal: both NULL, or neither NULL with the same
    // printed form (so 1 = 1.0 = '1').
    static std::string Key(const CellValue& v);

    // Indexes column `col` of every row afresh.
    void Build(const std::vector<Row>& rows, size_t col);
    void Add(const CellValue& v, size_t pos);
    void Remove(const CellValue& v, size_t pos);
    // The positions of the rows whose cell equals `v`, ascending; empty when there are none.
    std::span<const size_t> Find(const CellValue& v) const;

    bool operator==(const KeyIndex& o) const { return pos_ == o.pos_; }

  private:
    std::unordered_map<std::string, std::vector<size_t>> pos_;
};

struct Table {
    std::string Name;
    std::vector<Column> Columns;
    std::vector<Row> Rows;
    int64_t AutoSeq = 0;  // the last number handed out; never decreases
    // An index per PRIMARY KEY column, by column position. The executor keeps them with
    // every change it makes; code that changes Rows otherwise calls RebuildIndexes after.
    std::vector<std::pair<size_t, KeyIndex>> Indexes;

    // The first column named exactly `name` (case included), or -1.
    int ColIndex(std::string_view name) const;
    // The index of column `col`, or null when it has none.
    const KeyIndex* IndexOf(size_t col) const;
    // Drops the indexes and builds one for each PRIMARY KEY column from the rows.
    void RebuildIndexes();
    // Appends `row` and indexes it.
    void Append(Row row);
    // Sets cell `col` of row `pos` (a cell the row has) and moves the row in that column's
    // index when its key changes.
    void Set(size_t pos, size_t col, CellValue v);
};

// Cell `col` of `row`, or NULL for a short row.
const CellValue& CellAt(const Row& row, size_t col);

}  // namespace zelko::db
