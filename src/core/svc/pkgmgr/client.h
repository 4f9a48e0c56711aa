#pragma once

// The typed client of "pkgmgr": one method per operation; an error's text is the service's
// refusal word for word.

#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/svc/pkgmgr/ops.h"
#include "core/svc/proto.h"

namespace zelko::svc {

class PkgClient {
  public:
    // `caller` must outlive the client.
    explicit PkgClient(Caller& caller) : caller_(caller) {}

    base::Result<PkgInstallReply> Install(std::string_view name);
    base::Result<PkgRemoveReply> Remove(std::string_view name);
    // The installed packages by name; none when nothing is installed.
    base::Result<std::vector<PkgInfo>> List();
    // The catalogue entries matching `query` by name; none when nothing matches.
    base::Result<std::vector<PkgInfo>> Search(std::string_view query);
    base::Result<PkgInfo> Info(std::string_view name);

  private:
    Caller& caller_;
};

}  // namespace zelko::svc
