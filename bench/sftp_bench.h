#pragma once

// What the SFTP benchmarks share: the file they move, and this program as ServeSFTP's
// server on its standard input and output (for `sftp -D`).

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/io.h"
#include "core/svc/sshd/sftp.h"

namespace zelko::benchsftp {

// `bytes` of reproducible noise at `path`, so that nothing compresses the transfer away.
inline void WriteRandomFile(const std::string& path, size_t bytes) {
    std::mt19937_64 rng(7);
    std::vector<uint64_t> chunk((1 << 20) / 8);
    std::ofstream out(path, std::ios::binary);
    for (size_t done = 0; done < bytes; done += chunk.size() * 8) {
        for (uint64_t& w : chunk) w = rng();
        out.write(reinterpret_cast<const char*>(chunk.data()),
                  static_cast<std::streamsize>(chunk.size() * 8));
    }
}

// The arguments that start this program as the server: "<program> --serve <home>".
inline bool IsServeCommand(int argc, char** argv) {
    return argc == 3 && std::string(argv[1]) == "--serve";
}

// Serves one SFTP session on standard input and output with `home` as its root; the exit
// status of the program.
inline int Serve(const char* home) {
    base::FdReader in(0);
    base::FdWriter out(1);
    auto r = svc::ServeSFTP(in, out, svc::SFTPAccount{"bench", home});
    if (!r.ok()) std::fprintf(stderr, "%s\n", r.error().Message().c_str());
    return r.ok() ? 0 : 1;
}

}  // namespace zelko::benchsftp
