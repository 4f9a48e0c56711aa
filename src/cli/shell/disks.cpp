// The texts the disk commands and the installer share.

#include "cli/shell/disks.h"

#include "base/error.h"
#include "storage/fscheck/report.h"

namespace zelko::shell {

std::string errnoText(int err) {
    constexpr std::string_view kContext = "errno";
    return base::Error::FromErrno(kContext, err).Message().substr(kContext.size() + 2);
}

std::string humanSize(uint64_t bytes) {
    return fscheck::Human(bytes);
}

}  // namespace zelko::shell
