#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/thread_annotations.h"
#include "cli/shell/shell_testing.h"
#include "core/svc/weatherd/ops.h"

namespace zelko::shell {
namespace {

// A weather service that records each request and answers with a fixed reply.
class fakeWeather final : public svc::Service {
  public:
    svc::Msg Handle(svc::Msg request) override {
        base::MutexLock lock(mu_);
        seen_.push_back(std::to_string(request.Ordinal) + " " + request.Data.str());
        svc::Msg m = reply_;
        m.Ordinal = request.Ordinal;
        return m;
    }
    std::string Name() const override { return "weatherd"; }

    void answer(std::string data, std::string err = "") {
        base::MutexLock lock(mu_);
        reply_ = svc::Msg{};
        reply_.Data = base::json::RawJSON(std::move(data));
        reply_.Err = std::move(err);
    }
    std::vector<std::string> seen() {
        base::MutexLock lock(mu_);
        return std::exchange(seen_, {});
    }

  private:
    base::Mutex mu_;
    svc::Msg reply_ GUARDED_BY(mu_);
    std::vector<std::string> seen_ GUARDED_BY(mu_);
};

constexpr const char* kFull =
    R"({"city":"Ho Chi Minh City","country":"Vietnam","lat":10.823,"lon":106.6296,)"
    R"("tz":"Asia/Ho_Chi_Minh","current":{"time":"2026-12-27T10:00","temp_c":31.25,)"
    R"("feels_c":35,"humidity":66.4,"wind_kmh":12.35,"code":2,"desc":"Partly cloudy"},)"
    R"("daily":[{"date":"2026-12-27","min_c":24.5,"max_c":32,"rain_pct":40,"code":61,)"
    R"("desc":"Slight rain"},{"date":"2026-12-28","min_c":-3.25,"max_c":101.5,"rain_pct":5.4,)"
    R"("code":0,"desc":"Clear sky"}],"fetched":"2026-12-27T03:00:00Z","cached":true})";

TEST(Weather, ArgumentsBecomeOneRequest) {
    ShellFixture f;
    auto w = std::make_shared<fakeWeather>();
    f.host().Register(w);
    w->answer(R"({"city":"Hanoi","lat":21,"lon":105.85,"current":{"time":"t","desc":"Fog"}})");
    const std::string brief = "Hanoi  (21.00, 105.85)  t\n"
                              "  Fog, 0.0°C (feels 0.0°C)  humidity 0%  wind 0.0 km/h\n";
    struct Case {
        std::string line, sent;
    };
    const std::vector<Case> cases = {
        {"weather", "{}"},
        {"weather Ho Chi Minh -d 5", R"({"city":"Ho Chi Minh","days":5})"},
        {"weather -d 5 Ho Chi Minh", R"({"city":"Ho Chi Minh","days":5})"},
        {"weather -d 2 Paris --days 10", R"({"city":"Paris","days":10})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(f.run(c.line), brief);
        EXPECT_EQ(f.shell().LastExit(), 0);
        EXPECT_EQ(w->seen(), std::vector<std::string>{"875 " + c.sent});
    }

    const std::string usage =
        "Usage: weather [city] [-d days]   (default city: $ZELKO_WEATHER_CITY or Hanoi, days "
        "1-7)\n";
    expectLines(f, {
                       {"weather -d 0", "weather: bad day count: 0\n", 1},
                       {"weather Rome -d -2", "weather: bad day count: -2\n", 1},
                       {"weather -d x", "weather: bad day count: x\n", 1},
                       {"weather Rome -d", "weather: -d needs a number\n", 1},
                       {"weather Rome help -d x", usage, 0},
                       {"weather --help", usage, 0},
                       {"weather -h Rome", usage, 0},
                       {"weather -d x help", "weather: bad day count: x\n", 1},
                   });
    EXPECT_TRUE(w->seen().empty());  // none of those asked the service
}

TEST(Weather, Reports) {
    ShellFixture f;
    expectLines(f, {{"weather", "weather: service not found: weatherd\n", 1}});

    auto w = std::make_shared<fakeWeather>();
    f.host().Register(w);
    w->answer(kFull);
    expectLines(f, {{"weather saigon",
                     "Ho Chi Minh City, Vietnam  (10.82, 106.63)  2026-12-27T10:00\n"
                     "  Partly cloudy, 31.2°C (feels 35.0°C)  humidity 66%  wind 12.3 km/h\n"
                     "\n"
                     "  DATE           MIN     MAX   RAIN  CONDITIONS\n"
                     "  2026-12-27   24.5°   32.0°    40%  Slight rain\n"
                     "  2026-12-28   -3.2°  101.5°     5%  Clear sky\n"
                     "  (cached)\n",
                     0}});

    w->answer("", "weatherd: geocode: no place named \"zzz\"");
    expectLines(f, {{"weather zzz", "weather: weatherd: geocode: no place named \"zzz\"\n", 1}});
    w->answer(R"({"city":5})");
    const std::string out = f.run("weather");
    EXPECT_EQ(out.rfind("weather: bad reply: ", 0), 0u) << out;
    EXPECT_EQ(f.shell().LastExit(), 1);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);  // one line, no partial report
}

}  // namespace
}  // namespace zelko::shell
