// Image layers and references from a registry: whatever the bytes, the extractor writes only
// beneath its root (the one directory beside it stays alone in their parent), and a reference
// that parses never names a path outside the image store.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/container/extract.h"
#include "platform/container/reference.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string_view firstLine = bytes.substr(0, bytes.find('\n'));
    if (auto ref = zelko::container::ParseReference(firstLine); ref.ok()) {
        for (const std::string& part : {ref->name, ref->tag})
            if (part.empty() || part.find("..") == 0 || part.find("/..") != std::string::npos ||
                part.front() == '/')
                std::abort();
    }

    static const fs::path parent =
        fs::temp_directory_path() / ("zelko-layer-fuzz-" + std::to_string(::getpid()));
    const fs::path root = parent / "root";
    std::error_code ec;
    fs::remove_all(parent, ec);
    fs::create_directories(root, ec);
    const int fd = ::memfd_create("layer", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (::write(fd, data, size) == static_cast<ssize_t>(size) && ::lseek(fd, 0, SEEK_SET) == 0)
        (void)zelko::container::ExtractLayer(fd, root.string());
    ::close(fd);
    for (const auto& e : fs::directory_iterator(parent, ec))
        if (e.path() != root) std::abort();
    fs::remove_all(parent, ec);
    return 0;
}
