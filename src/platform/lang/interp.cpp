#include "platform/lang/interp.h"

#include <pthread.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <unordered_map>

#include "base/fmt.h"
#include "platform/lang/code.h"

namespace zelko::lang {

const base::Error& ErrBreak() {
    static const base::Error* e = new base::Error(base::Error::New("break"));
    return *e;
}

const base::Error& ErrContinue() {
    static const base::Error* e = new base::Error(base::Error::New("continue"));
    return *e;
}

const base::Error& ErrThrow() {
    static const base::Error* e = new base::Error(base::Error::New("throw"));
    return *e;
}

const base::Error& ErrInterrupted() {
    static const base::Error* e =
        new base::Error(base::Error::New("interrupted", base::ErrorCode::Canceled));
    return *e;
}

Interpreter::Interpreter()
    : global_(NewEnv(nullptr)),
      processStdout_(std::make_unique<base::FdWriter>(1)),
      rng_(static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count())),
      thrown_(Nil()) {}

Interpreter::~Interpreter() {
    // The scopes go first; what they held is then reachable only through other values or
    // through the caller, and Collect frees the first kind.
    global_.reset();
    modules_.clear();
    payload_ = Val();
    thrown_.reset();
    Collect();
}

std::unique_ptr<Interpreter> NewInterpreter() {
    auto in = std::make_unique<Interpreter>();
    RegisterBuiltins(*in->Global(), *in);
    return in;
}

void Interpreter::SetStdout(base::Writer* out) {
    stdout_ = out;
}

void Interpreter::Emit(std::string_view text) {
    output_ += text;
    WriteStdout(text);
}

void Interpreter::WriteStdout(std::string_view text) {
    base::Writer* w = stdout_ != nullptr ? stdout_ : processStdout_.get();
    // A closed or failing target loses the text; the script goes on, as a program whose
    // standard output is gone does.
    (void)w->Write(text);
}

