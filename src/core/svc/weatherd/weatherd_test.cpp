/*
 * Drives a WeatherD against a loopback HTTPS server and compares reply bytes, error texts and the
 * exact request targets the server saw. The fixture holds a test CA, the server, two canned
 * answers and a settable clock; the server's handler and the service's clock read that state under
 * one mutex. A test builds a service, sends a Msg through Handle, then looks at the reply and at
 * the server's request log. The log lives as long as the fixture while a cache belongs to one
 * service, so loops that build several services count from the log's size before the call.
 */
#include "core/svc/weatherd/weatherd.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/http_testing.h"
#include "base/testing.h"
#include "base/thread_annotations.h"
#include "core/svc/svc_testing.h"
#include "core/svc/weatherd/client.h"
#include "core/svc/weatherd/ops.h"

namespace zelko::svc {
namespace {

using namespace std::chrono_literals;
using base::http::testing::Reply;
using base::http::testing::ServedRequest;
using base::http::testing::TestCA;
using base::http::testing::TestServer;

// The longitude has five decimals on purpose: the report keeps 105.84117 while the forecast query
// carries 105.8412, so both forms are pinned.
constexpr const char* kGeoHanoi =
    R"({"results":[{"id":1581130,"name":"Hanoi","latitude":21.0245,"longitude":105.84117,)"
    R"("country":"Vietnam","timezone":"Asia/Bangkok"}],"generationtime_ms":0.4})";
// The daily code list is one short and the rain list has a null.
constexpr const char* kForecast =
    R"({"latitude":21.0,"longitude":105.875,"timezone":"Asia/Bangkok","current":)"
    R"({"time":"2026-01-05T14:15","interval":900,"temperature_2m":24.3,)"
    R"("relative_humidity_2m":62,"apparent_temperature":25.1,"weather_code":3,)"
    R"("wind_speed_10m":7.6},"daily":{"time":["2026-01-05","2026-01-06","2026-01-07"],)"
    R"("weather_code":[3,61],"temperature_2m_max":[26.1,24],"temperature_2m_min":[18.5,17.2],)"
    R"("precipitation_probability_max":[10,null,35]}})";
// What the service must make of the two answers above. The coordinates come from the geocoder
// (21.0245), not from the forecast's 21.0. The third day has a time but no code or temperatures,
// so these become 0 and its desc stays empty rather than "Clear sky"; the null rain of the second
// day becomes 0 too.
constexpr const char* kReport =
    R"({"city":"Hanoi","country":"Vietnam","lat":21.0245,"lon":105.84117,"tz":"Asia/Bangkok",)"
    R"("current":{"time":"2026-01-05T14:15","temp_c":24.3,"feels_c":25.1,"humidity":62,)"
    R"("wind_kmh":7.6,"code":3,"desc":"Overcast"},"daily":[)"
    R"({"date":"2026-01-05","min_c":18.5,"max_c":26.1,"rain_pct":10,"code":3,"desc":"Overcast"},)"
    R"({"date":"2026-01-06","min_c":17.2,"max_c":24,"rain_pct":0,"code":61,"desc":"Light rain"},)"
    R"({"date":"2026-01-07","min_c":0,"max_c":0,"rain_pct":35,"code":0,"desc":""}],)"
    R"("fetched":"2026-01-05T07:20:00.5Z"})";
// Targets are compared as whole strings, so the order of the parameters and the commas written as
// %2C are part of what is tested.
constexpr const char* kForecastQuery =
    "current=temperature_2m%2Crelative_humidity_2m%2Capparent_temperature%2Cweather_code%2C"
    "wind_speed_10m&daily=weather_code%2Ctemperature_2m_max%2Ctemperature_2m_min%2C"
    "precipitation_probability_max";

// Sets the body alone; status and delay keep Reply's defaults, and the failure cases change those
// two to play a broken or slow endpoint.
Reply ok(std::string body) {
    Reply r;
    r.body = std::move(body);
    return r;
}

// One loopback HTTPS server plays both endpoints; the test sets their answers and the clock.
class WeatherDTest : public ::testing::Test {
  protected:
    WeatherDTest()
        : server_([this](const ServedRequest& r) { return answer(r); },
                  ca_.Issue("DNS:localhost,IP:127.0.0.1")) {}

