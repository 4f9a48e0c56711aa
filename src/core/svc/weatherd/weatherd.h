#pragma once

// The service "weatherd": the current weather and a daily forecast of up to seven days for a
// city, from a geocoding and a forecast endpoint over HTTPS, each answer kept ten minutes.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/http.h"
#include "base/json.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "core/svc/proto.h"
#include "core/svc/weatherd/ops.h"

namespace zelko::svc {

// The description of a weather code: "Clear sky", "Fog", ..., "Unknown (42)".
std::string WeatherCodeText(int64_t code);

// Where the service asks; full addresses without a query.
struct WeatherEndpoints {
    std::string geoURL;
    std::string fcURL;
};

class WeatherD final : public Service {
  public:
    using Clock = std::function<base::Time()>;

    // The weather operation only (ops.h); every failure is an error reply with operation
    // 0.
    Msg Handle(Msg request) override;
    std::string Name() const override { return "weatherd"; }

  private:
    friend std::unique_ptr<WeatherD> NewWeatherD(WeatherEndpoints endpoints,
                                                 base::http::ClientOptions options, Clock now);

    struct cacheEntry {
        WeatherReport report;
        base::Time at;
    };

    WeatherD(WeatherEndpoints endpoints, base::http::ClientOptions options, Clock now)
        : client_(std::move(options)),
          geoURL_(std::move(endpoints.geoURL)),
          fcURL_(std::move(endpoints.fcURL)),
          now_(std::move(now)) {}

    base::Result<WeatherReport> get(const std::string& city, int64_t days);
    base::Result<WeatherReport> fetch(const std::string& city, int64_t days) const;
    template <typename T>
    base::Result<void> getJSON(const std::string& url, T& target) const;

    base::Mutex mu_;
    std::map<std::string, cacheEntry> cache_ GUARDED_BY(mu_);
    const base::http::Client client_;
    const std::string geoURL_;
    const std::string fcURL_;
    const Clock now_;
};

// The service as the system runs it: endpoints from ZELKO_WEATHER_GEOCODE_URL and
// ZELKO_WEATHER_FORECAST_URL (the public ones when unset), a 10-second limit on every
// request, the system's trust store and the real clock.
std::unique_ptr<Service> NewWeatherD();
// The same with the endpoints, the client's options and the clock given (tests).
std::unique_ptr<WeatherD> NewWeatherD(WeatherEndpoints endpoints, base::http::ClientOptions options,
                                      WeatherD::Clock now);

}  // namespace zelko::svc
