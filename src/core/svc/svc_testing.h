#pragma once

// Test fixtures shared by the service host and child tests: a small echo service that the
// test binary also serves when it runs as a service child, a collector of reports, and the
// callers, the outcome text and the case table the typed clients' tests use (DirectCaller,
// in proto.h, is the caller that answers from a service of this process).

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/thread_annotations.h"
#include "core/svc/proto.h"
#include "core/svc/svchost/ops.h"

namespace zelko::svc::testing {

// The test binary's child entry: spawned with this filter and ZELKO_SVC set, it serves.
inline constexpr const char* kChildFilter = "--gtest_filter=SvcChild.Main";
// The test binary's isolated-application entry: it serves an EchoService under any name.
inline constexpr const char* kAppChildFilter = "--gtest_filter=SvcAppChild.Main";

// The argument of the echo service's relay: a request for another service.
struct relayArg {
    std::string Service;
    uint32_t Op = 0;
    base::json::RawJSON Data;
};
ZELKO_JSON_FIELDS(relayArg, (Service, "service"), (Op, "op"), (Data, "d", OmitEmpty))

// Whom a request is made for, as one word: "system", or the account and "+" when it may
// change the machine, "-" when not ("eve-").
inline std::string CallerWord(const CallerID& caller) {
    if (caller.system()) return "system";
    return caller.account + (caller.rootOrOwner ? "+" : "-");
}

// Operations: 1 echoes Data; 2 gives the serving process id; 3 lists the services through
// the caller; 4 writes lines to standard error; 5 ends the process with status 0; 6 sends the
// relayArg in Data through the caller and gives its reply; 13 gives CallerWord of the
// request's caller.
class EchoService final : public Service {
  public:
    explicit EchoService(Caller* caller) : caller_(caller) {}
    Msg Handle(Msg request) override {
        Msg m;
        m.Ordinal = request.Ordinal;
        switch (request.Ordinal) {
            case 1:
                m.Data = request.Data;
                return m;
            case 2:
                return reply(2, static_cast<int64_t>(::getpid()));
            case 3: {
                if (caller_ == nullptr) break;
                Msg list;
                list.TxID = 11;
                list.Ordinal = ops::svchost::kList;
                return caller_->Call("svchost", list).reply;
            }
            case 4: {
                constexpr std::string_view lines = "line one\r\n\nline two\npartial";
                (void)!::write(2, lines.data(), lines.size());
                return m;
            }
            case 5:
                ::_exit(0);
            case 10:  // started: kept across restarts where the host is told to
                started_ = true;
                return m;
            case 11:
                started_ = false;
                return m;
            case 12:
                return reply(12, started_.load());
            case 13:
                return reply(13, CallerWord(CurrentCaller()));
            case 6: {
                relayArg arg;
                if (caller_ == nullptr || !base::json::Unmarshal(request.Data.str(), arg).ok())
                    break;
                Msg relayed;
                relayed.Ordinal = arg.Op;
                relayed.Data = arg.Data;
                return caller_->Call(arg.Service, relayed).reply;
            }
        }
        Msg bad;
        bad.Err = "echo: unknown operation";
        return bad;
    }
    std::string Name() const override { return "echo"; }

  private:
    Caller* const caller_;
    std::atomic<bool> started_{false};
};

// Builds "echo" unless the argument is "unbuildable".
inline std::unique_ptr<Service> buildTestService(std::string_view name, Caller* caller,
                                                 std::string_view arg) {
    if (name != "echo" || arg == "unbuildable") return nullptr;
    return std::make_unique<EchoService>(caller);
}

// Collects report lines from any thread.
class Reports {
  public:
    void Add(std::string_view text) {
        base::MutexLock lock(mu_);
        lines_.emplace_back(text);
        cv_.NotifyAll();
    }
    // Waits up to 10 s for `line`; true when it came.
    bool WaitFor(const std::string& line) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        base::MutexLock lock(mu_);
        while (std::find(lines_.begin(), lines_.end(), line) == lines_.end()) {
            if (!cv_.WaitUntil(mu_, deadline))
                return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
        }
        return true;
    }
    std::vector<std::string> Lines() const {
        base::MutexLock lock(mu_);
        return lines_;
    }

  private:
    mutable base::Mutex mu_;
    base::CondVar cv_;
    std::vector<std::string> lines_ GUARDED_BY(mu_);
};

