#pragma once

// Test fixtures shared by the service host and child tests: a small echo service that the
// test binary also serves when it runs as a service child, and a collector of reports.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/thread_annotations.h"
#include "core/svc/proto.h"
#include "core/svc/svchost/ops.h"

namespace zelko::svc::testing {

// The test binary's child entry: spawned with this filter and ZELKO_SVC set, it serves.
inline constexpr const char* kChildFilter = "--gtest_filter=SvcChild.Main";

// The argument of the echo service's relay: a request for another service.
struct relayArg {
    std::string Service;
    uint32_t Op = 0;
    base::json::RawJSON Data;
};
ZELKO_JSON_FIELDS(relayArg, (Service, "service"), (Op, "op"), (Data, "d", OmitEmpty))

// Operations: 1 echoes Data; 2 gives the serving process id; 3 lists the services through
// the caller; 4 writes lines to standard error; 5 ends the process with status 0; 6 sends the
// relayArg in Data through the caller and gives its reply.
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

}  // namespace zelko::svc::testing
