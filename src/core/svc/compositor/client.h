#pragma once

// The typed client of "compositor", the graphical desktop: its catalogue of applications,
// their isolated processes, a launch, a kill and a screenshot. Each is a Result whose error
// text is the desktop's refusal word for word (Refused() in its chain); a request that is not
// delivered fails with "no desktop session: " and the host's reason, and a reply that does
// not decode with the decoder's error under code Malformed. A launch, kill or screenshot
// refused to a caller that is neither root, the owner nor the screen's login fails with code
// PermissionDenied.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/svc/compositor/ops.h"
#include "core/svc/proto.h"

namespace zelko::svc {

class CompositorClient {
  public:
    // `caller` must outlive the client.
    explicit CompositorClient(Caller& caller) : caller_(caller) {}

    // The applications the desktop declares.
    base::Result<std::vector<AppInfo>> Catalogue();
    // The processes of the isolated applications.
    base::Result<std::vector<AppProcess>> Processes();
    // Opens the application `name` (its name or its service); the desktop's word on it.
    base::Result<std::string> Launch(std::string_view name);
    // Kills the application process `instance`; the desktop's word on it.
    base::Result<std::string> Kill(std::string_view instance);
    // The PNG bytes of what the desktop's screen shows. NOTE: a request that is not
    // delivered fails with the host's own error, unchanged: a caller only learns that the
    // desktop has no screen to give and looks elsewhere. A result that is no base64 text
    // fails with the decoder's error under code Malformed.
    base::Result<std::string> Screenshot();

  private:
    Caller& caller_;
};

}  // namespace zelko::svc
