// The desktop's terminal widget beside the text console, printing the same 100,000 lines,
// measured two ways:
//   lines  a program printing line by line: the widget takes each line with Println (what a
//          handler that prints as it goes does), the console takes each as one Write of the
//          line and its "\n" (what a command's println does at the console);
//   text   one text of all the lines: the widget appends it as it appends a handler's result,
//          the console writes it with one Write.
// Ours (/ours) is the widget, which then draws its final frame once, onto a 520×320 canvas
// (the terminal window's content). The reference (/linux) is the console's output path as it
// runs on a host: an FdWriter on a pseudo-terminal, cooked as the console is, whose other end
// a reader task drains; an iteration ends when the reader has had the last line. The console's
// drawing is done outside the program (the Linux console or the terminal emulator), so none is
// timed on that side. No process is started on either side. The counter cpu is the process's
// CPU time per iteration, the reader task's included.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/io.h"
#include "cli/terminal/terminal.h"
#include "desktop/wm/window.h"
#include "graphics/framebuffer/framebuffer.h"

namespace {

using namespace zelko;

constexpr int kLines = 100'000;
constexpr int kCanvasW = 520, kCanvasH = 320;
constexpr auto kDrainWait = std::chrono::seconds(30);

// Lines such as a listing prints: a number and a few words, 40 to 60 bytes.
const std::vector<std::string>& benchLines() {
    static const std::vector<std::string> lines = [] {
        static const char* const words[] = {"kernel", "service", "handle", "channel", "port",
                                            "file",   "node",    "event",  "timer",   "queue"};
        std::vector<std::string> out;
        out.reserve(kLines);
        for (int i = 0; i < kLines; i++) {
            std::string l = "line " + std::to_string(i) + ":";
            for (int w = 0; w < 3 + i % 4; w++) {
                l += ' ';
                l += words[(i * 7 + w * 3) % 10];
            }
            out.push_back(std::move(l));
        }
        return out;
    }();
    return lines;
}

const std::string& benchText() {
    static const std::string text = [] {
        std::string t;
        for (const std::string& l : benchLines()) t += l + "\n";
        return t;
    }();
    return text;
}

double processCPUSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Runs `once` per iteration, which gives false when the iteration failed, and counts the
// lines and the process's CPU time.
template <typename Fn>
void timeIterations(benchmark::State& state, Fn once) {
    double cpu = 0;
    for (auto _ : state) {
        const double c0 = processCPUSeconds();
        if (!once()) {
            state.SkipWithError("the reader did not get every line");
            return;
        }
        cpu += processCPUSeconds() - c0;
    }
    state.SetItemsProcessed(state.iterations() * kLines);
    state.counters["cpu"] = cpu / static_cast<double>(state.iterations());
}

// --- The widget ----------------------------------------------------------------------------

struct widget {
    std::unique_ptr<terminal::Terminal> term = terminal::Terminal::New("kiv> ");
    std::unique_ptr<framebuffer::FB> fb = framebuffer::FB::NewOffscreen(kCanvasW, kCanvasH);
    wm::Canvas canvas{fb.get(), 0, 0, kCanvasW, kCanvasH};
};

void WidgetLines(benchmark::State& state) {
    widget w;
    timeIterations(state, [&] {
        for (const std::string& l : benchLines()) w.term->Println(l);
        w.term->Render(w.canvas);
        return true;
    });
    benchmark::DoNotOptimize(w.fb->BufBytes().data());
}

void WidgetText(benchmark::State& state) {
    widget w;
    timeIterations(state, [&] {
        w.term->Println(benchText());
        w.term->Render(w.canvas);
        return true;
    });
    benchmark::DoNotOptimize(w.fb->BufBytes().data());
}

// --- The text console ----------------------------------------------------------------------

// A pseudo-terminal in its default (cooked) mode, its master drained by a reader thread that
// counts the line feeds it reads; the console writes to the slave.
class console {
  public:
    console() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        const char* name = ::ptsname(master_);
        if (name == nullptr) return;
        slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0) return;
        writer_ = std::make_unique<base::FdWriter>(slave_);
        reader_ = std::thread([this] { drain(); });
    }
    ~console() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        if (slave_ >= 0) ::close(slave_);
        if (master_ >= 0) ::close(master_);
    }

    bool ok() const { return writer_ != nullptr; }
    base::Writer& writer() { return *writer_; }
    uint64_t seen() const { return seen_.load(std::memory_order_acquire); }
    // Waits until the reader has had `lines` line feeds in all; false when that took too long.
    bool waitFor(uint64_t lines) const {
        const auto deadline = std::chrono::steady_clock::now() + kDrainWait;
        while (seen() < lines) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    }

  private:
    void drain() {
        std::vector<char> buf(1 << 16);
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = ::read(master_, buf.data(), buf.size());
            if (n <= 0) continue;
            uint64_t feeds = 0;
            for (const char *at = buf.data(), *end = buf.data() + n;
                 (at = static_cast<const char*>(std::memchr(at, '\n', end - at))) != nullptr;
                 at++) {
                feeds++;
            }
            seen_.fetch_add(feeds, std::memory_order_release);
        }
    }

    int master_ = -1, slave_ = -1;
    std::unique_ptr<base::FdWriter> writer_;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> seen_{0};
};

// Times `write` giving the lines to the console, until the reader has had them all.
template <typename Fn>
void timeConsole(benchmark::State& state, Fn write) {
    console con;
    if (!con.ok()) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    timeIterations(state, [&] {
        const uint64_t target = con.seen() + kLines;
        write(con.writer());
        return con.waitFor(target);
    });
}

void ConsoleLines(benchmark::State& state) {
    timeConsole(state, [](base::Writer& w) {
        for (const std::string& l : benchLines()) {
            // As a command's println: the line and its line feed, one Write.
            std::string out(l);
            out += '\n';
            (void)w.Write(out);
        }
    });
}

void ConsoleText(benchmark::State& state) {
    timeConsole(state, [](base::Writer& w) { (void)w.Write(benchText()); });
}

}  // namespace

BENCHMARK(WidgetLines)
    ->Name("terminal_100k_lines/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(ConsoleLines)
    ->Name("terminal_100k_lines/linux")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(WidgetText)
    ->Name("terminal_100k_text/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(ConsoleText)
    ->Name("terminal_100k_text/linux")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_MAIN();
