#include "apps/kivflow/flow.h"

#include <array>
#include <utility>

#include "base/fmt.h"
#include "base/strconv.h"

namespace zelko::kivflow {

namespace {

constexpr size_t kChannelCapacity = 16;
constexpr std::array<std::string_view, 7> kOperators = {">", "<", ">=", "<=", "==", "!=", "has"};

base::Error invalid(std::string text) {
    return base::Error::New(std::move(text), base::ErrorCode::InvalidArgument);
}

bool isOperator(std::string_view op) {
    for (std::string_view o : kOperators)
        if (o == op) return true;
    return false;
}

// One stage text; `index` counts from 1.
base::Result<Stage> compileStage(std::string_view text, size_t index, size_t count) {
    const std::vector<std::string> words = base::strconv::Fields(text);
    if (words.empty()) return invalid(base::Sprintf("stage %d is empty", index));
    const bool first = index == 1;
    const bool last = index == count;
    const std::string& verb = words[0];
    Stage st;
    if (verb == "ingest") {
        if (!first) return invalid("ingest must be the first stage");
        if (words.size() != 2) return invalid("ingest takes one source, e.g. ingest timer:1s");
        st.Kind = StageKind::Ingest;
        st.Arg = words[1];
    } else if (verb == "filter") {
        if (first || last) return invalid("filter cannot be the source or the sink");
        if (words.size() != 4 || !isOperator(words[2]))
            return invalid("filter takes <field> <op> <value>, op one of > < >= <= == != has");
        st.Kind = StageKind::Filter;
        st.Field = words[1];
        st.Op = words[2];
        st.Value = words[3];
    } else if (verb == "map") {
        if (first || last) return invalid("map cannot be the source or the sink");
        const size_t eq = words.size() == 2 ? words[1].find('=') : std::string::npos;
        if (eq == std::string::npos) return invalid("map takes field=value");
        st.Kind = StageKind::Map;
        st.Field = words[1].substr(0, eq);
        st.Value = words[1].substr(eq + 1);
    } else if (verb == "ship") {
        if (!last) return invalid("ship must be the last stage");
        if (words.size() != 2) return invalid("ship takes one sink, e.g. ship morv:bucket");
        st.Kind = StageKind::Ship;
        st.Arg = words[1];
    } else {
        return invalid(
            base::Sprintf("unknown verb %q (have: ingest, filter, map, ship)", std::string(verb)));
    }
    return st;
}

// The source or sink of `arg` from the factory of its scheme (the text before the first
// ":"), called with the whole argument; errors begin with the stage's verb.
template <typename Registry>
auto build(const Registry& registry, std::string_view arg, std::string_view verb,
           std::string_view noun) -> decltype(registry.begin()->second(arg)) {
    const std::string scheme(arg.substr(0, arg.find(':')));
    auto factory = registry.find(scheme);
    if (factory == registry.end())
        return invalid(base::Sprintf("%s: no %s %q", std::string(verb), std::string(noun), scheme));
    auto made = factory->second(arg);
    if (!made.ok()) return base::Error::Wrap(verb, made.error());
    return made;
}

// A number only when it fits a double; an out-of-range text counts as text.
std::optional<double> number(std::string_view text) {
    auto v = base::strconv::ParseFloat(text);
    if (!v.ok()) return std::nullopt;
    return v.value();
}

using RecordChan = base::Chan<Record>;

// Moves one middle stage's records from `in` to `out`, closing `out` when `in` has ended or
// when `out` was closed under it (the run stopping early).
void runMiddle(const Stage& st, RecordChan& in, RecordChan& out) {
    while (std::optional<Record> rec = in.Recv()) {
        if (st.Kind == StageKind::Filter) {
            if (!st.keep(*rec)) continue;
        } else {
            if (!rec->Fields) rec->Fields.emplace();
            (*rec->Fields)[st.Field] = st.Value;
        }
        if (!out.Send(std::move(*rec)).ok()) break;
    }
    out.Close();
}

}  // namespace

bool Stage::keep(const Record& record) const {
    if (Op == "has") return record.Fields && record.Fields->count(Field) > 0;
    if (!record.Fields) return false;
    auto it = record.Fields->find(Field);
    if (it == record.Fields->end()) return false;
    const std::string& have = it->second;
    const std::optional<double> a = number(have);
    const std::optional<double> b = number(Value);
    if (a && b) {
        if (Op == ">") return *a > *b;
        if (Op == "<") return *a < *b;
        if (Op == ">=") return *a >= *b;
        if (Op == "<=") return *a <= *b;
        if (Op == "==") return *a == *b;
        if (Op == "!=") return *a != *b;
        return false;
    }
    if (Op == "==") return have == Value;
    if (Op == "!=") return have != Value;
    return false;
}

base::Result<Plan> Compile(std::string_view text) {
    std::vector<std::string_view> pieces;
    for (size_t start = 0;;) {
        const size_t bar = text.find('|', start);
        pieces.push_back(text.substr(start, bar == std::string_view::npos ? bar : bar - start));
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    if (pieces.size() < 2)
        return invalid("a pipeline needs at least a source and a sink: ingest … | ship …");
    Plan plan;
    plan.Stages.reserve(pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i)
        plan.Stages.push_back(TRY(compileStage(pieces[i], i + 1, pieces.size())));
    plan.Source = plan.Stages.front().Arg;
    plan.Sink = plan.Stages.back().Arg;
    return plan;
}

Record ParseRecord(std::string_view line) {
    Record rec;
    rec.Raw = std::string(line);
    rec.Fields.emplace();
    for (const std::string& word : base::strconv::Fields(line)) {
        const size_t eq = word.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        (*rec.Fields)[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return rec;
}

Outcome Run(base::CancelToken& ctx, std::string_view text, const Sources& sources,
            const Sinks& sinks) {
    // 1. Everything that can fail before a task starts.
    auto compiled = Compile(text);
    if (!compiled.ok()) return {0, compiled.error()};
    const Plan plan = std::move(compiled).release_value();
    auto source = build(sources, plan.Source, "ingest", "source");
    if (!source.ok()) return {0, source.error()};
    auto sink = build(sinks, plan.Sink, "ship", "sink");
    if (!sink.ok()) return {0, sink.error()};

    // 2. Channels: one out of the source and one out of each middle stage. Only the source
    // sends on the error channel, once at most, so that send never waits.
    const size_t middles = plan.Stages.size() - 2;
    std::vector<std::unique_ptr<RecordChan>> chans;
    for (size_t i = 0; i <= middles; ++i)
        chans.push_back(std::make_unique<RecordChan>(kChannelCapacity));
    base::Chan<base::Error> errs(plan.Stages.size());
    // The run's own stop: the context's, or the sink's failure. The source waits on it.
    base::CancelToken stop;
    const base::CancelToken::CallbackId linked = ctx.OnCancel([&stop] { stop.Cancel(); });
    // Closing every channel releases each task blocked on a full one; what the sink has not
    // written yet is dropped.
    auto closeAll = [&chans] {
        for (auto& c : chans) c->Close();
    };

    // 3. The tasks. Declared after everything they touch, so that they are joined first.
    std::vector<base::Task> tasks;
    Outcome out;
    Source& src = *source.value();
    auto started = base::Task::Start("flow-source", [&](base::CancelToken&) {
        RecordChan& next = *chans.front();
        while (!ctx.IsCanceled() && !stop.IsCanceled()) {
            auto rec = src.Next(stop);
            if (!rec.ok()) {
                errs.TrySend(std::move(rec).error());
                break;
            }
            if (!rec.value()) break;
            if (!next.Send(std::move(*rec.value())).ok()) break;
        }
        next.Close();
    });
    if (started.ok()) tasks.push_back(std::move(started).release_value());
    for (size_t i = 0; started.ok() && i < middles; ++i) {
        const Stage& st = plan.Stages[i + 1];
        RecordChan& in = *chans[i];
        RecordChan& to = *chans[i + 1];
        started = base::Task::Start(base::Sprintf("flow-stage-%d", i + 2),
                                    [&st, &in, &to](base::CancelToken&) { runMiddle(st, in, to); });
        if (started.ok()) tasks.push_back(std::move(started).release_value());
    }
    if (!started.ok()) {
        stop.Cancel();
        closeAll();
        out.Err = started.error();
    }

    // 4. The sink, on this task.
    while (!out.Err) {
        std::optional<Record> rec = chans.back()->Recv();
        if (!rec) break;
        if (auto w = sink.value()->Write(*rec); !w.ok()) {
            out.Err = std::move(w).error();
            stop.Cancel();
            closeAll();
            break;
        }
        ++out.Written;
    }
    tasks.clear();  // joins every task
    ctx.RemoveCallback(linked);
    if (!out.Err) {
        auto e = errs.RecvFor(base::Duration::zero());
        if (e.ok()) out.Err = std::move(*e.value);
    }
    return out;
}

}  // namespace zelko::kivflow