    // Returns a new service with an empty cache. An empty `ca` means the fixture's own CA is
    // trusted; a different PEM makes the handshake fail. The clock captures the fixture, so the
    // service must not outlive it.
    std::unique_ptr<WeatherD> service(std::chrono::milliseconds timeout = 5s, std::string ca = {}) {
        base::http::ClientOptions options;
        options.caPem = ca.empty() ? ca_.CertPem() : ca;
        options.timeout = timeout;
        return NewWeatherD({server_.BaseURL() + "/v1/search", server_.BaseURL() + "/v1/forecast"},
                           options, [this] {
                               base::MutexLock lock(mu_);
                               return now_;
                           });
    }

    // TxID is 9 so that a test can tell the reply's 0 from a copied id. The data goes in as given,
    // broken JSON such as "{" included, because the service has to report that itself.
    static Msg call(Service& s, std::string data, uint32_t op = ops::weatherd::kWeather) {
        Msg m;
        m.TxID = 9;
        m.Ordinal = op;
        m.Data = base::json::RawJSON(std::move(data));
        return s.Handle(m);
    }

    // The setters release the lock before the test calls the service. Holding it across a call
    // would block the handler and the clock, which take the same mutex.
    void setGeo(Reply r) {
        base::MutexLock lock(mu_);
        geo_ = std::move(r);
    }
    void setForecast(Reply r) {
        base::MutexLock lock(mu_);
        forecast_ = std::move(r);
    }
    // Moves the service's clock without sleeping, which lets the ten-minute limit be tested to the
    // second.
    void advance(base::Duration d) {
        base::MutexLock lock(mu_);
        now_ = now_.Add(d);
    }

    // The targets the server was asked for, in order.
    std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const auto& r : server_.Requests()) out.push_back(r.target);
        return out;
    }
    // `name` must already be query-escaped, as in "Ho+Chi+Minh+City"; it is appended unchanged.
    std::string geoTarget(const std::string& name) const {
        return "/v1/search?count=1&format=json&language=en&name=" + name;
    }
    // The coordinates are fixed because the canned geocode answer gives Hanoi's place whatever
    // city was asked for.
    std::string forecastTarget(int days) const {
        return std::string("/v1/forecast?") + kForecastQuery +
               "&forecast_days=" + std::to_string(days) +
               "&latitude=21.0245&longitude=105.8412&timezone=auto";
    }

  private:
    // A target that starts with the search path gets the geocode answer, and everything else gets
    // the forecast. The reply is copied while the lock is held, so a later setter cannot change an
    // answer being sent.
    Reply answer(const ServedRequest& r) {
        base::MutexLock lock(mu_);
        return r.target.rfind("/v1/search?", 0) == 0 ? geo_ : forecast_;
    }

    TestCA ca_;
    base::Mutex mu_;
    Reply geo_ GUARDED_BY(mu_) = ok(kGeoHanoi);
    Reply forecast_ GUARDED_BY(mu_) = ok(kForecast);
    // This is 2026-01-05T07:20:00 UTC plus half a second; the half shows up as ".5" in the
    // report's "fetched".
    base::Time now_ GUARDED_BY(mu_) = base::Time::Unix(1767597600, 500000000).UTC();
    // Last, so that it stops before what its handler reads goes away.
    TestServer server_;
};

TEST_F(WeatherDTest, FetchesGeocodeThenForecast) {
    auto svc = service();
    EXPECT_EQ(svc->Name(), "weatherd");
    // The blanks and the tab are trimmed before the query, which asks for "hanoi". The "Hanoi" in
    // the report is the geocoder's spelling.
    Msg m = call(*svc, R"({"city":"  hanoi\t","days":3})");
    EXPECT_EQ(m.Err, "");
    EXPECT_EQ(m.Ordinal, 875u);
    EXPECT_EQ(m.TxID, 0u);
    EXPECT_EQ(m.Data.str(), kReport);
    EXPECT_THAT(targets(), ::testing::ElementsAre(geoTarget("hanoi"), forecastTarget(3)));
}

