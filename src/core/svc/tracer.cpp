/*
 * Builds "traced" as a new PlaceholderService that is given only its name.
 */
#include "core/svc/tracer.h"

#include "core/svc/placeholders.h"

namespace zelko::svc {

std::unique_ptr<Service> NewTracer() {
    return std::make_unique<PlaceholderService>("traced");
}

}  // namespace zelko::svc
