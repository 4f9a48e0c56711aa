/*
 * Maps the store's file interface onto the base library's calls for the real disk, fixing the
 * permission modes and the read limit. It keeps no state between calls.
 */
#include "platform/vcs/os_fs.h"

#include <sys/stat.h>

#include "base/file.h"
#include "platform/vcs/repo.h"

namespace zelko::vcs {

bool GitOSFS::Exists(std::string_view path) {
    struct stat st;
    // Links are followed, so one that points nowhere does not exist; any other failed query also
    // counts as absent.
    return ::stat(std::string(path).c_str(), &st) == 0;
}

base::Result<void> GitOSFS::MkdirAll(std::string_view path) {
    return base::MkdirAll(path, 0755);
}

base::Result<std::string> GitOSFS::ReadFile(std::string_view path) {
    // Objects are its largest files; anything larger is refused before it is stored.
    return base::ReadRegularFile(path, kMaxObject);
}

base::Result<void> GitOSFS::WriteFile(std::string_view path, std::string_view bytes) {
    return base::WriteFile(path, bytes, 0644);
}

base::Result<void> GitOSFS::ReplaceFile(std::string_view path, std::string_view bytes) {
    return base::WriteFileDurable(path, bytes, 0644);
}

}  // namespace zelko::vcs
