// The sources and sinks every flow run can use: the timer, and stdout, count and the object
// store.

#include "apps/kivflow/builtins.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>

#include "base/duration.h"
#include "base/fmt.h"
#include "base/strconv.h"

namespace zelko::kivflow {

namespace {

// Keeps empty pieces, so there is at least one part: "timer:1ms:3" gives "timer", "1ms", "3", and
// "timer:" gives "timer" and "".
std::vector<std::string> splitColons(std::string_view arg) {
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
        const size_t colon = arg.find(':', start);
        parts.emplace_back(
            arg.substr(start, colon == std::string_view::npos ? colon : colon - start));
        if (colon == std::string_view::npos) return parts;
        start = colon + 1;
    }
}

// Numbered records "n=<i> t=<unix seconds>", one a period, the first one period in. Each
// record is due a period after the one before it, so the time spent downstream does not
// stretch the period; a record already due (a period shorter than the system's shortest
// sleep, or a pipeline that fell behind) comes at once, and no more than one is owed.
class timerSource final : public Source {
  public:
    timerSource(base::Duration every, int64_t count) : every_(every), count_(count) {}

    // The steady clock sets the pace, so a change of the wall clock moves only the t field.
    base::Result<std::optional<Record>> Next(const base::CancelToken& stop) override {
        // Tested before the wait, so the end of a counted stream does not take one more period.
        if (count_ > 0 && i_ >= count_) return std::optional<Record>();
        const auto now = std::chrono::steady_clock::now();
        // The schedule starts at the first call, not at construction.
        if (i_ == 0) due_ = now;
        // With a period of 10 ms, a last due time of 100 and now at 135, this gives max(110, 125)
        // = 125, so the record comes at once. A second call at 135 gets 135, also at once, and a
        // third waits until 145. Without the lower bound, 110, 120 and 130 would come as a burst.
        due_ = std::max(due_ + every_, now - every_);
        // A run that stops while the timer waits ends the stream there.
        if (due_ > now && stop.WaitFor(due_ - now)) return std::optional<Record>();
        ++i_;
        return std::optional<Record>(
            ParseRecord(base::Sprintf("n=%d t=%d", i_, static_cast<int64_t>(std::time(nullptr)))));
    }

  private:
    const base::Duration every_;
    const int64_t count_;  // 0: no end
    int64_t i_ = 0;
    std::chrono::steady_clock::time_point due_;
};

base::Result<std::unique_ptr<Source>> newTimerSource(std::string_view arg) {
    const std::vector<std::string> parts = splitColons(arg);
    if (parts.size() < 2)
        return base::Error::New("timer needs a duration, e.g. timer:500ms",
                                base::ErrorCode::InvalidArgument);
    auto every = base::ParseDuration(parts[1]);
    // A zero period would never be due after now, so Next would neither wait nor look at `stop`.
    if (!every.ok() || every.value() <= base::Duration::zero())
        return base::Error::New(base::Sprintf("timer duration %q invalid", parts[1]),
                                base::ErrorCode::InvalidArgument);
    int64_t count = 0;
    if (parts.size() > 2) {
        auto n = base::strconv::ParseInt(parts[2], 10);
        // Zero, a negative number or text that does not parse leaves 0, an endless timer; parts
        // after the count are not read.
        if (n.ok() && n.value() > 0) count = n.value();
    }
    return std::unique_ptr<Source>(new timerSource(every.value(), count));
}

class stdoutSink final : public Sink {
  public:
    stdoutSink(base::Writer& out, const std::function<void()>& written)
        : out_(out), written_(written) {}
    base::Result<void> Write(const Record& rec) override {
        TRY(out_.Write("  " + rec.Raw + "\n"));
        // Reached only once the line is written, since TRY returns a failure first; the function
        // may be empty.
        if (written_) written_();
        return {};
    }

  private:
    base::Writer& out_;
    const std::function<void()>& written_;
};

class countSink final : public Sink {
  public:
    base::Result<void> Write(const Record&) override {
        ++n_;
        return {};
    }

  private:
    int64_t n_ = 0;
};

class morvSink final : public Sink {
  public:
    morvSink(ObjectStore& store, std::string bucket) : store_(store), bucket_(std::move(bucket)) {}

    base::Result<void> Write(const Record& rec) override {
        // The first non-empty of key, id and a number names the object. Only records with neither
        // take a number, and each new sink starts again at rec-1.
        std::string key = field(rec, "key");
        if (key.empty()) key = field(rec, "id");
        if (key.empty()) key = base::Sprintf("rec-%d", seq_.fetch_add(1) + 1);
        auto status = store_.Put(bucket_, key, rec.Raw);
        if (!status.ok())
            return base::Error::WithCause(
                "morv not listening on :9000 (start it in the Morv app): " +
                    status.error().Message(),
                status.error());
        // Even another success code, such as 200, ends the run.
        if (status.value() != 201)
            return base::Error::New(base::Sprintf("morv answered %d", status.value()));
        return {};
    }

  private:
    // A missing field reads the same as an empty one, so Write passes over both.
    static std::string field(const Record& rec, const std::string& name) {
        if (!rec.Fields) return "";
        auto it = rec.Fields->find(name);
        return it == rec.Fields->end() ? "" : it->second;
    }

    ObjectStore& store_;
    const std::string bucket_;
    std::atomic<uint64_t> seq_{0};
};

base::Result<std::unique_ptr<Sink>> newMorvSink(ObjectStore& store, std::string_view arg) {
    // Only the first colon separates: "morv:a:b" means bucket "a:b", while "morv" and "morv:" are
    // refused.
    const size_t colon = arg.find(':');
    if (colon == std::string_view::npos || colon + 1 == arg.size())
        return base::Error::New("ship morv needs a bucket, e.g. morv:ticks",
                                base::ErrorCode::InvalidArgument);
    return std::unique_ptr<Sink>(new morvSink(store, std::string(arg.substr(colon + 1))));
}

}  // namespace

Sources BuiltinSources() {
    return {{"timer", newTimerSource}};
}

// The stdout and morv factories and their sinks refer to the caller's objects. A lambda passed
// directly as `written` becomes a temporary that ends with the calling expression, so a registry
// kept longer needs a named std::function.
Sinks BuiltinSinks(base::Writer& out, const std::function<void()>& written, ObjectStore& store) {
    return {
        {"stdout",
         [&out, &written](std::string_view) -> base::Result<std::unique_ptr<Sink>> {
             return std::unique_ptr<Sink>(new stdoutSink(out, written));
         }},
        {"count",
         [](std::string_view) -> base::Result<std::unique_ptr<Sink>> {
             return std::unique_ptr<Sink>(new countSink());
         }},
        {"morv", [&store](std::string_view arg) { return newMorvSink(store, arg); }},
    };
}

}  // namespace zelko::kivflow
