/*
 * Builds "weatherd" as a new PlaceholderService that is given only its name.
 */
#include "core/svc/weatherd.h"

#include "core/svc/placeholders.h"

namespace zelko::svc {

std::unique_ptr<Service> NewWeatherD() {
    return std::make_unique<PlaceholderService>("weatherd");
}

}  // namespace zelko::svc
