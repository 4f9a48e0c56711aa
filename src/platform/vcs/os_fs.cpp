#include "platform/vcs/os_fs.h"

#include <sys/stat.h>

#include "base/file.h"

namespace zelko::vcs {

bool GitOSFS::Exists(std::string_view path) {
    struct stat st;
    return ::stat(std::string(path).c_str(), &st) == 0;
}

base::Result<void> GitOSFS::MkdirAll(std::string_view path) {
    return base::MkdirAll(path, 0755);
}

base::Result<std::string> GitOSFS::ReadFile(std::string_view path) {
    return base::ReadRegularFile(path);
}

base::Result<void> GitOSFS::WriteFile(std::string_view path, std::string_view bytes) {
    return base::WriteFile(path, bytes, 0644);
}

base::Result<void> GitOSFS::ReplaceFile(std::string_view path, std::string_view bytes) {
    return base::WriteFileDurable(path, bytes, 0644);
}

}  // namespace zelko::vcs
