/*
 * Backs the save store with an object store and works out and prepares the folder it lives in. The
 * header's Save and Load templates do the JSON work and end in put and get here, which add the
 * bucket. PrivateSaveFolder picks a path with SaveFolder and then passes it through MakePrivate,
 * so a caller gets the path only once the folder has been checked.
 */
#include "apps/kivsave/kivsave.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "base/file.h"

namespace zelko::kivsave {

namespace {

constexpr std::string_view kDataRoot = "/zelko-data";

// An unset variable and an empty one give the same result, which lets saveFolderFor test for
// emptiness alone.
std::string envOrEmpty(const char* name) {
    const char* v = std::getenv(name);
    return v == nullptr ? std::string() : std::string(v);
}

// stat follows symbolic links, so a link to a directory counts; a failing stat counts as no
// directory.
bool isDir(std::string_view path) {
    struct stat st;
    return ::stat(std::string(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

base::Error folderError(const std::string& folder, std::string_view cause, base::ErrorCode code) {
    return base::Error::New("kivsave: save folder " + folder + ": " + std::string(cause), code);
}

}  // namespace

// Passes on the object store's own object by reference, since callers compare it by identity.
const base::Error& ErrNotFound() {
    return objstore::ErrNotFound();
}

Store::Store(std::unique_ptr<objstore::Store> store, std::string bucket)
    : store_(std::move(store)), bucket_(std::move(bucket)) {}

base::Result<void> Store::put(std::string_view key, std::string_view data) {
    return store_->Put(bucket_, key, data);
}

base::Result<std::string> Store::get(std::string_view key) {
    return store_->Get(bucket_, key);
}

base::Result<void> Store::TrimHistory(base::Duration keep, base::Time now) {
    // A window already configured wins and `keep` is then ignored. A new one is set before Expire,
    // so this same call can apply it.
    if (!store_->UndoTTL(bucket_).second) TRY(store_->SetUndoTTL(bucket_, keep));
    TRY(store_->Expire(now));
    return {};
}

Store New(std::unique_ptr<objstore::Store> store, std::string bucket) {
    return Store(std::move(store), std::move(bucket));
}

std::string SaveFolder() {
    return internal::saveFolderFor(envOrEmpty("ZELKO_STATE_DIR"), isDir(kDataRoot),
                                   envOrEmpty("TMPDIR"));
}

// Creating comes first and an existing folder is accepted, so new and old folders go through the
// same checks below.
base::Result<void> MakePrivate(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0) {
        if (errno == ENOENT) {
            // A missing parent (a state directory not made yet): the whole chain is ours.
            if (auto r = base::MkdirAll(folder, 0700); !r.ok()) {
                return folderError(folder, r.error().Message(), r.error().Code());
            }
        } else if (errno != EEXIST) {
            return base::Error::FromErrno("kivsave: save folder " + folder, errno);
        }
    }
    // O_NOFOLLOW: a symbolic link planted where the folder should be is refused, never
    // followed to wherever it points.
    base::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        // Kept at once, because later calls may overwrite errno.
        const int err = errno;
        if (err == ELOOP || err == ENOTDIR) {
            return folderError(folder, "not a directory (or a symbolic link)",
                               base::ErrorCode::PermissionDenied);
        }
        return base::Error::FromErrno("kivsave: save folder " + folder, err);
    }
    // Owner and mode are read and changed through the open descriptor, so they concern the folder
    // that was opened even if the path is renamed meanwhile.
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) {
        return base::Error::FromErrno("kivsave: save folder " + folder, errno);
    }
    if (st.st_uid != ::geteuid()) {
        return folderError(folder, "belongs to another user", base::ErrorCode::PermissionDenied);
    }
    // 077 picks the group and other bits: 0755 leaves 055 and is narrowed, while 0700 leaves 0 and
    // is not touched.
    if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) {
        return base::Error::FromErrno("kivsave: save folder " + folder, errno);
    }
    return {};
}

base::Result<std::string> PrivateSaveFolder() {
    std::string folder = SaveFolder();
    TRY(MakePrivate(folder));
    return folder;
}

namespace internal {

// Takes its inputs as arguments and reads nothing itself, so the rule can be tested without
// changing the machine.
std::string saveFolderFor(std::string_view stateDir, bool dataDirIsDir, std::string_view tmpdir) {
    if (!stateDir.empty()) return base::JoinPath(stateDir, "saves");
    // An installed system keeps its state directory on the data disk: the save goes there
    // even when the process was not told the directory.
    if (dataDirIsDir) return std::string(kDataRoot) + "/.zelko/saves";
    return std::string(tmpdir.empty() ? std::string_view("/tmp") : tmpdir) + "/zelko-save";
}

}  // namespace internal

}  // namespace zelko::kivsave
