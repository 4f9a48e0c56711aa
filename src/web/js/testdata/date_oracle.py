#!/usr/bin/python3
"""Prints the expected rows of date_test.cpp's zone tables, read from the host's zone
database through zoneinfo. Run by hand when the tables change; make test never runs it."""

from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo

ZONES = ["UTC", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe"]
EPOCH = datetime(1970, 1, 1, tzinfo=timezone.utc)
DAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]


def offset_text(off):
    secs = int(off.total_seconds())
    sign = "-" if secs < 0 else "+"
    secs = abs(secs)
    return "%s%02d%02d" % (sign, secs // 3600, secs // 60 % 60)


def to_string(lt):
    return "%s %s %02d %04d %02d:%02d:%02d GMT%s (%s)" % (
        DAYS[lt.weekday()], MONTHS[lt.month - 1], lt.day, lt.year, lt.hour, lt.minute,
        lt.second, offset_text(lt.utcoffset()), lt.tzname())


def locale_string(lt):
    h = lt.hour % 12 or 12
    return "%d/%d/%04d, %d:%02d:%02d %s" % (lt.month, lt.day, lt.year, h, lt.minute,
                                            lt.second, "AM" if lt.hour < 12 else "PM")


def millis(dt):
    return (dt - EPOCH) // timedelta(milliseconds=1)


# Instants around each zone's daylight-saving changes of 2024 and a few far ones.
READINGS = {
    "UTC": ["2024-03-05T07:07:09.250+00:00", "1969-12-31T23:59:59.999+00:00",
            "0099-06-01T12:00:00+00:00"],
    "Europe/Berlin": ["2024-03-31T00:59:59+00:00", "2024-03-31T01:00:00+00:00",
                      "2024-10-27T00:59:59+00:00", "2024-10-27T01:00:00+00:00",
                      "2024-07-01T10:00:00+00:00", "1950-01-01T00:00:00+00:00"],
    "America/New_York": ["2024-03-10T06:59:59+00:00", "2024-03-10T07:00:00+00:00",
                         "2024-11-03T05:59:59+00:00", "2024-11-03T06:00:00+00:00",
                         "2024-01-01T04:59:59+00:00", "2040-07-04T16:00:00+00:00"],
    "Australia/Lord_Howe": ["2024-04-06T14:59:59+00:00", "2024-04-06T15:00:00+00:00",
                            "2024-10-05T15:29:59+00:00", "2024-10-05T15:30:00+00:00",
                            "2024-12-31T12:30:00+00:00"],
}

# Calendar fields (month from 0) that fall nowhere near a change, and the ones that fall into
# a gap or an overlap, where either reading is right.
FIELDS = {
    "UTC": [(2024, 0, 15, 0, 0, 0, 0), (2024, 12, 1, 0, 0, 0, 0), (2024, 0, 0, 0, 0, 0, 0),
            (99, 0, 1, 0, 0, 0, 0), (2024, 1, 28, 23, 59, 59, 1500),
            (2024, -1, 1, 0, 0, 0, 0), (2024, 0, 1, -1, 0, 0, 0), (2024, 0, 1, 0, 90, 0, 0),
            (-1, 0, 1, 0, 0, 0, 0)],
    "Europe/Berlin": [(2024, 0, 15, 0, 0, 0, 0), (2024, 6, 1, 12, 0, 0, 0),
                      (2024, 2, 31, 2, 30, 0, 0), (2024, 9, 27, 2, 30, 0, 0),
                      (2024, 2, 31, 1, 59, 59, 999), (2024, 2, 31, 3, 0, 0, 0)],
    "America/New_York": [(2024, 0, 15, 0, 0, 0, 0), (2024, 6, 4, 12, 0, 0, 0),
                         (2024, 2, 10, 2, 30, 0, 0), (2024, 10, 3, 1, 30, 0, 0),
                         (2024, 10, 3, 2, 0, 0, 0)],
    "Australia/Lord_Howe": [(2024, 0, 15, 0, 0, 0, 0), (2024, 6, 1, 12, 0, 0, 0),
                            (2024, 3, 7, 1, 45, 0, 0), (2024, 9, 6, 2, 15, 0, 0),
                            (2024, 9, 6, 2, 30, 0, 0)],
}


def from_fields(zone, y, mo, d, h, mi, s, ms):
    # Roll over the way a Date does, then read the wall time in the zone both ways.
    months = y * 12 + mo
    y, mo = divmod(months, 12)
    base = datetime(2000, 1, 1) + (datetime(2000 + (y - 2000) % 400, mo + 1, 1) -
                                   datetime(2000, 1, 1))
    shift_years = (y - 2000) // 400 * 400
    wall = base + timedelta(days=d - 1, hours=h, minutes=mi, seconds=s, milliseconds=ms)
    out = []
    for fold in (0, 1):
        lt = wall.replace(tzinfo=ZoneInfo(zone), fold=fold)
        # 400 Gregorian years are 146097 days exactly.
        out.append(millis(lt) + shift_years // 400 * 146097 * 86400000)
    return sorted(set(out))


def main():
    print("// readings: zone, time value, toString, toLocaleString, getTimezoneOffset")
    for zone, instants in READINGS.items():
        for text in instants:
            utc = datetime.fromisoformat(text)
            lt = utc.astimezone(ZoneInfo(zone))
            tzo = -int(lt.utcoffset().total_seconds()) // 60
            print('{"%s", %d, "%s", "%s", %d},' % (zone, millis(utc), to_string(lt),
                                                  locale_string(lt), tzo))
    print("// fields: zone, fields, the time values that are right")
    for zone, rows in FIELDS.items():
        for f in rows:
            vals = from_fields(zone, *f)
            print('{"%s", {%s}, {%s}},' % (zone, ", ".join(map(str, f)),
                                         ", ".join("%dLL" % v for v in vals)))


main()