TEST_F(WeatherDTest, CachesTenMinutesPerCityAndDays) {
    auto svc = service();
    // 10 days are cut to 7 in the forecast query. The report still lists three days because the
    // canned forecast has three.
    const std::string fresh = call(*svc, R"({"city":"Hanoi","days":10})").Data.str();
    ASSERT_EQ(fresh, kReport);
    // Same key: days above 7 are 7, the city's case does not count.
    advance(9min + 59s);
    Msg hit = call(*svc, R"({"city":"HANOI","days":7})");
    EXPECT_EQ(hit.Err, "");
    // A hit is the stored report with one more member before the closing brace. "fetched" keeps
    // the time of the first fetch, although the clock has moved on.
    const std::string cached =
        std::string(kReport).substr(0, std::string(kReport).size() - 1) + R"(,"cached":true})";
    EXPECT_EQ(hit.Data.str(), cached);
    EXPECT_EQ(targets().size(), 2u);

    // Another day count is another entry.
    EXPECT_EQ(call(*svc, R"({"city":"Hanoi","days":2})").Err, "");
    EXPECT_EQ(targets().size(), 4u);
    EXPECT_EQ(targets()[3], forecastTarget(2));

    // Ten minutes after the first fetch the entry is stale and fetched again.
    advance(1s);
    // The clock now stands exactly 10 minutes after the first fetch. At 9:59 the entry was a hit
    // and at 10:00 it is not, so the limit itself counts as stale.
    Msg again = call(*svc, R"({"city":"hanoi","days":7})");
    EXPECT_EQ(again.Err, "");
    EXPECT_EQ(again.Data.str(), std::string(kReport).replace(
                                    std::string(kReport).find("07:20:00.5Z"), 11, "07:30:00.5Z"));
    // Six targets for three fetches: the hit added none. The city is sent as the caller typed it
    // ("hanoi" the last time), even though the cache key ignores case.
    EXPECT_THAT(targets(),
                ::testing::ElementsAre(geoTarget("Hanoi"), forecastTarget(7), geoTarget("Hanoi"),
                                       forecastTarget(2), geoTarget("hanoi"), forecastTarget(7)));
    // And the new entry is served from then on.
    EXPECT_THAT(call(*svc, R"({"city":"Hanoi","days":7})").Data.str(),
                ::testing::HasSubstr(R"("fetched":"2026-01-05T07:30:00.5Z","cached":true})"));
    EXPECT_EQ(targets().size(), 6u);
}

