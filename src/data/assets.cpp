/*
 * Adds up the sizes of a fixed list of file names in a directory taken from the environment. The
 * directory is looked up anew on each DataSize call, so a changed variable counts from the next
 * call.
 */
#include "data/assets.h"

#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace zelko::data {

namespace {

constexpr std::array<std::string_view, 7> kAssetFiles = {
    "tzdata.bin",   "unicode.bin", "fonts.bin", "locale.bin",
    "firmware.bin", "keymap.bin",  "icons.bin",
};

}  // namespace

std::string DataDir() {
    const char* dir = std::getenv("ZELKO_DATA_DIR");
    if (dir == nullptr || *dir == '\0') return "data/assets";
    return dir;
}

int64_t DataSize() {
    const std::filesystem::path dir(DataDir());
    int64_t total = 0;
    for (std::string_view name : kAssetFiles) {
        // Folds redundant separators and dots: "./assets//" with "fonts.bin" becomes
        // "assets/fonts.bin".
        const std::string path = (dir / name).lexically_normal().string();
        struct stat st;
        if (::stat(path.c_str(), &st) == 0) total += st.st_size;
    }
    return total;
}

}  // namespace zelko::data
