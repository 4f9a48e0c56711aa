#include "core/svc/crond.h"

#include "core/svc/placeholders.h"

namespace zelko::svc {

std::unique_ptr<Service> NewCronD() {
    return std::make_unique<PlaceholderService>("crond");
}

}  // namespace zelko::svc
