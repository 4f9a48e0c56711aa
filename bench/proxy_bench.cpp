// The TCP port forwarder: bulk throughput of one connection through it on loopback against a
// direct connection to the same sink ("Forward/ours" against "Forward/linux"), and what 1,000
// idle forwarded connections cost: the process's threads and resident memory, as counters.

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/net.h"
#include "base/thread_annotations.h"
#include "net/proxy/proxy.h"

namespace {

using namespace zelko;
using namespace std::chrono_literals;

constexpr size_t kTransfer = size_t{64} << 20;

std::string localAddress(const base::Fd& fd) {
    return MUST(base::SockAddr::FromFd(fd.get(), false)).String();
}

// Reads each connection to its end, then answers one byte; or, when `hold`, keeps what it
// accepts open and idle.
class Sink {
  public:
    explicit Sink(bool hold)
        : listener_(MUST(base::ListenTCP("tcp4", "127.0.0.1:0", 4096))),
          address_(localAddress(listener_)) {
        thread_ = std::thread([this, hold] {
            ::pthread_setname_np(::pthread_self(), "bench-sink");
            std::vector<char> buf(1 << 20);
            for (;;) {
                auto c = base::AcceptTCP(listener_);
                if (!c.ok() || stop_) return;
                if (hold) {
                    base::MutexLock lock(mu_);
                    held_.push_back(std::move(c).value());
                    continue;
                }
                while (::recv(c->get(), buf.data(), buf.size(), 0) > 0) {
                }
                (void)base::SendAll(*c, "k");
            }
        });
    }
    ~Sink() {
        stop_ = true;
        ::shutdown(listener_.get(), SHUT_RDWR);
        thread_.join();
    }
    const std::string& Address() const { return address_; }
    size_t Held() {
        base::MutexLock lock(mu_);
        return held_.size();
    }

  private:
    base::Fd listener_;
    std::string address_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    base::Mutex mu_;
    std::vector<base::Fd> held_ GUARDED_BY(mu_);
};

std::string freeAddress() {
    base::Fd l = MUST(base::ListenTCP("tcp4", "127.0.0.1:0"));
    return localAddress(l);
}

// The /proc/self/task folders of this process's threads named `name`.
std::vector<std::filesystem::path> threadsNamed(const std::string& name) {
    std::vector<std::filesystem::path> out;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string n;
        std::getline(comm, n);
        if (n == name) out.push_back(task.path());
    }
    return out;
}

// How often this process's threads named `name` went to sleep (voluntary context switches)
// and were taken off a CPU while runnable (involuntary ones).
std::pair<double, double> threadSwitches(const std::string& name) {
    double vol = 0, invol = 0;
    for (const auto& task : threadsNamed(name)) {
        std::ifstream status(task / "status");
        std::string key;
        double v = 0;
        while (status >> key) {
            if (key == "voluntary_ctxt_switches:" && status >> v) vol += v;
            if (key == "nonvoluntary_ctxt_switches:" && status >> v) invol += v;
        }
    }
    return {vol, invol};
}

// CPU time in milliseconds of this process's threads named `name`.
double threadCPUms(const std::string& name) {
    double ticks = 0;
    for (const auto& task : threadsNamed(name)) {
        std::ifstream stat(task / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::istringstream rest(text.substr(text.rfind(')') + 2));
        std::string field;
        long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::stol(field);
            if (i == 15) stime = std::stol(field);
        }
        ticks += static_cast<double>(utime + stime);
    }
    return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Sends kTransfer bytes per iteration to `address`, half-closes and waits for the answer;
// counts how often the sink slept per transfer.
void transfer(benchmark::State& state, const std::string& address) {
    const std::string chunk(1 << 20, 'x');
    const double sinkSleeps0 = threadSwitches("bench-sink").first;
    for (auto _ : state) {
        base::Fd c = MUST(base::DialTCP("tcp4", address, 5s));
        for (size_t sent = 0; sent < kTransfer; sent += chunk.size()) MUST(base::SendAll(c, chunk));
        MUST(base::CloseWrite(c));
        char k;
        MUST(base::RecvFull(c, &k, 1));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTransfer));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (kTransfer >> 20)));
    state.counters["sink_sleeps"] = (threadSwitches("bench-sink").first - sinkSleeps0) /
                                    static_cast<double>(state.iterations());
}

void BM_ForwardOurs(benchmark::State& state) {
    Sink sink(false);
    proxy::Proxy p;
    const std::string listen = freeAddress();
    MUST(p.Add("bench", listen, sink.Address(), "tcp4"));
    const double before = threadCPUms("proxy-loop");
    const auto [sleeps0, preempted0] = threadSwitches("proxy-loop");
    transfer(state, listen);
    // The forwarder's own CPU per transfer, beside the client's in the CPU column, and how
    // often its loop slept and was preempted.
    const double n = static_cast<double>(state.iterations());
    const auto [sleeps, preempted] = threadSwitches("proxy-loop");
    state.counters["loop_cpu_ms"] = (threadCPUms("proxy-loop") - before) / n;
    state.counters["loop_sleeps"] = (sleeps - sleeps0) / n;
    state.counters["loop_preempted"] = (preempted - preempted0) / n;
}
BENCHMARK(BM_ForwardOurs)
    ->Name("Forward/ours")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);

void BM_ForwardDirect(benchmark::State& state) {
    Sink sink(false);
    transfer(state, sink.Address());
}
BENCHMARK(BM_ForwardDirect)
    ->Name("Forward/linux")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);

// A line of /proc/self/status as a number ("Threads:", "VmRSS:" in KiB).
long status(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string k;
    long v = 0;
    while (in >> k) {
        if (k == key) {
            in >> v;
            return v;
        }
        std::getline(in, k);
    }
    return -1;
}

void BM_IdleConnections(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Sink sink(true);
        proxy::Proxy p;
        const std::string listen = freeAddress();
        MUST(p.Add("idle", listen, sink.Address(), "tcp4"));
        // One connection first, so the loop and its threads are counted in the base line.
        base::Fd first = MUST(base::DialTCP("tcp4", listen, 5s));
        while (sink.Held() < 1) std::this_thread::sleep_for(1ms);
        const long threads0 = status("Threads:");
        const long rss0 = status("VmRSS:");
        std::vector<base::Fd> clients;
        for (int i = 0; i < n; ++i) clients.push_back(MUST(base::DialTCP("tcp4", listen, 5s)));
        while (sink.Held() < static_cast<size_t>(n) + 1) std::this_thread::sleep_for(1ms);
        state.counters["threads_added"] = static_cast<double>(status("Threads:") - threads0);
        state.counters["rss_added_KiB"] = static_cast<double>(status("VmRSS:") - rss0);
        state.counters["active_conns"] = p.List()[0].ActiveConns;
    }
}
BENCHMARK(BM_IdleConnections)
    ->Arg(1000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
