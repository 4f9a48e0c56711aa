/*
 * Keeps a table's rows and the hashes over its PRIMARY KEY columns in step. Each hash maps a key
 * made from a cell to the ascending positions of the rows that hold it. Append and Set change rows
 * and hashes together, while RebuildIndexes makes the hashes anew from Rows.
 */
#include "platform/db/table.h"

#include <algorithm>

namespace zelko::db {

const CellValue& CellAt(const Row& row, size_t col) {
    // Shared by calls for a short row, so that the returned reference stays valid without a cell
    // behind it.
    static const CellValue kNull;
    return col < row.size() ? row[col] : kNull;
}

std::string KeyIndex::Key(const CellValue& v) {
    // The first byte keeps NULL apart from texts: NULL gives "\0", while the empty text gives
    // "\1".
    std::string key(1, v.IsNull() ? '\0' : '\1');
    if (!v.IsNull()) v.AppendTo(key);
    return key;
}

void KeyIndex::Build(const std::vector<Row>& rows, size_t col) {
    pos_.clear();
    pos_.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) pos_[Key(CellAt(rows[i], col))].push_back(i);
}

void KeyIndex::Add(const CellValue& v, size_t pos) {
    std::vector<size_t>& at = pos_[Key(v)];
    // A new last row goes straight to the end; another position is inserted in order, as Remove
    // searches the list by halving.
    if (at.empty() || at.back() < pos)
        at.push_back(pos);
    else
        at.insert(std::lower_bound(at.begin(), at.end(), pos), pos);
}

void KeyIndex::Remove(const CellValue& v, size_t pos) {
    auto it = pos_.find(Key(v));
    if (it == pos_.end()) return;
    std::vector<size_t>& at = it->second;
    auto p = std::lower_bound(at.begin(), at.end(), pos);
    if (p != at.end() && *p == pos) at.erase(p);
    // A key without rows is dropped, so that operator== finds this index equal to a freshly built
    // one.
    if (at.empty()) pos_.erase(it);
}

std::span<const size_t> KeyIndex::Find(const CellValue& v) const {
    auto it = pos_.find(Key(v));
    if (it == pos_.end()) return {};
    // The span points into the index and must not be used after a change to this key's list.
    return it->second;
}

int Table::ColIndex(std::string_view name) const {
    for (size_t i = 0; i < Columns.size(); ++i)
        if (Columns[i].Name == name) return static_cast<int>(i);
    return -1;
}

const KeyIndex* Table::IndexOf(size_t col) const {
    for (const auto& [c, index] : Indexes)
        if (c == col) return &index;
    return nullptr;
}

void Table::RebuildIndexes() {
    Indexes.clear();
    for (size_t c = 0; c < Columns.size(); ++c) {
        if (!Columns[c].PrimaryKey) continue;
        Indexes.emplace_back(c, KeyIndex());
        Indexes.back().second.Build(Rows, c);
    }
}

void Table::Append(Row row) {
    size_t pos = Rows.size();
    for (auto& [c, index] : Indexes) index.Add(CellAt(row, c), pos);
    Rows.push_back(std::move(row));
}

void Table::Set(size_t pos, size_t col, CellValue v) {
    CellValue& cell = Rows[pos][col];
    for (auto& [c, index] : Indexes) {
        // A change from 1 to 1.0 keeps the key "\1" "1", so the index stays as it is and only the
        // cell is replaced.
        if (c != col || KeyIndex::Key(cell) == KeyIndex::Key(v)) continue;
        index.Remove(cell, pos);
        index.Add(v, pos);
    }
    cell = std::move(v);
}

}  // namespace zelko::db
