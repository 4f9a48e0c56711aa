// The SFTP subsystem's outside input: a client's packets, served over a small home directory
// that holds a link leading out of it. Whatever the packets, nothing beside the home changes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "base/file.h"
#include "base/io.h"
#include "core/initramfs/cpio.h"
#include "core/svc/sshd/sftp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zelko;
    namespace fs = std::filesystem;
    static const std::string top = [] {
        char tmpl[] = "/tmp/sftp_fuzz.XXXXXX";
        std::string t = ::mkdtemp(tmpl);
        ::mkdir((t + "/outside").c_str(), 0755);
        std::ofstream(t + "/outside/secret") << "secret";
        return t;
    }();
    const std::string home = top + "/home";
    std::error_code ec;
    fs::remove_all(home, ec);
    fs::create_directories(home + "/docs");
    std::ofstream(home + "/docs/a.txt") << "hello";
    fs::create_symlink("../outside", home + "/out", ec);

    initramfs::BytesReader in(std::string_view(reinterpret_cast<const char*>(data), size));
    base::NullWriter out;
    (void)svc::ServeSFTP(in, out, svc::SFTPAccount{"user", home});

    auto secret = base::ReadFile(top + "/outside/secret");
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(top + "/outside", ec)) ++entries;
    if (!secret.ok() || *secret != "secret" || entries != 1) std::abort();
    return 0;
}
