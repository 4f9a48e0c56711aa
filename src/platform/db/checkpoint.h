#pragma once

// The checkpoint "db.ckpt": the whole database as one JSON object with the log position it
// covers, and recovery, which loads it and replays the committed log records after it.
//
// Cells keep their exact values: integers in full 64 bits, and floats that JSON cannot
// carry (NaN, infinities) as {"float":"NaN"}, {"float":"+Inf"} or {"float":"-Inf"}. A
// column keeps its default as the member "default".

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "platform/db/engine.h"

namespace zelko::db {

// Writes the engine's tables with `lsn` durably: a temporary file beside "db.ckpt" is
// written, synced and renamed over it, and the directory is synced. A failure leaves any
// earlier checkpoint in place.
base::Result<void> WriteCheckpoint(std::string_view dir, Engine& engine, uint64_t lsn);

// Replaces the engine's tables by the checkpoint's and returns its LSN; without a checkpoint
// the tables stay as they are and the LSN is 0.
base::Result<uint64_t> LoadCheckpoint(std::string_view dir, Engine& engine);

// A decoded cell as the engine stores it in column `pos` of `cols`.
CellValue normalizeValue(const base::json::Value& v, const std::vector<Column>& cols, size_t pos);

// Rebuilds the engine's tables from "db.ckpt" and "db.wal" and returns how many records
// were replayed. The engine has no log yet. A record whose statement fails is passed over:
// it changed nothing when it first ran.
base::Result<int64_t> Recover(std::string_view dir, Engine& engine);

// A cell's JSON form, as the service's replies carry it: null, an integer, a number in its
// shortest form, a string or a boolean. A non-finite float fails the writer.
void EncodeJSON(base::json::Writer& w, const CellValue& v);
// Reads that form back: a number without fraction or exponent that fits 64 bits is an
// integer, any other number a float.
base::Result<void> DecodeJSON(const base::json::Value& v, CellValue& out);

}  // namespace zelko::db
