#include "core/svc/socketmgr.h"

#include "core/svc/placeholders.h"

namespace zelko::svc {

std::unique_ptr<Service> NewSocketMgr() {
    return std::make_unique<PlaceholderService>("socketd");
}

}  // namespace zelko::svc
