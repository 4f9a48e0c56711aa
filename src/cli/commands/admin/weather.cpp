// weather: the current conditions and the forecast of a city, asked of "weatherd".

#include <string>
#include <vector>

#include "base/error.h"
#include "base/strconv.h"
#include "cli/commands/admin/internal.h"
#include "cli/commands/command.h"
#include "core/svc/weatherd/client.h"

namespace zelko::commands::admin {

namespace {

// Turns the words after the command into one request, sends it through the caller's client and
// prints the reply as a heading, current conditions and a table of days. Parsing finishes before
// anything is sent, so a help word or a bad day count ends the command without a request. Failures
// print one line and set status 1.
constexpr std::string_view kWeatherUsage =
    "Usage: weather [city] [-d days]   (default city: $ZELKO_WEATHER_CITY or Hanoi, days 1-7)";

}  // namespace

void internal::cmdWeather(CommandContext& ctx) {
    const Args& args = ctx.args();
    svc::WeatherRequest req;
    std::string city;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& w = args[i];
        if (w == "-h" || w == "help" || w == "--help") {
            ctx.println(kWeatherUsage);
            return;
        }
        // Options may stand anywhere among the words: "Ho Chi Minh -d 3" gives the city "Ho Chi
        // Minh" and 3 days.
        if (w == "-d" || w == "--days") {
            if (i + 1 == args.size()) {
                ctx.println("weather: -d needs a number");
                ctx.setExit(1);
                return;
            }
            // Stepping i past the number keeps it from being added to the city.
            const std::string& n = args[++i];
            auto days = base::strconv::ParseInt(n, 10, 64);
            if (!days.ok() || days.value() <= 0) {
                ctx.println("weather: bad day count: " + n);
                ctx.setExit(1);
                return;
            }
            req.Days = days.value();
            continue;
        }
        // Joins unquoted words with single blanks; with no words City stays empty in the request.
        if (!city.empty()) city += ' ';
        city += w;
    }
    req.City = std::move(city);

    auto report = svc::WeatherClient(ctx.caller()).Weather(req);
    if (!report.ok()) {
        // A refusal or an undelivered request says why; only a reply that came back and does
        // not decode is a bad reply.
        const base::Error& err = report.error();
        // The code alone does not settle it, since a refusal can carry Malformed too and must not
        // get the prefix.
        const bool badReply =
            err.Code() == base::ErrorCode::Malformed && !base::Is(err, svc::Refused());
        ctx.println("weather: " + std::string(badReply ? "bad reply: " : "") + err.Message());
        ctx.setExit(1);
        return;
    }
    const svc::WeatherReport& r = report.value();
    const std::string place = r.Country.empty() ? r.City : r.City + ", " + r.Country;
    ctx.printf("%s  (%.2f, %.2f)  %s\n", place, r.Latitude, r.Longitude, r.Current.Time);
    ctx.printf("  %s, %.1f°C (feels %.1f°C)  humidity %.0f%%  wind %.1f km/h\n",
               r.Current.Description, r.Current.TempC, r.Current.FeelsLikeC, r.Current.Humidity,
               r.Current.WindKmh);
    // Without forecast days the table header is left out as well.
    if (!r.Daily.empty()) {
        ctx.println("");
        ctx.printf("  %-10s  %6s  %6s  %5s  %s\n", "DATE", "MIN", "MAX", "RAIN", "CONDITIONS");
        for (const svc::WeatherDay& d : r.Daily)
            ctx.printf("  %-10s  %5.1f°  %5.1f°  %4.0f%%  %s\n", d.Date, d.MinC, d.MaxC,
                       d.RainChance, d.Description);
    }
    if (r.Cached) ctx.println("  (cached)");
}

}  // namespace zelko::commands::admin
