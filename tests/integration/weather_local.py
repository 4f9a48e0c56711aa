#!/usr/bin/env python3
"""The weather command at the console against a weather server of the test's own on
loopback (the service's two endpoints are settings): the place, the current conditions, the
forecast table, the cached second answer, and the service's error for a place it cannot find.
Nothing leaves this machine."""
import http.server
import json
import os
import sys
import threading
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from terminal import PROMPT, host_session  # noqa: E402

PASSWORD = "weather-test-secret"
asked = []


class Fixture(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        url = urllib.parse.urlparse(self.path)
        q = urllib.parse.parse_qs(url.query)
        asked.append(url.path)
        if url.path == "/geo":
            found = q.get("name") == ["Hanoi"]
            body = {"results": [{"name": "Hanoi", "country": "Vietnam", "latitude": 21.0245,
                                 "longitude": 105.8412, "timezone": "Asia/Bangkok"}]} if found else {}
        elif url.path == "/forecast":
            days = int(q["forecast_days"][0])
            body = {"timezone": "Asia/Bangkok",
                    "current": {"time": "2026-12-27T11:00", "temperature_2m": 19.5,
                                "relative_humidity_2m": 71, "apparent_temperature": 18.25,
                                "weather_code": 3, "wind_speed_10m": 7.5},
                    "daily": {"time": ["2026-12-%02d" % (27 + i) for i in range(days)],
                              "weather_code": [61] * days,
                              "temperature_2m_max": [22.5] * days,
                              "temperature_2m_min": [15.0] * days,
                              "precipitation_probability_max": [80] * days}}
        else:
            self.send_error(404)
            return
        data = json.dumps(body).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


def main(binary):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Fixture)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = "http://127.0.0.1:%d" % server.server_address[1]
    t = host_session("weather", binary, PASSWORD, "weather_local.",
                     {"ZELKO_WEATHER_GEOCODE_URL": base + "/geo",
                      "ZELKO_WEATHER_FORECAST_URL": base + "/forecast"})
    t.sendline("weather Hanoi -d 2")
    t.expect("Hanoi, Vietnam  (21.02, 105.84)  2026-12-27T11:00")
    t.expect("humidity 71%  wind 7.5 km/h")
    t.expect("DATE           MIN     MAX   RAIN  CONDITIONS")
    t.expect("2026-12-28   15.0°   22.5°    80%")
    t.expect(PROMPT)
    if "(cached)" in t.shown():
        t.fail("the first answer says it is cached")
    t.sendline("weather Hanoi -d 2")
    t.expect("(cached)")
    t.expect(PROMPT)
    t.sendline("weather Atlantis")
    t.expect("weather: ")
    t.expect("city not found: Atlantis")
    t.expect(PROMPT)
    if asked.count("/forecast") != 1:
        t.fail("the forecast was asked %d times, want 1 (the second answer is cached)"
               % asked.count("/forecast"))
    t.log_out_and_halt()
    server.shutdown()
    print("weather: ok")


if __name__ == "__main__":
    main(sys.argv[1])
