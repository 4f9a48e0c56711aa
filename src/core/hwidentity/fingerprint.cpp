/*
 * Derives the machine id and label from the best source at hand. The install disk's GUID settles
 * both when there is one; otherwise one firmware value, one network address and the machine-id are
 * read in that order, placeholders are dropped, and the rest is joined and hashed. A source that
 * cannot be read counts as empty and the next one is tried.
 */
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/file.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "core/boot/boot.h"
#include "core/hwidentity/hwidentity.h"
#include "storage/diskpart/gpt.h"

namespace zelko::hwidentity {

namespace {

// Hardware values are one short line; anything longer is not one.
constexpr size_t kMaxValueSize = 4096;
constexpr size_t kMaxLabelSize = 24;

// Firmware fills unset DMI fields with placeholders that would make every machine alike.
bool meaningful(std::string_view value) {
    return !value.empty() && !base::strings::EqualFoldASCII(value, "none") &&
           value != "00000000-0000-0000-0000-000000000000";
}

std::string readTrimmed(const std::string& path) {
    base::Result<std::string> content = base::ReadFile(path, kMaxValueSize);
    return content.ok() ? std::string(base::strconv::TrimSpace(*content)) : std::string();
}

}  // namespace

namespace internal {

std::string readFirst(std::string_view root, const std::vector<std::string_view>& paths) {
    for (std::string_view p : paths) {
        std::string value = readTrimmed(std::string(root) + std::string(p));
        // A blank file lets the search go on, but a placeholder such as "None" ends it here and is
        // dropped later by Fingerprint.
        if (!value.empty()) return value;
    }
    return "";
}

std::string firstMAC(std::string_view root) {
    std::string dir = std::string(root) + "/sys/class/net";
    std::vector<std::pair<std::string, std::string>> candidates;  // path, interface
    std::error_code ec;
    // A missing directory sets ec, so the loop is not entered and the result is "".
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // The user-space stack's tap "kivtap0" gets a new address from the kernel at every
        // boot, like the virtual pairs and bridges.
        if (name == "lo" || name == "kivtap0" || name.rfind("veth", 0) == 0 ||
            name.rfind("docker", 0) == 0) {
            continue;
        }
        candidates.emplace_back(dir + "/" + name + "/address", name);
    }
    // Directory order is not fixed; sorting by path makes the same set of interfaces give the same
    // choice each time, "enp1s0" before "wlp2s0".
    std::sort(candidates.begin(), candidates.end());
    for (const auto& [path, name] : candidates) {
        std::string mac = readTrimmed(path);
        if (mac.empty() || mac == "00:00:00:00:00:00") continue;
        return mac;
    }
    return "";
}

}  // namespace internal

Identity Fingerprint(const Sources& sources) {
    // An empty std::function throws when called, so it is tested first.
    if (sources.installDiskGUID) {
        if (std::optional<DiskGUID> guid = sources.installDiskGUID()) {
            return {diskpart::FormatGUID(*guid), boot::DeviceLabelFromGUID(*guid), true};
        }
    }
    // The order is part of the id: swapping two values changes the hash on machines that have
    // both.
    const std::string values[] = {
        internal::readFirst(
            sources.root, {"/sys/class/dmi/id/product_uuid", "/sys/class/dmi/id/board_serial",
                           "/sys/class/dmi/id/product_serial", "/sys/class/dmi/id/chassis_serial"}),
        internal::firstMAC(sources.root),
        internal::readFirst(sources.root, {"/etc/machine-id", "/var/lib/dbus/machine-id"}),
    };
    std::string joined;
    std::string first;
    for (const std::string& v : values) {
        if (!meaningful(v)) continue;
        if (first.empty()) {
            first = v;
        } else {
            joined += '|';
        }
        joined += v;
    }
    if (first.empty()) return {"", "unknown-device", false};
    base::crypto::Sha256Digest sum = base::crypto::Sha256(joined);
    std::string id =
        base::HexEncode(std::string_view(reinterpret_cast<const char*>(sum.data()), 16));
    return {id, first.substr(0, kMaxLabelSize), false};
}

}  // namespace zelko::hwidentity
