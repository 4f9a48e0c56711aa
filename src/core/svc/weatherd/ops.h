#pragma once

// The operation numbers of "weatherd", the weather service, and the records its requests and
// replies carry; the service and its clients name them here.

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/time.h"

namespace zelko::svc::ops::weatherd {

inline constexpr uint32_t kWeather = 875;

}  // namespace zelko::svc::ops::weatherd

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

}  // namespace zelko::svc
