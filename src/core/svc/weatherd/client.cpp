/*
 * Sends the request as one weather operation and decodes the reply into a WeatherReport.
 */
#include "core/svc/weatherd/client.h"

namespace zelko::svc {

base::Result<WeatherReport> WeatherClient::Weather(const WeatherRequest& req) {
    return callFor<WeatherReport>(caller_, "weatherd", request(ops::weatherd::kWeather, req));
}

}  // namespace zelko::svc
