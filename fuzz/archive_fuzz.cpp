// The tar reader over hostile archives, plain and gzip: listing, and extraction into a scratch
// folder under a small limit, after which nothing may stand outside that folder.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/file.h"
#include "storage/tar/archive.h"
#include "storage/tar/archive_testing.h"

using namespace zelko;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One scratch folder per process: the archive file and, beside it, the output folder.
    static tar::testing::ScratchDir dir;
    if (dir.path().empty()) return 0;
    const std::string archive = dir / "in.tar";
    const std::string dest = dir / "out";
    std::error_code ec;
    std::filesystem::remove_all(dest, ec);
    std::filesystem::create_directory(dest, ec);
    if (!base::WriteFile(archive, std::string_view(reinterpret_cast<const char*>(data), size), 0600)
             .ok())
        return 0;
    (void)tar::List(archive);
    (void)tar::Extract(archive, dest, int64_t{1} << 20);
    // Whatever the archive said, the scratch folder holds only the archive and the output.
    for (const auto& e : std::filesystem::directory_iterator(dir.path(), ec)) {
        const std::string name = e.path().filename().string();
        if (name != "in.tar" && name != "out") __builtin_trap();
    }
    return 0;
}
