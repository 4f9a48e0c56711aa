#include "core/svc/sandbox_linux.h"

#include <errno.h>
#include <linux/capability.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "base/fmt.h"
#include "base/io.h"

namespace zelko::svc {

namespace {

using base::Error;
using base::Result;

constexpr std::string_view kFsAccessGap =
    "fs_access (only the real user-data root is hidden; allow-list paths still need pivot_root)";

// The child must not rebuild its parent's view: a tmpfs over /dev there would hide the
// host's devices from everything else.
Result<void> ensureOwnMountNamespace() {
    struct stat self {};
    struct stat parent {};
    if (::stat("/proc/self/ns/mnt", &self) != 0)
        return Error::FromErrno("mount namespace: stat /proc/self/ns/mnt", errno);
    std::string parentNs = base::Sprintf("/proc/%d/ns/mnt", ::getppid());
    if (::stat(parentNs.c_str(), &parent) != 0)
        return Error::FromErrno("mount namespace: stat " + parentNs, errno);
    if (self.st_dev == parent.st_dev && self.st_ino == parent.st_ino)
        return Error::New("mount namespace: shared with the parent process",
                          base::ErrorCode::PermissionDenied);
    return {};
}

// A tmpfs over `path` with `flags` and `data`; the error reads "<what>: <cause>".
Result<void> mountTmpfs(const char* path, unsigned long flags, const char* data,
                        std::string_view what) {
    if (::mount("tmpfs", path, "tmpfs", flags, data) != 0) return Error::FromErrno(what, errno);
    return {};
}

// Whether CAP_SETPCAP, which dropping from the bounding set needs, is in the effective set.
Result<bool> haveSetPcap() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return Error::FromErrno("capget", errno);
    return (data[CAP_SETPCAP / 32].effective & (1u << (CAP_SETPCAP % 32))) != 0;
}

}  // namespace

Result<void> dropPrivileges() {
    // NOTE: a process without CAP_SETPCAP cannot shrink its bounding set, and needs not:
    // with no capabilities and no_new_privs it can gain none from it.
    if (TRY(haveSetPcap())) {
        // The kernel may know more capabilities than these headers: go on until it refuses.
        for (int cap = 0;; ++cap) {
            int in = ::prctl(PR_CAPBSET_READ, cap, 0, 0, 0);
            if (in < 0) {
                if (errno == EINVAL) break;
                return Error::FromErrno(base::Sprintf("read capability %d", cap), errno);
            }
            if (in == 1 && ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0)
                return Error::FromErrno(
                    base::Sprintf("drop capability %d from the bounding set", cap), errno);
        }
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capset, &header, none) != 0) return Error::FromErrno("capset", errno);
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return Error::FromErrno("no_new_privs", errno);
    return {};
}

const std::vector<DevNode>& sandboxDevNodes() {
    static const std::vector<DevNode> nodes = {
        {"null", 1, 3},   {"zero", 1, 5},    {"full", 1, 7},
        {"random", 1, 8}, {"urandom", 1, 9}, {"tty", 5, 0},
    };
    return nodes;
}

bool pathAllowed(const std::vector<std::string>& allowed, std::string_view path) {
    for (const std::string& a : allowed) {
        if (a == path) return true;
        if (a.size() < path.size() && path.substr(0, a.size()) == a && path[a.size()] == '/')
            return true;
    }
    return false;
}

std::vector<std::string> sandboxGaps(const SandboxPolicy& policy) {
    if (!policy.Enforce || policy.FsAccess.empty()) return {};
    return {std::string(kFsAccessGap)};
}

Result<std::vector<std::string>> applySandbox(base::SpawnOptions& cmd,
                                              const SandboxPolicy& policy) {
    if (!policy.Enforce) return std::vector<std::string>{};
    int namespaces = 0;
    if (!policy.NetAccess) namespaces |= CLONE_NEWNET;
    if (!policy.DevAccess || !policy.FsAccess.empty()) {
        // NOTE: without the entry the child would start in its new namespaces unconfined, so
        // a policy that does not encode fails the start instead.
        std::string json = TRY(base::json::Marshal(policy));
        namespaces |= CLONE_NEWNS;
        cmd.env.push_back(std::string(kSandboxEnv) + "=" + json);
    }
    cmd.namespaces |= namespaces;
    return sandboxGaps(policy);
}

Result<void> hideDev() {
    TRY(mountTmpfs("/dev", MS_NOSUID | MS_NOEXEC, "mode=0755", "tmpfs over /dev"));
    for (const DevNode& node : sandboxDevNodes()) {
        std::string path = "/dev/" + std::string(node.name);
        // mknod is subject to the umask; chmod gives the node exactly 0666.
        if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(node.major, node.minor)) != 0 ||
            ::chmod(path.c_str(), 0666) != 0)
            return Error::FromErrno("mknod " + path, errno);
    }
    return {};
}

Result<void> hideUserData(const std::vector<std::string>& allowed) {
    if (pathAllowed(allowed, kUserDataRoot)) return {};
    const std::string root(kUserDataRoot);
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return {};
        return Error::FromErrno("stat " + root, errno);
    }
    return mountTmpfs(root.c_str(), MS_NOSUID | MS_NODEV, "mode=0000", "tmpfs over " + root);
}

Result<void> buildJail(const SandboxPolicy& policy) {
    TRY(ensureOwnMountNamespace());
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return Error::FromErrno("make-rprivate /", errno);
    if (!policy.DevAccess) TRY(hideDev());
    if (!policy.FsAccess.empty()) TRY(hideUserData(policy.FsAccess));
    return {};
}

namespace internal {

Result<void> enforceSandbox(std::string_view value, DropPrivileges drop) {
    SandboxPolicy policy;
    if (!value.empty()) {
        // NOTE: a value that does not decode is refused rather than ignored: the parent asked
        // for confinement, and starting unconfined would hide that.
        auto decoded = base::json::Unmarshal(value, policy);
        if (!decoded.ok()) return Error::Wrap(std::string(kSandboxEnv), decoded.error());
    }
    if (policy.Enforce) TRY(buildJail(policy));
    if (policy.Enforce || drop == DropPrivileges::Always) return dropPrivileges();
    return {};
}

}  // namespace internal

void enforceSandboxSelf(DropPrivileges drop) {
    const std::string name(kSandboxEnv);
    const char* value = ::getenv(name.c_str());
    auto applied = internal::enforceSandbox(value ? value : "", drop);
    if (applied.ok()) return;
    // Nothing is left to report a failed write to: the process ends here.
    (void)base::Stderr().Write("zelko: sandbox enforcement failed, refusing to start: " +
                               applied.error().Message() + "\n");
    ::_exit(kSandboxExitStatus);
}

}  // namespace zelko::svc
