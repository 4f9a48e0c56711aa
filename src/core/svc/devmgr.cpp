#include "core/svc/devmgr.h"

#include "core/svc/placeholders.h"

namespace zelko::svc {

std::unique_ptr<Service> NewDevMgr() {
    return std::make_unique<PlaceholderService>("devmgr");
}

}  // namespace zelko::svc
