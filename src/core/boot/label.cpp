#include <string_view>

#include "core/boot/boot.h"

namespace zelko::boot {

namespace {

constexpr std::string_view kAdjectives[32] = {
    "azure",  "briny",   "coral",  "deep",  "drifting", "ebbing", "foamy",    "glassy",
    "hidden", "hazy",    "jade",   "pale",  "lucent",   "misty",  "north",    "pearl",
    "quiet",  "rolling", "salt",   "tidal", "dim",      "vast",   "windward", "amber",
    "cobalt", "dusk",    "marine", "faint", "stormy",   "teal",   "shallow",  "far",
};

constexpr std::string_view kNouns[32] = {
    "tide",  "reef",    "cove",   "swell",  "wave",   "foam",  "haze",    "calm",
    "drift", "current", "harbor", "lagoon", "depth",  "wake",  "shoal",   "dune",
    "delta", "gulf",    "fjord",  "atoll",  "system", "mist",  "sound",   "strait",
    "bay",   "spray",   "ebb",    "flow",   "brine",  "marsh", "channel", "fathom",
};

}  // namespace

std::string DeviceLabelFromGUID(const std::array<uint8_t, 16>& guid) {
    std::string label = "kiv-";
    label += kAdjectives[guid[3] & 31];
    label += '-';
    label += kNouns[guid[0] & 31];
    return label;
}

}  // namespace zelko::boot
