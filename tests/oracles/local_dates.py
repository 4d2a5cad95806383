#!/usr/bin/env python3
"""Dates turned to local time against python3's time zones.

    local_dates.py OKA

For each of a table of time zones, named ones of the system's time zone data (read by python3's
zoneinfo, which parses those files itself) where the system has them and POSIX rules (read by the C
library through python3's time module), oka runs with TZ set to the zone:
- `to-local-date` of moments in UTC (a spread over 1900-2100 and the seconds about each change of
  offset in three years) gives the local date, time and zone that python3 gives for that moment: the
  offset in force then, not today's. The zone field holds the offset to the quarter hour (toward zero),
  which the expected text follows;
- `now/zone` is the offset python3 gives for now, and `to-local-date now/utc` has that zone.
Fails with the first differences it finds in each zone."""
import calendar
import datetime
import os
import random
import subprocess
import sys
import tempfile
import time
import zoneinfo

OKA = os.path.abspath(sys.argv[1])
ZONEINFO = "/usr/share/zoneinfo"
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]

# Both hemispheres, offsets of half and three quarter hours, a summer time that sets the clock back
# (Europe/Dublin's winter time is its negative one), a year-round one (Europe/London 1968-1971), and
# zones that moved their standard offset (Africa/Casablanca, America/Sao_Paulo).
NAMED = ["America/New_York", "Europe/London", "Europe/Dublin", "Australia/Sydney", "Asia/Kolkata",
         "America/St_Johns", "Asia/Kathmandu", "Pacific/Chatham", "Africa/Casablanca", "America/Sao_Paulo",
         "UTC"]
# POSIX rules, which need no time zone data (the offset after the name counts hours west of UTC).
RULES = ["EST5EDT,M3.2.0,M11.1.0", "NZST-12NZDT,M9.5.0,M4.1.0/3", "IST-5:30", "NST3:30NDT,M3.2.0,M11.1.0",
         "UTC0"]

PRINT_DATES = """
foreach moment moments [print mold to-local-date moment]
print mold now/zone
moment: to-local-date now/utc
print equal? now/zone moment/zone
"""


def offset_named(name):
    zone = zoneinfo.ZoneInfo(name)
    return lambda moment: int(datetime.datetime.fromtimestamp(moment, zone).utcoffset().total_seconds())


def offset_by_rule(rule):
    def offset(moment):
        os.environ["TZ"] = rule
        time.tzset()
        return time.localtime(moment).tm_gmtoff
    return offset


def changes(offset, year):
    """The moments of `year` at which the zone's offset changes."""
    found = []
    start = calendar.timegm((year, 1, 1, 0, 0, 0))
    for day in range(366):
        low, high = start + day * 86400, start + (day + 1) * 86400
        if offset(low) == offset(high):
            continue
        while high - low > 1:
            middle = (low + high) // 2
            low, high = (middle, high) if offset(middle) == offset(low) else (low, middle)
        found.append(high)
    return found


def moments_for(offset):
    draw = random.Random(65)
    spread = [draw.randrange(calendar.timegm((1900, 1, 1, 0, 0, 0)), calendar.timegm((2100, 1, 1, 0, 0, 0)))
              for _ in range(40)]
    about_changes = [change + step for year in (1969, 2026, 2060) for change in changes(offset, year)
                     for step in (-1, 0, 1)]
    return spread + about_changes


def date_text(moment, seconds_east):
    """The date as oka molds it: at the offset in whole minutes toward zero, then in quarter hours."""
    minutes = int(seconds_east / 60)
    quarters = int(minutes / 15) * 15
    local = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=moment + quarters * 60)
    text = f"{local.day}-{MONTHS[local.month - 1]}-{local.year}/{local.hour}:{local.minute:02}:{local.second:02}"
    return text + zone_text(quarters, f"{abs(quarters) // 60:02}:{abs(quarters) % 60:02}")


def zone_text(quarters, digits):
    return "" if quarters == 0 else ("-" if quarters < 0 else "+") + digits


def time_text(seconds_east):
    quarters = int(int(seconds_east / 60) / 15) * 15
    sign = "-" if quarters < 0 else ""
    return f"{sign}{abs(quarters) // 60}:{abs(quarters) % 60:02}:00"


def utc_literal(moment):
    t = time.gmtime(moment)
    return f"{t.tm_mday}-{MONTHS[t.tm_mon - 1]}-{t.tm_year}/{t.tm_hour}:{t.tm_min:02}:{t.tm_sec:02}"


def check_zone(folder, tz, offset):
    moments = moments_for(offset)
    script = os.path.join(folder, "dates.oka")
    with open(script, "w") as f:
        f.write("Oka []\nmoments: [\n" + "\n".join(utc_literal(m) for m in moments) + "\n]\n" + PRINT_DATES)
    done = subprocess.run([OKA, script], capture_output=True, text=True, env=dict(os.environ, TZ=tz), timeout=600)
    now = time.time()
    expected = [date_text(m, offset(m)) for m in moments] + [time_text(offset(now)), "true"]
    got = done.stdout.splitlines()
    if done.returncode != 0 or done.stderr:
        return [f"{tz}: status {done.returncode}, {done.stderr!r}"]
    labels = [utc_literal(m) + " UTC" for m in moments] + ["now/zone", "the zone of to-local-date now/utc"]
    wrong = [f"{tz}: {label} gave {g}, python3 {e}" for label, g, e in zip(labels, got, expected) if g != e]
    if len(got) != len(expected):
        wrong.append(f"{tz}: {len(got)} lines, not {len(expected)}")
    return wrong[:5]


def main():
    zones = [(name, offset_named(name)) for name in NAMED if os.path.exists(os.path.join(ZONEINFO, name))]
    zones += [(rule, offset_by_rule(rule)) for rule in RULES]
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        for tz, offset in zones:
            failures += check_zone(folder, tz, offset)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
