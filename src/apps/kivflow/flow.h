#pragma once

// Flow pipelines: a one-line program that moves text records from a source through filters
// and field settings into a sink, one task per stage with bounded channels between them. The
// caller supplies the sources and sinks through registries keyed by scheme.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/sync.h"

namespace zelko::kivflow {

// One record: the line as the source made it (no stage changes it) and its named fields.
struct Record {
    std::string Raw;
    std::optional<std::map<std::string, std::string>> Fields;  // absent until a stage or the
                                                               // source makes them
    bool operator==(const Record&) const = default;
};

enum class StageKind : int { Ingest = 0, Filter = 1, Map = 2, Ship = 3 };

// One compiled stage. Ingest and ship use Arg; a filter Field, Op and Value; a map Field and
// Value.
struct Stage {
    StageKind Kind = StageKind::Ingest;
    std::string Arg;
    std::string Field;
    std::string Op;
    std::string Value;

    // For a filter stage: whether `record` passes. "has" tests only that the field exists;
    // any other operator is false on a missing field; two numbers compare as numbers, other
    // values as bytes (only "==" and "!=" can then be true).
    bool keep(const Record& record) const;
    bool operator==(const Stage&) const = default;
};

// A compiled pipeline: the ingest stage first, the ship stage last.
struct Plan {
    std::vector<Stage> Stages;
    std::string Source;  // the ingest argument
    std::string Sink;    // the ship argument
};

// Where records come from. Next runs only on the run's source task.
class Source {
  public:
    virtual ~Source() = default;
    // The next record; none when the stream has ended. `stop` is cancelled when the run ends
    // early or its context is done: a source that waits should wait on it and may then end
    // the stream.
    virtual base::Result<std::optional<Record>> Next(const base::CancelToken& stop) = 0;
};

// Where records go. Write runs only on the task that called Run.
class Sink {
  public:
    virtual ~Sink() = default;
    virtual base::Result<void> Write(const Record& record) = 0;
};

// Factories called with the whole ingest or ship argument ("timer:1s", "morv:bucket").
using Sourcer = std::function<base::Result<std::unique_ptr<Source>>(std::string_view arg)>;
using Sinker = std::function<base::Result<std::unique_ptr<Sink>>(std::string_view arg)>;
using Sources = std::map<std::string, Sourcer, std::less<>>;
using Sinks = std::map<std::string, Sinker, std::less<>>;

// The pipeline text as a plan; errors (InvalidArgument) name the first faulty stage.
base::Result<Plan> Compile(std::string_view text);

// A line's "name=value" words as fields (a later name replaces an earlier one); Raw is the line.
Record ParseRecord(std::string_view line);

// What a run did: the records the sink took, and the error that ended the run, if any.
struct Outcome {
    int64_t Written = 0;
    std::optional<base::Error> Err;
};

// Compiles and runs `text`: the source on a task of its own, each middle stage on another,
// channels of 16 records between them, the sink's writes on the calling task. Compile,
// lookup and factory errors come before any task starts, with 0 written. A source error is
// returned after the records already sent are written; a sink error at once. When `ctx` is
// cancelled the source stops before its next record and the run ends without an error. No
// task of the run outlives this call.
Outcome Run(base::CancelToken& ctx, std::string_view text, const Sources& sources,
            const Sinks& sinks);

}  // namespace zelko::kivflow
