#include "core/svc/sockdir.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/file.h"

namespace zelko::svc {

using base::Error;
using base::ErrorCode;
using base::Result;

namespace {

Error refused(const std::string& dir, std::string_view why) {
    return Error::New("svc: socket directory " + dir + ": " + std::string(why),
                      ErrorCode::PermissionDenied);
}

}  // namespace

namespace internal {

Result<std::string> sockDirUnder(std::string_view base) {
    std::string parent(base.empty() ? "/tmp" : base);
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    const std::string dir = parent + "/zelko-svc";
    // The parents are ordinary directories; only the last one must be ours alone.
    if (auto made = base::MkdirAll(parent, 0755); !made.ok()) return made.error();
    // mkdir never follows a symlink planted at the path: it fails with EEXIST instead.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return Error::FromErrno("svc: mkdir " + dir, errno);
    // NOTE: O_NOFOLLOW | O_DIRECTORY checks what is there now without following a symlink,
    // and fchmod then acts on exactly the directory that was checked.
    base::Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ELOOP || errno == ENOTDIR) return refused(dir, "not a directory of ours");
        return Error::FromErrno("svc: open " + dir, errno);
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return Error::FromErrno("svc: stat " + dir, errno);
    if (!S_ISDIR(st.st_mode)) return refused(dir, "not a directory of ours");
    if (st.st_uid != ::geteuid()) return refused(dir, "owned by another user");
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0)
        return Error::FromErrno("svc: chmod " + dir, errno);
    return dir;
}

}  // namespace internal

Result<std::string> SockDir() {
    const char* tmp = std::getenv("TMPDIR");
    return internal::sockDirUnder(tmp == nullptr ? "" : tmp);
}

}  // namespace zelko::svc