TEST_F(WeatherDTest, DefaultsClampingAndEscaping) {
    ::unsetenv("ZELKO_WEATHER_CITY");
    struct Case {
        std::string data;
        std::string name;
        int days;
    };
    // Zero and negative days become 3, and a blank city counts as a missing one. The later rows
    // check that '&', '#', '/', line breaks and UTF-8 bytes stay inside the name parameter: "ü" is
    // sent as its two bytes, %C3%BC.
    const std::vector<Case> cases = {
        {"", "Hanoi", 3},
        {"{}", "Hanoi", 3},
        {R"({"city":"   ","days":0})", "Hanoi", 3},
        {R"({"city":"Hue","days":-4})", "Hue", 3},
        {R"({"city":"Hue","days":1})", "Hue", 1},
        {R"({"city":"Ho Chi Minh City","days":7})", "Ho+Chi+Minh+City", 7},
        // The city is one query value, whatever it holds.
        {R"({"city":"Paris&count=99#x","days":3})", "Paris%26count%3D99%23x", 3},
        {R"({"city":"a/../b?c\r\nX: y","days":3})", "a%2F..%2Fb%3Fc%0D%0AX%3A+y", 3},
        {R"({"city":"Zürich","days":3})", "Z%C3%BCrich", 3},
    };
    // A new service for each row keeps the cache out of the way. The first three rows share city
    // and days, so with one service the second and third would fetch nothing.
    for (const Case& c : cases) {
        auto svc = service();
        const size_t before = targets().size();
        Msg m = call(*svc, c.data);
        EXPECT_EQ(m.Err, "") << c.data;
        auto seen = targets();
        // Must stop the test on a mismatch, since the next lines index the two new entries.
        ASSERT_EQ(seen.size(), before + 2) << c.data;
        EXPECT_EQ(seen[before], geoTarget(c.name)) << c.data;
        EXPECT_EQ(seen[before + 1], forecastTarget(c.days)) << c.data;
    }

    // The environment's city is read at every request, as it stands.
    auto svc = service();
    ::setenv("ZELKO_WEATHER_CITY", " Da Nang", 1);
    // The leading blank survives as '+', unlike a city in the request, which is trimmed. The
    // variable is set after the service was built and still takes effect.
    EXPECT_EQ(call(*svc, "").Err, "");
    ::unsetenv("ZELKO_WEATHER_CITY");
    EXPECT_EQ(targets().back(), forecastTarget(3));
    EXPECT_EQ(targets()[targets().size() - 2], geoTarget("+Da+Nang"));
}

TEST_F(WeatherDTest, FailuresAreRepliesAndCacheNothing) {
    Reply unavailable;
    unavailable.status = 503;
    unavailable.body = R"({"error":true})";
    Reply slow = ok(kForecast);
    // Ten times the 300 ms limit the service gets below, so the client gives up well before the
    // answer comes.
    slow.delay = 3s;
    struct Case {
        std::string name;
        Reply geo;
        Reply forecast;
        std::string data;
        std::string err;
    };
    // The expected texts differ in how they show the city: a geocode error quotes and escapes it,
    // while "city not found" gives it as it stands. Absent results read the same as an empty list.
    // Rows without a city expect "Hanoi", which requires ZELKO_WEATHER_CITY to be unset.
    const std::vector<Case> cases = {
        {"geocode status", unavailable, ok(kForecast), "",
         "weatherd: geocode \"Hanoi\": upstream HTTP 503"},
        {"forecast status", ok(kGeoHanoi), unavailable, "",
         "weatherd: forecast: upstream HTTP 503"},
        {"geocode not JSON", ok("<html>"), ok(kForecast), "",
         "weatherd: geocode \"Hanoi\": invalid character '<' looking for beginning of value"},
        {"forecast cut short", ok(kGeoHanoi), ok(R"({"timezone":"UTC","current":{)"), "",
         "weatherd: forecast: unexpected end of JSON input"},
        {"no results", ok(R"({"results":[]})"), ok(kForecast), R"({"city":"Atlantis"})",
         "weatherd: city not found: Atlantis"},
        {"results missing", ok(R"({"generationtime_ms":0.1})"), ok(kForecast),
         R"({"city":"At\"lantis"})", "weatherd: city not found: At\"lantis"},
        {"quoted city", unavailable, ok(kForecast), R"({"city":"At\"l\tx"})",
         "weatherd: geocode \"At\\\"l\\tx\": upstream HTTP 503"},
        {"timeout", ok(kGeoHanoi), slow, "",
         "weatherd: forecast: http: GET 127.0.0.1: timed out after 300ms"},
        {"bad request", ok(kGeoHanoi), ok(kForecast), "{",
         "weatherd: bad request: unexpected end of JSON input"},
        {"bad days", ok(kGeoHanoi), ok(kForecast), R"({"days":"x"})",
         "weatherd: bad request: json: cannot unmarshal string into value of type int64"},
    };
    for (const Case& c : cases) {
        auto svc = service(300ms);
        setGeo(c.geo);
        setForecast(c.forecast);
        Msg m = call(*svc, c.data);
        EXPECT_EQ(m.Err, c.err) << c.name;
        EXPECT_EQ(m.Ordinal, 0u) << c.name;
        EXPECT_EQ(m.Code, 0) << c.name;
        EXPECT_TRUE(m.Data.empty()) << c.name;

        // Nothing was kept: with the endpoints mended the next call fetches.
        setGeo(ok(kGeoHanoi));
        setForecast(ok(kForecast));
        // Taken after the failed call, so that whatever requests it made are not counted.
        const size_t before = targets().size();
        // Rows whose request is itself the fault ("{" and the text for days) would fail again with
        // good endpoints, so they are retried with empty data. The others repeat the same request,
        // which would expose a cached failure under that key.
        Msg mended =
            call(*svc, c.data == "{" || c.data.find("days") != std::string::npos ? "" : c.data);
        EXPECT_EQ(mended.Err, "") << c.name;
        EXPECT_EQ(mended.Data.str().find("cached"), std::string::npos) << c.name;
        EXPECT_EQ(targets().size(), before + 2) << c.name;
    }

    auto svc = service();
    // Both a neighbouring number and 0, the operation an error reply carries, are refused.
    EXPECT_EQ(call(*svc, "", 876).Err, "unknown weatherd operation");
    EXPECT_EQ(call(*svc, "", 0).Err, "unknown weatherd operation");
}