// A TMPDIR of one test suite's own, so parallel runs never share a socket directory (one
// router serves each): Enter from SetUpTestSuite, Leave from TearDownTestSuite.
class SuiteTmpdir {
  public:
    void Enter(const std::string& prefix) {
        const char* old = ::getenv("TMPDIR");
        old_ = old == nullptr ? "" : old;
        std::string dir = "/tmp/" + prefix + "-XXXXXX";
        ASSERT_NE(::mkdtemp(dir.data()), nullptr);
        path_ = dir;
        ::setenv("TMPDIR", dir.c_str(), 1);
    }
    void Leave() {
        if (old_.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", old_.c_str(), 1);
        std::string rm = "rm -rf '" + path_ + "'";
        (void)!std::system(rm.c_str());
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_, old_;
};

inline Msg request(uint32_t tx, uint32_t op, std::string data = "") {
    Msg m;
    m.TxID = tx;
    m.Ordinal = op;
    if (!data.empty()) m.Data = base::json::RawJSON(std::move(data));
    return m;
}

// One request of a table test and the reply it must get: Data on success, Err (with
// Ordinal 0) on failure; Code is always 0.
struct Step {
    uint32_t op;
    std::string arg;
    std::string data;
    std::string err;
};

// Sends every step to `s` in order and checks each reply.
inline void runSteps(Service& s, const std::vector<Step>& steps) {
    for (const Step& st : steps) {
        Msg r = s.Handle(request(7, st.op, st.arg));
        EXPECT_EQ(r.Err, st.err) << st.op << " " << st.arg;
        EXPECT_EQ(r.Data.str(), st.data) << st.op << " " << st.arg;
        EXPECT_EQ(r.Ordinal, st.err.empty() ? st.op : 0u) << st.op << " " << st.arg;
        EXPECT_EQ(r.Code, 0) << st.op;
    }
}

// Answers every call with the refusal `text`, as a service that refuses everything would.
class RefusingCaller final : public Caller {
  public:
    explicit RefusingCaller(std::string text) : text_(std::move(text)) {}
    CallResult Call(std::string_view, Msg) override {
        return CallResult{errorReply(text_), std::nullopt};
    }

  private:
    std::string text_;
};

// Delivers nothing: every call fails as the host's call to a name it does not hold.
class UndeliveredCaller final : public Caller {
  public:
    CallResult Call(std::string_view service, Msg) override {
        Msg m = errorReply("service not found: " + std::string(service));
        return CallResult{m, base::Error::New(m.Err, base::ErrorCode::NotFound)};
    }
};

// How a typed client's call ended, as one text for a table: the result's JSON ("ok" for a
// Result<void>), or "refused: <text>" for an error the service answered (Refused() in its
// chain), else "failed: <text>".
template <typename T>
std::string Outcome(const base::Result<T>& r) {
    if (!r.ok()) return (r.error().Is(Refused()) ? "refused: " : "failed: ") + r.error().Message();
    if constexpr (std::is_void_v<T>) {
        return "ok";
    } else {
        return base::json::Marshal(r.value()).value_or("<unencodable>");
    }
}
// The same with `summary` of the result in place of its JSON.
template <typename T, typename F>
std::string Outcome(const base::Result<T>& r, F summary) {
    return r.ok() ? std::string(summary(r.value())) : Outcome(r);
}

// One call of a typed client's case table and its Outcome against the real service. `lost`
// is the Outcome when the call is not delivered, for a client that words that failure itself.
template <typename Client>
struct ClientCase {
    std::function<std::string(Client&)> call;
    std::string want;
    std::string lost{};  // a default, so that most rows name two fields
};

// Makes each call in order through a client of `service` in this process, and again through
// one whose calls are not delivered: that fails as the host's own failure, never as a
// refusal. `clientArgs` follow the caller in both clients' constructors.
template <typename Client, typename... Args>
void RunClientCases(Service& service, const std::vector<ClientCase<Client>>& cases,
                    const Args&... clientArgs) {
    DirectCaller direct(service);
    UndeliveredCaller nowhere;
    Client real(direct, clientArgs...), undelivered(nowhere, clientArgs...);
    const std::string notFound = "failed: service not found: " + service.Name();
    for (size_t i = 0; i < cases.size(); ++i) {
        const ClientCase<Client>& c = cases[i];
        EXPECT_EQ(c.call(real), c.want) << "case " << i;
        EXPECT_EQ(c.call(undelivered), c.lost.empty() ? notFound : c.lost) << "case " << i;
    }
}

}  // namespace zelko::svc::testing
