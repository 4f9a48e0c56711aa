/*
 * Answers the weather operation with the current conditions and a forecast for a city. Handle
 * decodes the request and get fills in defaults, then looks in a cache guarded by mu_. On a miss,
 * fetch asks one HTTP endpoint for the city's coordinates and a second for the weather there, and
 * get stores the new report. Failures travel back as Results and become error replies in Handle.
 */
#include "core/svc/weatherd/weatherd.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <new>

#include "base/fmt.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "core/svc/weatherd/ops.h"

namespace zelko::svc {

namespace {

constexpr auto kCacheFor = std::chrono::minutes(10);
// The HTTP client's timeout. A new report needs two requests, one after the other, so a caller can
// wait longer than this.
constexpr auto kRequestLimit = std::chrono::seconds(10);
constexpr const char* kDefaultCity = "Hanoi";
constexpr const char* kDefaultGeoURL = "https://geocoding-api.open-meteo.com/v1/search";
constexpr const char* kDefaultForecastURL = "https://api.open-meteo.com/v1/forecast";

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// A variable that is set but empty counts as unset and gives the fallback.
std::string envOr(const char* name, const char* fallback) {
    std::string v = env(name);
    return v.empty() ? std::string(fallback) : v;
}

struct geoResult {
    std::string Name;
    std::string Country;
    double Latitude = 0;
    double Longitude = 0;
    std::string Timezone;
};
ZELKO_JSON_FIELDS(geoResult, (Name, "name"), (Country, "country"), (Latitude, "latitude"),
                  (Longitude, "longitude"), (Timezone, "timezone"))

struct geoReply {
    std::vector<geoResult> Results;
};
ZELKO_JSON_FIELDS(geoReply, (Results, "results"))

struct forecastCurrent {
    std::string Time;
    double Temperature = 0;
    double Humidity = 0;
    double Apparent = 0;
    int64_t WeatherCode = 0;
    double Wind = 0;
};
ZELKO_JSON_FIELDS(forecastCurrent, (Time, "time"), (Temperature, "temperature_2m"),
                  (Humidity, "relative_humidity_2m"), (Apparent, "apparent_temperature"),
                  (WeatherCode, "weather_code"), (Wind, "wind_speed_10m"))

// Parallel lists, one entry per day; a list may be shorter than the dates.
struct forecastDaily {
    std::vector<std::string> Time;
    std::vector<int64_t> WeatherCode;
    std::vector<double> Max;
    std::vector<double> Min;
    std::vector<double> Rain;
};
ZELKO_JSON_FIELDS(forecastDaily, (Time, "time"), (WeatherCode, "weather_code"),
                  (Max, "temperature_2m_max"), (Min, "temperature_2m_min"),
                  (Rain, "precipitation_probability_max"))

struct forecastReply {
    std::string Timezone;
    forecastCurrent Current;
    forecastDaily Daily;
};
ZELKO_JSON_FIELDS(forecastReply, (Timezone, "timezone"), (Current, "current"), (Daily, "daily"))

template <typename T>
T at(const std::vector<T>& list, size_t i) {
    // Past the end the answer is a zero value: with three dates and two minimums, the third day's
    // minimum is 0 instead of a read outside the list.
    return i < list.size() ? list[i] : T{};
}

}  // namespace

// An unlisted code keeps its number in the text, so 4 gives "Unknown (4)".
std::string WeatherCodeText(int64_t code) {
    switch (code) {
        case 0:
            return "Clear sky";
        case 1:
            return "Mainly clear";
        case 2:
            return "Partly cloudy";
        case 3:
            return "Overcast";
        case 45:
        case 48:
            return "Fog";
        case 51:
        case 53:
        case 55:
            return "Drizzle";
        case 56:
        case 57:
            return "Freezing drizzle";
        case 61:
            return "Light rain";
        case 63:
            return "Rain";
        case 65:
            return "Heavy rain";
        case 66:
        case 67:
            return "Freezing rain";
        case 71:
        case 73:
        case 75:
        case 77:
            return "Snow";
        case 80:
        case 81:
            return "Rain showers";
        case 82:
            return "Violent rain showers";
        case 85:
        case 86:
            return "Snow showers";
        case 95:
            return "Thunderstorm";
        case 96:
        case 99:
            return "Thunderstorm with hail";
        default:
            return base::Sprintf("Unknown (%d)", code);
    }
}

// The endpoint variables are read once, here; ZELKO_WEATHER_CITY is read on each request that
// names no city.
std::unique_ptr<Service> NewWeatherD() {
    base::http::ClientOptions options;
    options.timeout = kRequestLimit;
    return NewWeatherD({envOr("ZELKO_WEATHER_GEOCODE_URL", kDefaultGeoURL),
                        envOr("ZELKO_WEATHER_FORECAST_URL", kDefaultForecastURL)},
                       std::move(options), [] { return base::Now(); });
}

// Taking the clock as an argument lets a caller control the age of cached reports.
std::unique_ptr<WeatherD> NewWeatherD(WeatherEndpoints endpoints, base::http::ClientOptions options,
                                      WeatherD::Clock now) {
    return std::unique_ptr<WeatherD>(
        new WeatherD(std::move(endpoints), std::move(options), std::move(now)));
}

Msg WeatherD::Handle(Msg request) {
    try {
        if (request.Ordinal != ops::weatherd::kWeather)
            return errorReply("unknown weatherd operation");
        WeatherRequest arg;
        // Empty data is a valid request: city and days keep their empty values and get puts in the
        // defaults.
        if (!request.Data.empty()) {
            auto decoded = base::json::Unmarshal(request.Data.str(), arg);
            if (!decoded.ok())
                return errorReply("weatherd: bad request: " + decoded.error().Message());
        }
        auto report = get(arg.City, arg.Days);
        if (!report.ok()) return errorReply("weatherd: " + report.error().Message());
        return reply(ops::weatherd::kWeather, *report);
    } catch (const std::bad_alloc&) {
        return errorReply("weatherd: out of memory");
    } catch (const std::exception& e) {
        return errorReply(std::string("weatherd: ") + e.what());
    }
}

// Days below 1 become 3 and days above 7 become 7. A request for " Paris " and 0 days fetches
// "Paris" for 3 days under the key "paris|3".
base::Result<WeatherReport> WeatherD::get(const std::string& requested, int64_t days) {
    std::string city(base::unicode::TrimSpace(requested));
    if (city.empty()) city = env("ZELKO_WEATHER_CITY");
    if (city.empty()) city = kDefaultCity;
    if (days < 1) days = 3;
    if (days > 7) days = 7;
    // The day count is part of the key because it sets the length of the forecast. Lower case is
    // for the key only; fetch gets the city as it was written.
    const std::string key = base::Sprintf("%s|%d", base::unicode::ToLower(city), days);

    {
        base::MutexLock lock(mu_);
        auto it = cache_.find(key);
        // An entry exactly ten minutes old is already too old and is fetched again.
        if (it != cache_.end() && now_().Sub(it->second.at) < kCacheFor) {
            WeatherReport hit = it->second.report;
            // Set on the copy, so the stored report keeps Cached false.
            hit.Cached = true;
            return hit;
        }
    }
    // Fetched without the lock: a slow endpoint must not hold up other cities.
    WeatherReport report = TRY(fetch(city, days));
    // Reached only when fetch succeeded, so an error is never cached and the next request tries
    // again. Two requests that miss together may both fetch; the one that stores last replaces the
    // other's entry.
    base::MutexLock lock(mu_);
    cache_.insert_or_assign(key, cacheEntry{report, report.Fetched});
    return report;
}

template <typename T>
base::Result<void> WeatherD::getJSON(const std::string& url, T& target) const {
    base::http::Response resp = TRY(client_.Get(url));
    // Any status but 200 is an error, other 2xx codes included, and its body is not decoded.
    if (resp.status != 200) return base::Errorf("upstream HTTP %d", resp.status);
    return base::json::Unmarshal(resp.body, target);
}

// Geocoding comes first because the forecast is asked for by coordinates. It touches no cache,
// which lets get call it without the lock.
base::Result<WeatherReport> WeatherD::fetch(const std::string& city, int64_t days) const {
    geoReply geo;
    const std::string geoQuery = base::http::EncodeQuery(
        {{"name", city}, {"count", "1"}, {"language", "en"}, {"format", "json"}});
    if (auto r = getJSON(geoURL_ + "?" + geoQuery, geo); !r.ok()) {
        return base::Errorf("geocode %q: %w", city, r.error());
    }
    // Must come before front(), which is undefined on an empty vector.
    if (geo.Results.empty()) return base::Errorf("city not found: %s", city);
    const geoResult& place = geo.Results.front();

    forecastReply fc;
    // Coordinates are sent with four decimals, so 21.02451 goes out as 21.0245; the report keeps
    // the full value.
    const std::string fcQuery = base::http::EncodeQuery({
        {"latitude", base::Sprintf("%.4f", place.Latitude)},
        {"longitude", base::Sprintf("%.4f", place.Longitude)},
        {"current",
         "temperature_2m,relative_humidity_2m,apparent_temperature,weather_code,wind_speed_10m"},
        {"daily",
         "weather_code,temperature_2m_max,temperature_2m_min,precipitation_probability_max"},
        {"timezone", "auto"},
        {"forecast_days", base::Sprintf("%d", days)},
    });
    if (auto r = getJSON(fcURL_ + "?" + fcQuery, fc); !r.ok()) {
        return base::Errorf("forecast: %w", r.error());
    }

    WeatherReport report;
    report.City = place.Name;
    report.Country = place.Country;
    report.Latitude = place.Latitude;
    report.Longitude = place.Longitude;
    report.Timezone = fc.Timezone;
    // Filled by position in the order of WeatherNow, where the apparent temperature comes before
    // humidity, the reverse of forecastCurrent. Both are doubles, so a swap would still compile.
    report.Current = {fc.Current.Time,
                      fc.Current.Temperature,
                      fc.Current.Apparent,
                      fc.Current.Humidity,
                      fc.Current.Wind,
                      fc.Current.WeatherCode,
                      WeatherCodeText(fc.Current.WeatherCode)};
    const forecastDaily& d = fc.Daily;
    // The dates decide how many days there are; entries of other lists beyond them are ignored.
    for (size_t i = 0; i < d.Time.size(); ++i) {
        WeatherDay day;
        day.Date = d.Time[i];
        // Not read through at(): a missing code would become 0 and be described as "Clear sky".
        // This way the description stays empty.
        if (i < d.WeatherCode.size()) {
            day.Code = d.WeatherCode[i];
            day.Description = WeatherCodeText(day.Code);
        }
        day.MinC = at(d.Min, i);
        day.MaxC = at(d.Max, i);
        day.RainChance = at(d.Rain, i);
        report.Daily.push_back(std::move(day));
    }
    // Taken after both replies have arrived; get uses it as the start of the entry's cache time.
    report.Fetched = now_();
    return report;
}

}  // namespace zelko::svc
