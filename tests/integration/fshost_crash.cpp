// Crash test of the file host's persistence: a child writes files through the file host in
// a loop, making each write durable (journal flush) before it acknowledges it on its output,
// while a second thread saves the whole state now and then; the parent kills the child with
// SIGKILL at random moments, restarts it over the same state directory, and after every kill
// checks that the state loads and that every acknowledged write is there.
//
//   fshost_crash [rounds]        the test (default 25 rounds)
//   fshost_crash writer <dir>    the child

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "base/fmt.h"
#include "base/proc.h"
#include "core/svc/accounts/sessionmgr.h"
#include "core/svc/fshost/fshost.h"
#include "core/svc/fshost/ops.h"
#include "core/svc/fshost/state.h"

namespace {

using namespace zelko;

std::string content(int i) {
    // Sizes vary so that torn writes fall at different offsets.
    return base::Sprintf("write %d ", i) + std::string(static_cast<size_t>(i % 97) * 13, 'x');
}

std::string key(int i) {
    return base::Sprintf("/tmp/crash/f%d", i % 500);  // files are rewritten, not only added
}

// Loads the state (fresh boot when there is none), then writes and acknowledges forever.
int writer(const std::string& dir) {
    auto host = svc::NewFsHost();
    auto sessions = svc::NewSessionMgr(svc::TemplatePasswords{"", ""});
    auto loaded = svc::LoadState(dir, host.get(), *sessions);
    if (!loaded.ok() && !base::IsNotFound(loaded.error())) {
        std::fprintf(stderr, "writer: load: %s\n", loaded.error().Message().c_str());
        return 3;
    }
    (void)host->root().EnsureDir("/tmp/crash");
    svc::JournalFlusher flusher(dir, *host, *sessions, [](const base::Error& e) {
        std::fprintf(stderr, "writer: journal flush: %s\n", e.Message().c_str());
    });

    // Resume the numbering after the last write the tree holds.
    int next = 0;
    auto last = host->root().ReadFile("/tmp/crash/last");
    if (last.ok()) next = std::atoi(last.value().c_str()) + 1;

    std::atomic<bool> stop{false};
    std::thread saver([&] {
        while (!stop.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            auto r = svc::SaveState(dir, *host, *sessions);
            if (!r.ok()) std::fprintf(stderr, "writer: save: %s\n", r.error().Message().c_str());
        }
    });
    for (int i = next;; ++i) {
        svc::Msg m;
        m.Ordinal = svc::ops::fshost::kWriteFile;
        m.Data =
            base::json::RawJSON(base::json::Marshal(std::map<std::string, std::string>{
                                                        {"path", key(i)}, {"content", content(i)}})
                                    .value());
        svc::Msg r = host->Handle(m);
        svc::Msg l;
        l.Ordinal = svc::ops::fshost::kWriteFile;
        l.Data =
            base::json::RawJSON(base::Sprintf(R"({"path":"/tmp/crash/last","content":"%d"})", i));
        svc::Msg r2 = host->Handle(l);
        if (!r.Err.empty() || !r2.Err.empty()) {
            std::fprintf(stderr, "writer: write %d: %s%s\n", i, r.Err.c_str(), r2.Err.c_str());
            break;
        }
        auto flushed = svc::FlushJournal(dir, *host);
        if (!flushed.ok() && flushed.error().Is(svc::ErrJournalIncomplete))
            flushed = svc::SaveState(dir, *host, *sessions);
        if (!flushed.ok()) {
            std::fprintf(stderr, "writer: flush: %s\n", flushed.error().Message().c_str());
            break;
        }
        std::printf("%d\n", i);  // acknowledged: it is on the disk
        std::fflush(stdout);
    }
    stop = true;
    saver.join();
    return 4;
}

// Whether the state in `dir` loads and holds writes up to `acked` with their content.
bool check(const std::string& dir, int acked, int round) {
    auto host = svc::NewFsHost();
    auto sessions = svc::NewSessionMgr(svc::TemplatePasswords{"", ""});
    // Killed before the first save, there is no state.json yet: the journal alone is replayed
    // over the seeded tree, and the load reports the missing file.
    auto loaded = svc::LoadState(dir, host.get(), *sessions);
    if (!loaded.ok() && !base::IsNotFound(loaded.error())) {
        std::fprintf(stderr, "round %d: state does not load: %s\n", round,
                     loaded.error().Message().c_str());
        return false;
    }
    auto last = host->root().ReadFile("/tmp/crash/last");
    const int held = last.ok() ? std::atoi(last.value().c_str()) : -1;
    if (held < acked) {
        std::fprintf(stderr, "round %d: acknowledged write %d, tree holds only up to %d\n", round,
                     acked, held);
        return false;
    }
    // Every file holds the newest write to it at or below what the tree reached.
    for (int i = std::max(0, held - 499); i <= held; ++i) {
        auto got = host->root().ReadFile(key(i));
        // The write after `held` may have landed without its counter: it shares a file.
        const bool newer = i + 500 == held + 1 && got.ok() && got.value() == content(held + 1);
        if (!newer && (!got.ok() || got.value() != content(i))) {
            std::fprintf(stderr, "round %d: %s lost write %d\n", round, key(i).c_str(), i);
            return false;
        }
    }
    return true;
}

int parent(const char* self, int rounds) {
    char tmpl[] = "/tmp/zelko-crash-XXXXXX";
    if (!::mkdtemp(tmpl)) return 2;
    const std::string dir = tmpl;
    std::mt19937 rng(std::random_device{}());
    int acked = -1;
    int failures = 0;
    for (int round = 0; round < rounds && failures == 0; ++round) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return 2;
        base::SpawnOptions opts;
        opts.path = self;
        opts.argv = {self, "writer", dir};
        opts.fds = {{out[1], 1}, {2, 2}};
        auto child = base::Spawn(opts);
        ::close(out[1]);
        if (!child.ok()) {
            std::fprintf(stderr, "spawn: %s\n", child.error().Message().c_str());
            return 2;
        }
        // Read acknowledgements until a random deadline, then kill without warning.
        const auto deadline =
            std::chrono::steady_clock::now() +
            std::chrono::milliseconds(std::uniform_int_distribution<>(20, 250)(rng));
        std::string pending;
        char buf[4096];
        bool ended = false;
        while (std::chrono::steady_clock::now() < deadline) {
            ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0) {
                ended = true;
                break;
            }
            pending.append(buf, static_cast<size_t>(n));
            size_t nl;
            while ((nl = pending.find('\n')) != std::string::npos) {
                acked = std::max(acked, std::atoi(pending.substr(0, nl).c_str()));
                pending.erase(0, nl + 1);
            }
        }
        (void)child.value().Kill(SIGKILL);
        (void)child.value().Wait();
        // Acknowledgements still in the pipe were sent before the kill.
        ssize_t n;
        while ((n = ::read(out[0], buf, sizeof buf)) > 0)
            pending.append(buf, static_cast<size_t>(n));
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            acked = std::max(acked, std::atoi(pending.substr(0, nl).c_str()));
            pending.erase(0, nl + 1);
        }
        ::close(out[0]);
        if (ended) {
            std::fprintf(stderr, "round %d: the writer stopped on its own\n", round);
            ++failures;
            break;
        }
        if (!check(dir, acked, round)) ++failures;
    }
    std::printf("%d rounds, %d writes acknowledged, %s\n", rounds, acked + 1,
                failures ? "FAILED" : "every acknowledged write survived");
    if (failures == 0)
        std::filesystem::remove_all(dir);
    else
        std::fprintf(stderr, "state kept in %s\n", dir.c_str());
    return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    if (argc == 3 && std::string(argv[1]) == "writer") return writer(argv[2]);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 25;
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 2;
    self[n] = '\0';
    return parent(self, rounds);
}
