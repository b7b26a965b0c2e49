# Reference answers for the date commands: "days Y M D" answers the weekday
# (0 Sunday) and the day of the year (0 for 1 January); "local ZONE Y M D h
# m s" answers the seconds since 1970 of that local time in the zone;
# "utc ZONE T" answers the local calendar fields of timestamp T.
import datetime
import sys
import zoneinfo

for line in sys.stdin:
    op, *args = line.split()
    if op == "days":
        d = datetime.date(*map(int, args))
        print((d.weekday() + 1) % 7, d.timetuple().tm_yday - 1)
    elif op == "local":
        zone = zoneinfo.ZoneInfo(args[0])
        y, mo, d, h, mi, s = map(int, args[1:])
        print(int(datetime.datetime(y, mo, d, h, mi, s, tzinfo=zone).timestamp()))
    elif op == "utc":
        zone = zoneinfo.ZoneInfo(args[0])
        t = datetime.datetime.fromtimestamp(int(args[1]), tz=zone)
        print(t.day, t.month, t.year, t.hour, t.minute, t.second)
    else:
        sys.exit("unknown op " + op)
