/*
 * Finds programs, gives them a scratch folder and runs them, either as a long-lived peer or as a
 * command awaited to its end. A test would look up a path with findProgram, start a Peer with it
 * and call WaitLine until the peer prints that it is ready. Both ways of running use posix_spawn
 * without a PATH search, so the first argument must already be a path. Failures come back as empty
 * values, -1 or Started() being false, and a test has to check them. SessionTesting stands apart:
 * it makes a session whose time and trust store the test controls.
 */
#pragma once

// Tests only: real peers on loopback (the python3 script server and openssl s_server),
// started and stopped by the test, with their temporary folders.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "web/fetch/session.h"

// Handed to posix_spawn, so that children run with the test's own environment.
extern char** environ;

namespace zelko::fetch {

// Builds sessions on a clock of the test's.
struct SessionTesting {
    static std::unique_ptr<Session> New(Session::Clock clock, std::string caPem = {}) {
        auto s = std::unique_ptr<Session>(new Session(std::move(clock)));
        // The trust store is set before the session is handed out; each client the session builds
        // then takes a copy of it.
        s->caPem_ = std::move(caPem);
        return s;
    }
};

}  // namespace zelko::fetch

namespace zelko::fetch::testing {

// The path of a program, or "" when it is not installed.
inline std::string findProgram(const std::vector<std::string>& candidates) {
    // Candidates are tried in order, each through all of PATH before the next. A name with a slash
    // is tested as it stands and never looked up in PATH.
    for (const auto& c : candidates) {
        if (c.find('/') != std::string::npos) {
            if (access(c.c_str(), X_OK) == 0) return c;
            continue;
        }
        const char* path = std::getenv("PATH");
        std::string dirs = path ? path : "/usr/bin:/bin";
        size_t start = 0;
        // The last folder has no colon behind it, so its end is the length of the string. With
        // "/usr/bin:/bin" the starts are 0 and 9, and then 14 passes the length of 13 and ends the
        // loop.
        while (start <= dirs.size()) {
            size_t end = dirs.find(':', start);
            if (end == std::string::npos) end = dirs.size();
            const std::string p = dirs.substr(start, end - start) + "/" + c;
            if (access(p.c_str(), X_OK) == 0) return p;
            start = end + 1;
        }
    }
    return {};
}

// A temporary folder removed with everything in it.
class TempDir {
  public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "fetch_test.XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in place. On failure path_ stays empty,
        // which callers can test and the destructor takes as nothing to remove.
        if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
    }
    ~TempDir() {
        // With an error code remove_all reports a failure there instead of throwing out of a
        // destructor.
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

// A child process with a pipe on its standard input and output; killed and reaped when
// dropped.
class Peer {
  public:
    explicit Peer(const std::vector<std::string>& argv, const std::string& dir = "") {
        int in[2], out[2];
        // Close-on-exec keeps the pipe ends out of every spawned program; only the copies made by
        // dup2 below, which lack the flag, reach the child as its descriptors 0 and 1.
        if (pipe2(in, O_CLOEXEC) != 0) return;
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
        std::vector<char*> args;
        // The pointers borrow the strings of argv, which outlive the spawn call; the list must end
        // in a null pointer.
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        // The parent drops the child's ends. If it kept out[1] open, a read from stdout_ would
        // never see the end of the stream after the child exits.
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }
    ~Peer() {
        // The test for a positive pid matters: kill with -1 would signal every process it may
        // reach. Waiting after the kill reaps the child, so no zombie is left.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (stdin_ >= 0) close(stdin_);
        if (stdout_ >= 0) close(stdout_);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool Started() const { return pid_ > 0; }

    // Reads output until a line holding `marker` (any line when empty) or the time-out; the
    // line, or none.
    std::optional<std::string> WaitLine(const std::string& marker,
                                        std::chrono::milliseconds timeout) {
        // One deadline covers the whole call, however many reads it takes, and the steady clock is
        // not moved by changes to the system time.
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            size_t nl;
            // Lines already buffered are searched before any waiting. Lines without the marker are
            // dropped for good, while what follows the match stays buffered for the next call.
            while ((nl = buffered_.find('\n')) != std::string::npos) {
                std::string line = buffered_.substr(0, nl);
                buffered_.erase(0, nl + 1);
                if (marker.empty() || line.find(marker) != std::string::npos) return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{stdout_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char buf[4096];
            const ssize_t n = read(stdout_, buf, sizeof buf);
            // The peer has closed its output or the read failed; an unfinished last line stays in
            // the buffer and is not returned.
            if (n <= 0) return std::nullopt;
            buffered_.append(buf, static_cast<size_t>(n));
        }
    }

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string buffered_;
};

// Runs a command to its end within `timeout`; its exit status, or -1.
inline int runCommand(const std::vector<std::string>& argv, const std::string& dir,
                      std::chrono::seconds timeout = std::chrono::seconds(30)) {
    pid_t pid = -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    const auto end = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    // WNOHANG makes waitpid return 0 while the child still runs, so the loop can look at the
    // deadline between naps of 10 ms.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            // The killed child is still reaped before the time-out is reported as -1.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A child ended by a signal has no exit status and counts as -1 too.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace zelko::fetch::testing
