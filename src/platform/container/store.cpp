#include "platform/container/store.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/file.h"
#include "base/fmt.h"
#include "base/thread_annotations.h"
#include "platform/container/reference.h"

namespace zelko::container {

namespace {

constexpr const char* kDefaultRoot = "/zelko-data/containers";

// One probe at a time: two checks must not take each other's link for a missing one.
base::Mutex& storeCheckMu() {
    static base::Mutex mu;
    return mu;
}

base::Result<void> ensureStoreLocked(std::string_view root) REQUIRES(storeCheckMu()) {
    TRY(base::MkdirAll(root, 0755));
    const std::string probe = std::string(root) + "/.symtest";
    (void)::unlink(probe.c_str());
    if (::symlink("x", probe.c_str()) == 0) {
        (void)::unlink(probe.c_str());
        return {};
    }
    if (::mount("tmpfs", std::string(root).c_str(), "tmpfs", 0, nullptr) != 0) {
        const int err = errno;
        return base::Error::Wrap(
            base::Sprintf("%s cannot hold symlinks and tmpfs fallback failed", root),
            base::Error::FromErrno("mount tmpfs", err));
    }
    (void)::mkdir((std::string(root) + "/images").c_str(), 0755);
    (void)::mkdir((std::string(root) + "/run").c_str(), 0755);
    return {};
}

}  // namespace

std::string StoreRoot() {
    const char* root = std::getenv("ZELKO_CONTAINER_STORE");
    return root && *root ? std::string(root) : std::string(kDefaultRoot);
}

base::Result<void> EnsureStore(std::string_view root) {
    base::MutexLock lock(storeCheckMu());
    return ensureStoreLocked(root);
}

base::Result<std::string> ImageRootfs(std::string_view root, std::string_view ref) {
    const Reference r = TRY(ParseReference(ref));
    return base::Sprintf("%s/images/%s/%s", root, r.name, r.tag);
}

}  // namespace zelko::container
