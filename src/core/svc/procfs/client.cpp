/*
 * Packs a path into a read or list request for "procfs" and leaves sending it and decoding the
 * typed reply to callFor.
 */
#include "core/svc/procfs/client.h"

namespace zelko::svc {

base::Result<std::string> ProcfsClient::Read(std::string_view path) {
    return callFor<std::string>(caller_, "procfs", request(ops::procfs::kRead, std::string(path)));
}

base::Result<std::vector<std::string>> ProcfsClient::List(std::string_view path) {
    return callFor<std::vector<std::string>>(caller_, "procfs",
                                             request(ops::procfs::kList, std::string(path)));
}

}  // namespace zelko::svc