uint64_t Interpreter::NextRandom() {
    // splitmix64: every seed gives a full-period sequence.
    uint64_t z = (rng_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

namespace {

// The lowest address the calling thread's stack may grow to, less the reserve; null when
// the thread's stack cannot be found (only the depth bound holds then).
const char* stackFloor() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return nullptr;
    void* addr = nullptr;
    size_t size = 0;
    const int rc = pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    if (rc != 0 || addr == nullptr) return nullptr;
    const char* low = static_cast<const char*>(addr);
    char here;
    // The reserve, or half of what is left when the stack is smaller than that.
    const size_t left = static_cast<size_t>(&here - low);
    return low + std::min(kStackReserve, left / 2);
}

}  // namespace

base::Result<ValueRef> Interpreter::Run(const std::vector<Node>& program) {
    flow_ = Flow::None;
    payload_ = Val();
    depth_ = 0;
    steps_ = 0;
    nextCheck_ = 0;  // the first step looks at the limits and sets the next check
    stackFloor_ = stackFloor();
    if (limits_.timeLimit.count() > 0)
        deadline_ = std::chrono::steady_clock::now() + limits_.timeLimit;
    ValueRef last = Nil();
    try {
        // Loading resolves the names; the top level's own names are the global scope's, and
        // its blocks keep theirs in one frame for the run.
        loaded_.push_back(
            std::make_unique<internal::ProgramCode>(internal::Compile(program, *global_)));
        const internal::ProgramCode& code = *loaded_.back();
        internal::PushedFrame frame(frames_, code.frameSize);
        for (const Code& c : code.body) {
            Val v = evalTop(frame.get(), c);
            if (v.stopped()) {
                last = nullptr;
                break;
            }
            last = internal::Box(v);
        }
    } catch (const std::bad_alloc&) {
        // Whatever was being built is gone with the frames that built it.
        last = nullptr;
        fail("out of memory", base::ErrorCode::NoMemory);
    } catch (const std::length_error&) {
        last = nullptr;
        fail("out of memory", base::ErrorCode::NoMemory);
    } catch (const std::exception& e) {
        // A fault of a built-in ends the script, never the program that hosts it.
        last = nullptr;
        fail(std::string("panic: ") + e.what(), base::ErrorCode::Internal);
    }
    depth_ = 0;
    if (last) return last;
    const Flow f = flow_;
    flow_ = Flow::None;
    ValueRef payload = internal::Box(payload_);
    payload_ = Val();
    switch (f) {
        case Flow::Return:
            return payload ? payload : Nil();
        case Flow::Break:
            return ErrBreak();
        case Flow::Continue:
            return ErrContinue();
        case Flow::Throw:
            thrown_ = payload ? payload : Nil();
            return base::Error::WithCause("throw: " + thrown_->String(), ErrThrow());
        case Flow::Fail:
            if (failCode_ == base::ErrorCode::Canceled) return ErrInterrupted();
            return base::Error::New(std::move(failText_), failCode_);
        case Flow::None:
            break;
    }
    return base::Error::New("run: evaluation stopped without a reason", base::ErrorCode::Internal);
}

// --- containers and their cycles ---

namespace {

bool isContainer(const Value& v) {
    return v.Type == TypeArray || v.Type == TypeMap;
}

template <typename F>
void eachChild(const Value& v, F&& f) {
    for (const ValueRef& c : v.Array)
        if (c && isContainer(*c)) f(c);
    for (const auto& [k, c] : v.Map)
        if (c && isContainer(*c)) f(c);
}

}  // namespace

ValueRef Interpreter::track(ValueRef v) {
    trackedIndex_[v.get()] = tracked_.size();
    tracked_.push_back(v);
    maybeCollect();
    return v;
}

void Interpreter::trackDeep(const ValueRef& v) {
    if (!isContainer(*v)) return;
    std::vector<ValueRef> work{v};
    while (!work.empty()) {
        ValueRef cur = std::move(work.back());
        work.pop_back();
        auto it = trackedIndex_.find(cur.get());
        // NOTE: a value's storage lives as long as a weak reference to it, so an address
        // in the index is never a newer value's while its entry stands; owner_before still
        // guards a value made by a plain new.
        if (it != trackedIndex_.end()) {
            const std::weak_ptr<Value>& w = tracked_[it->second];
            if (!w.owner_before(cur) && !cur.owner_before(w)) continue;
        }
        trackedIndex_[cur.get()] = tracked_.size();
        tracked_.push_back(cur);
        eachChild(*cur, [&](const ValueRef& c) { work.push_back(c); });
    }
    maybeCollect();
}

void Interpreter::maybeCollect() {
    if (tracked_.size() < collectAt_) return;
    Collect();
    collectAt_ = std::max<size_t>(4096, tracked_.size() * 2);
}

// Finds the containers that nothing outside the tracked set refers to, directly or through
// other containers, and empties them: each reference a container has beyond those its
// fellow containers hold comes from a scope, a running step or the caller, and keeps it and
// everything it reaches alive.
void Interpreter::Collect() {
    std::vector<ValueRef> live;
    live.reserve(tracked_.size());
    for (const auto& w : tracked_)
        if (ValueRef v = w.lock()) live.push_back(std::move(v));
    tracked_.clear();
    trackedIndex_.clear();
    std::unordered_map<const Value*, size_t> index;
    index.reserve(live.size());
    for (size_t i = 0; i < live.size(); ++i) index.emplace(live[i].get(), i);

    std::vector<long> inner(live.size(), 0);
    for (const ValueRef& v : live)
        eachChild(*v, [&](const ValueRef& c) {
            auto it = index.find(c.get());
            if (it != index.end()) ++inner[it->second];
        });

    std::vector<char> reached(live.size(), 0);
    std::vector<size_t> work;
    for (size_t i = 0; i < live.size(); ++i) {
        // One reference is `live`'s own.
        if (live[i].use_count() - 1 > inner[i]) {
            reached[i] = 1;
            work.push_back(i);
        }
    }
    while (!work.empty()) {
        const size_t i = work.back();
        work.pop_back();
        eachChild(*live[i], [&](const ValueRef& c) {
            auto it = index.find(c.get());
            if (it != index.end() && !reached[it->second]) {
                reached[it->second] = 1;
                work.push_back(it->second);
            }
        });
    }

    std::vector<ValueRef> garbage;
    for (size_t i = 0; i < live.size(); ++i) {
        if (reached[i]) {
            trackedIndex_[live[i].get()] = tracked_.size();
            tracked_.push_back(live[i]);
            continue;
        }
        Value& v = *live[i];
        for (auto& e : v.Array) garbage.push_back(std::move(e));
        v.Array.clear();
        for (auto& [k, e] : v.Map) garbage.push_back(std::move(e));
        v.Map.clear();
    }
    garbage.clear();
    live.clear();
}

}  // namespace zelko::lang