TEST_F(WeatherDTest, ClientAgainstTheService) {
    auto svc = service();
    using testing::Outcome;
    // The order of the cases matters: the first needs the fixture's Hanoi answer, and the second
    // replaces it with an empty result before its call. "Atlantis" has no cache entry, so the
    // service has to ask the geocoder again.
    testing::RunClientCases<WeatherClient>(
        *svc, {
                  // The report decodes and encodes back to the service's bytes.
                  {[](WeatherClient& c) {
                       return Outcome(c.Weather({"  hanoi\t", 3}));
                   },
                   kReport},
                  {[&](WeatherClient& c) {
                       setGeo(ok(R"({"results":[]})"));
                       return Outcome(c.Weather({"Atlantis", 0}));
                   },
                   "refused: weatherd: city not found: Atlantis"},
              });
}

TEST_F(WeatherDTest, RefusesAnUntrustedServer) {
    // This CA did not sign the server's certificate, so verification must fail during the
    // handshake.
    auto svc = service(5s, TestCA("another CA").CertPem());
    Msg m = call(*svc, R"({"city":"Hanoi"})");
    EXPECT_EQ(m.Err,
              "weatherd: geocode \"Hanoi\": http: tls handshake with 127.0.0.1: certificate "
              "verify failed: unable to get local issuer certificate");
    // The handshake failed before an HTTP request was sent, so the city did not reach the server.
    EXPECT_TRUE(targets().empty());
}

TEST_F(WeatherDTest, SettingsNameTheEndpoints) {
    // Nothing listens on port 1 of loopback: the error names the address the setting gave.
    ::setenv("ZELKO_WEATHER_GEOCODE_URL", "https://127.0.0.1:1/v1/search", 1);
    ::setenv("ZELKO_WEATHER_FORECAST_URL", "https://127.0.0.1:1/v1/forecast", 1);
    // The addresses are read while the service is built. The variables are unset right afterwards,
    // yet the call below still goes to port 1.
    auto svc = NewWeatherD();
    ::unsetenv("ZELKO_WEATHER_GEOCODE_URL");
    ::unsetenv("ZELKO_WEATHER_FORECAST_URL");
    EXPECT_EQ(svc->Name(), "weatherd");
    Msg m = call(*svc, R"({"city":"Hanoi"})");
    EXPECT_EQ(m.Err,
              "weatherd: geocode \"Hanoi\": http: connect 127.0.0.1 port 1: Connection "
              "refused");
}

TEST(WeatherCodeText, Table) {
    // The last three rows are codes outside the table: a gap near the start, a negative number,
    // and 98, which lies between the known 96 and 99 and shows that the two are not treated as a
    // range.
    const std::vector<std::pair<std::vector<int64_t>, std::string>> cases = {
        {{0}, "Clear sky"},
        {{1}, "Mainly clear"},
        {{2}, "Partly cloudy"},
        {{3}, "Overcast"},
        {{45, 48}, "Fog"},
        {{51, 53, 55}, "Drizzle"},
        {{56, 57}, "Freezing drizzle"},
        {{61}, "Light rain"},
        {{63}, "Rain"},
        {{65}, "Heavy rain"},
        {{66, 67}, "Freezing rain"},
        {{71, 73, 75, 77}, "Snow"},
        {{80, 81}, "Rain showers"},
        {{82}, "Violent rain showers"},
        {{85, 86}, "Snow showers"},
        {{95}, "Thunderstorm"},
        {{96, 99}, "Thunderstorm with hail"},
        {{4}, "Unknown (4)"},
        {{-1}, "Unknown (-1)"},
        {{98}, "Unknown (98)"},
    };
    for (const auto& [codes, text] : cases) {
        for (int64_t c : codes) EXPECT_EQ(WeatherCodeText(c), text) << c;
    }
}

}  // namespace
}  // namespace zelko::svc
