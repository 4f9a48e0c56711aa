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

namespace zelko::svc {

// The argument of the weather operation; both fields may be left out, and are when empty.
struct WeatherRequest {
    std::string City;
    int64_t Days = 0;
};
ZELKO_JSON_FIELDS(WeatherRequest, (City, "city", OmitEmpty), (Days, "days", OmitEmpty))

struct WeatherNow {
    std::string Time;
    double TempC = 0;
    double FeelsLikeC = 0;
    double Humidity = 0;
    double WindKmh = 0;
    int64_t Code = 0;
    std::string Description;
};
ZELKO_JSON_FIELDS(WeatherNow, (Time, "time"), (TempC, "temp_c"), (FeelsLikeC, "feels_c"),
                  (Humidity, "humidity"), (WindKmh, "wind_kmh"), (Code, "code"),
                  (Description, "desc"))

struct WeatherDay {
    std::string Date;
    double MinC = 0;
    double MaxC = 0;
    double RainChance = 0;
    int64_t Code = 0;
    std::string Description;
};
ZELKO_JSON_FIELDS(WeatherDay, (Date, "date"), (MinC, "min_c"), (MaxC, "max_c"),
                  (RainChance, "rain_pct"), (Code, "code"), (Description, "desc"))

// The reply of the weather operation.
struct WeatherReport {
    std::string City;
    std::string Country;
    double Latitude = 0;
    double Longitude = 0;
    std::string Timezone;
    WeatherNow Current;
    std::vector<WeatherDay> Daily;
    base::Time Fetched;
    bool Cached = false;
};
ZELKO_JSON_FIELDS(WeatherReport, (City, "city"), (Country, "country", OmitEmpty), (Latitude, "lat"),
                  (Longitude, "lon"), (Timezone, "tz", OmitEmpty), (Current, "current"),
                  (Daily, "daily", OmitEmpty), (Fetched, "fetched"), (Cached, "cached", OmitEmpty))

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

    // The weather operation only (weatherd_ops.h); every failure is an error reply with operation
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
