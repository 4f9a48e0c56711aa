#pragma once

// The typed client of "weatherd": the weather report of a city, a Result whose error text is
// the service's (or the service host's) refusal word for word, and a report that does not
// decode the decoder's error under code Malformed.

#include "base/error.h"
#include "core/svc/proto.h"
#include "core/svc/weatherd/ops.h"

namespace zelko::svc {

class WeatherClient {
  public:
    // `caller` must outlive the client.
    explicit WeatherClient(Caller& caller) : caller_(caller) {}

    // The current conditions and the forecast; an empty city or day count is the service's
    // default.
    base::Result<WeatherReport> Weather(const WeatherRequest& request);

  private:
    Caller& caller_;
};

}  // namespace zelko::svc
