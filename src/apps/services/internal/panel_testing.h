#pragma once

// Tests only: a scripted service caller that records the requests and can hold them, the
// scene's texts by position, a free loopback port and curl as the outside peer.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "apps/services/internal/panel.h"
#include "base/sync.h"
#include "base/thread_annotations.h"
#include "core/svc/proto.h"

namespace zelko::services::internal {

inline void PrintTo(const Op& op, std::ostream* os) {
    *os << (op.kind == Op::Kind::Rect ? "Rect(" : "Text(") << op.x << ", " << op.y;
    if (op.kind == Op::Kind::Rect) {
        *os << ", " << op.w << ", " << op.h;
    } else {
        *os << ", \"" << op.text << "\"";
    }
    *os << ", 0x" << std::hex << op.color << std::dec << ", scale " << op.scale << ")";
}

}  // namespace zelko::services::internal

namespace zelko::services::internal::testing {

using namespace std::chrono_literals;

// One request as the scripted caller saw it.
struct Seen {
    std::string service;
    uint32_t op = 0;
    std::string data;
};

// Answers each operation with the reply recorded for it (an empty success when none is),
// and while held makes every call wait until released.
class ScriptedCaller final : public svc::Caller {
  public:
    svc::CallResult Call(std::string_view service, svc::Msg request) override {
        base::MutexLock lock(mu_);
        seen_.push_back(Seen{std::string(service), request.Ordinal, request.Data.str()});
        waiting_++;
        while (held_) cv_.Wait(mu_);
        waiting_--;
        svc::CallResult r;
        if (auto it = replies_.find(request.Ordinal); it != replies_.end()) r = it->second;
        r.reply.TxID = request.TxID;
        if (r.reply.Err.empty() && !r.err && r.reply.Ordinal == 0)
            r.reply.Ordinal = request.Ordinal;
        return r;
    }

    // The success reply of `op` with `json` as its data.
    void Answer(uint32_t op, std::string json) {
        svc::CallResult r;
        r.reply.Ordinal = op;
        r.reply.Data = base::json::RawJSON(std::move(json));
        set(op, std::move(r));
    }
    // The service's refusal of `op`.
    void Refuse(uint32_t op, std::string err) {
        svc::CallResult r;
        r.reply.Err = std::move(err);
        set(op, std::move(r));
    }
    // A call of `op` that is never delivered.
    void Undelivered(uint32_t op, std::string err) {
        svc::CallResult r;
        r.err = base::Error::New(std::move(err));
        set(op, std::move(r));
    }

    void Hold() {
        base::MutexLock lock(mu_);
        held_ = true;
    }
    void Release() {
        base::MutexLock lock(mu_);
        held_ = false;
        cv_.NotifyAll();
    }
    // Whether a call is waiting while held.
    bool Waiting() {
        base::MutexLock lock(mu_);
        return waiting_ > 0;
    }
    std::vector<Seen> Requests() {
        base::MutexLock lock(mu_);
        return seen_;
    }
    // The operations called, in order.
    std::vector<uint32_t> Ops() {
        std::vector<uint32_t> out;
        for (const Seen& s : Requests()) out.push_back(s.op);
        return out;
    }
    void Forget() {
        base::MutexLock lock(mu_);
        seen_.clear();
    }

  private:
    void set(uint32_t op, svc::CallResult r) {
        base::MutexLock lock(mu_);
        replies_[op] = std::move(r);
    }

    base::Mutex mu_;
    base::CondVar cv_;
    std::map<uint32_t, svc::CallResult> replies_ GUARDED_BY(mu_);
    std::vector<Seen> seen_ GUARDED_BY(mu_);
    bool held_ GUARDED_BY(mu_) = false;
    int waiting_ GUARDED_BY(mu_) = 0;
};

// Waits up to 10 s for `done`.
inline bool Eventually(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The texts of a scene in order, and the one at (x, y).
inline std::vector<std::string> Texts(const Scene& scene) {
    std::vector<std::string> out;
    for (const Op& op : scene)
        if (op.kind == Op::Kind::Text) out.push_back(op.text);
    return out;
}
inline std::optional<Op> TextAt(const Scene& scene, int x, int y) {
    for (const Op& op : scene)
        if (op.kind == Op::Kind::Text && op.x == x && op.y == y) return op;
    return std::nullopt;
}

// A loopback port nobody listens on right now.
inline int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// Runs curl with `args` and gives what it printed.
inline std::string Curl(const std::string& args) {
    const std::string cmd = "curl -s --max-time 10 " + args + " 2>&1";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

}  // namespace zelko::services::internal::testing
