/*
 * Turns each typed call into one request to the service and hands back the decoded reply or the
 * error as a Result. Install and Remove wrap the name in PkgNameArg, while Search and Info send a
 * bare string, because the service decodes each operation's argument in just that shape.
 */
#include "core/svc/pkgmgr/client.h"

namespace zelko::svc {

namespace {

// Every call is addressed to this service name.
constexpr std::string_view kService = "pkgmgr";

}  // namespace

base::Result<PkgInstallReply> PkgClient::Install(std::string_view name) {
    return callFor<PkgInstallReply>(caller_, kService,
                                    request(ops::pkgmgr::kInstall, PkgNameArg{std::string(name)}));
}

base::Result<PkgRemoveReply> PkgClient::Remove(std::string_view name) {
    return callFor<PkgRemoveReply>(caller_, kService,
                                   request(ops::pkgmgr::kRemove, PkgNameArg{std::string(name)}));
}

base::Result<std::vector<PkgInfo>> PkgClient::List() {
    return callFor<std::vector<PkgInfo>>(caller_, kService, request(ops::pkgmgr::kList));
}

base::Result<std::vector<PkgInfo>> PkgClient::Search(std::string_view query) {
    return callFor<std::vector<PkgInfo>>(caller_, kService,
                                         request(ops::pkgmgr::kSearch, std::string(query)));
}

base::Result<PkgInfo> PkgClient::Info(std::string_view name) {
    return callFor<PkgInfo>(caller_, kService, request(ops::pkgmgr::kInfo, std::string(name)));
}

}  // namespace zelko::svc
