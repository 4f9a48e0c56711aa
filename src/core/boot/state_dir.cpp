#include <unistd.h>

#include <cstdlib>

#include "base/file.h"
#include "core/boot/boot.h"

namespace zelko::boot {

namespace {

constexpr std::string_view kDataRoot = "/zelko-data";
constexpr std::string_view kLiveStateDir = "/root/.zelko";

std::string envOrEmpty(const char* name) {
    const char* v = std::getenv(name);
    return v == nullptr ? std::string() : std::string(v);
}

bool isWorker(const internal::ProcessFacts& facts) {
    return facts.role == "worker";
}

Profile profileFromStateDir(const internal::ProcessFacts& facts, std::string_view dir) {
    if (dir.substr(0, kDataRoot.size()) == kDataRoot) return ProfileInstalledDisk;
    if (facts.pid == 1 || isWorker(facts)) return ProfileLiveUSB;
    return ProfileDevHost;
}

std::string devHostStateDir(const internal::ProcessFacts& facts) {
    if (facts.home.empty()) return std::string(kLiveStateDir);
    return base::JoinPath(facts.home, ".zelko");
}

}  // namespace

Resolved Resolve(const DataPartition& data, base::Writer& errors) {
    return internal::resolveWith(internal::ProcessFacts::Current(), data, errors);
}

namespace internal {

ProcessFacts ProcessFacts::Current() {
    ProcessFacts facts;
    facts.stateDirEnv = envOrEmpty("ZELKO_STATE_DIR");
    facts.home = envOrEmpty("HOME");
    facts.role = envOrEmpty("ZELKO_ROLE");
    facts.pid = static_cast<int>(::getpid());
    return facts;
}

Resolved resolveWith(const ProcessFacts& facts, const DataPartition& data, base::Writer& errors) {
    if (!facts.stateDirEnv.empty())
        return {profileFromStateDir(facts, facts.stateDirEnv), facts.stateDirEnv};
    // Only the init process and its worker may touch disks.
    if (facts.pid != 1 && !isWorker(facts)) return {ProfileDevHost, devHostStateDir(facts)};

    std::string mountPoint = data.mount ? data.mount() : std::string();
    if (mountPoint.empty()) return {ProfileLiveUSB, std::string(kLiveStateDir)};

    std::string dir = base::JoinPath(mountPoint, ".zelko");
    // A directory that cannot be made shows up later, where something is written to it.
    (void)base::MkdirAll(dir, 0700);
    if (data.validateManifest) {
        base::Result<void> checked = data.validateManifest(dir);
        if (!checked.ok() && !base::IsNotFound(checked.error())) {
            // Boot goes on whether or not stderr takes the line.
            (void)errors.Write("boot: install manifest: " + checked.error().Message() + "\n");
        }
    }
    return {ProfileInstalledDisk, dir};
}

}  // namespace internal

}  // namespace zelko::boot
