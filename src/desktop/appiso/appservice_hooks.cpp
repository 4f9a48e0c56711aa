// The isolation package's hooks in the process registry: kept apart from the app service so
// that a program (or test) that builds app services itself does not need the compositor's
// process table.

#include "desktop/appiso/app.h"
#include "platform/appmanifest/manifest.h"

namespace zelko::appiso {

void InstallHooks() {
    appmanifest::ProcessRegistry().SetIsolationHooks({NewAppService, Running});
}

}  // namespace zelko::appiso
