#pragma once

// What the benchmarks of our HTTP servers beside nginx share: a command's output, the
// process's peak memory, nginx started over a directory, and one wrk run as an iteration.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "base/http.h"

namespace zelko::benchwrk {

inline std::string run(const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

inline double peakRSSKiB() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6);
    return 0;
}

// nginx with `workers` worker processes on 127.0.0.1:`port`, its files in `dir`, serving
// with sendfile what `server` (the lines inside its server block beyond listen) says; it is
// waited for until `probe` (a path) answers. Gives its process id, -1 when it cannot start.
inline pid_t startNginx(const std::string& dir, int port, int workers, const std::string& server,
                        const std::string& probe) {
    std::ofstream(dir + "/nginx.conf")
        << (::geteuid() == 0 ? "user root;\n" : "") << "worker_processes " << workers
        << ";\ndaemon off;\npid " << dir << "/nginx.pid;\nerror_log " << dir
        << "/nginx.err;\nevents { worker_connections 1024; }\nhttp {\n access_log off;\n"
        << " sendfile on;\n client_body_temp_path " << dir
        << "/ngtmp;\n server {\n  listen 127.0.0.1:" << port << ";\n"
        << server << " }\n}\n";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execlp("nginx", "nginx", "-c", (dir + "/nginx.conf").c_str(), "-p", dir.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + probe;
    for (int i = 0; i < 100 && !base::http::Client().Get(url).ok(); ++i) ::usleep(20000);
    return pid;
}

inline void stopNginx(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    (void)run("sleep 0.2");
}

// Our server and nginx over one scratch directory: a benchmark's servers derive from it, so
// theirs is gone before nginx stops and the directory is removed.
struct ServerPair {
    ServerPair() = default;
    ServerPair(const ServerPair&) = delete;
    ServerPair& operator=(const ServerPair&) = delete;
    ~ServerPair() {
        stopNginx(nginx);
        std::filesystem::remove_all(dir);
    }

    std::string dir, ours, theirs;  // the directory and the base URLs of both servers
    pid_t nginx = -1;
};

// One wrk run of two threads, its command line after `prefix` ("taskset -c 2,3 "); sets the
// iteration's time to that of one request.
inline void wrk(benchmark::State& state, const std::string& url, int conns, int secs,
                const std::string& script = "", const std::string& prefix = "") {
    for (auto _ : state) {
        std::string cmd =
            prefix + "wrk -t2 -c" + std::to_string(conns) + " -d" + std::to_string(secs) + "s ";
        if (!script.empty()) cmd += "-s " + script + " ";
        const std::string out = run(cmd + url + " 2>&1");
        std::smatch m;
        double rps = 0;
        if (std::regex_search(out, m, std::regex("Requests/sec:\\s+([0-9.]+)")))
            rps = std::stod(m[1]);
        if (rps <= 0 || out.find("Non-2xx") != std::string::npos) {
            state.SkipWithError(("wrk: " + out).c_str());
            return;
        }
        state.SetIterationTime(1.0 / rps);
        state.counters["req/s"] = rps;
    }
    state.counters["peak_rss_KiB"] = peakRSSKiB();
}

}  // namespace zelko::benchwrk
