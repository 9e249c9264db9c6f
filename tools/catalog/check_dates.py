#!/usr/bin/env python3
"""Checks the catalog's date arithmetic against Python's datetime and
calendar.timegm over random instants of the years 1 to 9999, plus the
year-0000 and day-overflow cases Python cannot build itself, and the
lower-casing of searches against str.lower()."""
import calendar
import datetime
import random
import subprocess
import sys

TOOL = sys.argv[1]
COUNT = 100_000
EPOCH = datetime.datetime(1970, 1, 1)
FIRST = calendar.timegm(datetime.datetime(1, 1, 1).timetuple())
LAST = calendar.timegm(datetime.datetime(9999, 12, 31, 23, 59, 59).timetuple())
YEAR0 = -62167219200  # 0000-01-01T00:00:00, a leap year of 366 days before 0001


def run(command, lines):
    p = subprocess.run([TOOL, command], input="".join(l + "\n" for l in lines).encode(),
                       capture_output=True, check=True)
    out = p.stdout.decode().split("\n")[:-1]
    assert len(out) == len(lines), (command, len(out), len(lines))
    return out


def iso(dt):
    return f"{dt.year:04d}-{dt.month:02d}-{dt.day:02d}T{dt.hour:02d}:{dt.minute:02d}:{dt.second:02d}"


def compare(command, lines, expected):
    got = run(command, lines)
    bad = [(l, g, e) for l, g, e in zip(lines, got, expected) if g != e]
    assert not bad, f"{command}: {len(bad)} disagreements, first {bad[:5]}"


def main():
    rng = random.Random(20240315)
    seconds = [rng.randint(FIRST, LAST) for _ in range(COUNT)]
    instants = [EPOCH + datetime.timedelta(seconds=s) for s in seconds]

    compare("civil", [str(s) for s in seconds], [iso(dt) for dt in instants])
    compare("iso-seconds", [iso(dt) for dt in instants], [str(calendar.timegm(dt.timetuple())) for dt in instants])
    compare("weekday", [iso(dt) for dt in instants], [dt.strftime("%A") for dt in instants])

    # Typed dates: date alone, a space and minutes, fractions and zones, and
    # days that do not exist in their month.
    typed, expected = [], []
    for dt in instants[:COUNT // 2]:
        day = rng.choice([dt.day, dt.day, 29, 30, 31])
        try:
            real = dt.replace(day=day)
        except ValueError:
            real = None
        date = f"{dt.year:04d}-{dt.month:02d}-{day:02d}"
        form = rng.randrange(4)
        if form == 0:
            typed.append(date)
            expected.append(iso(real.replace(hour=0, minute=0, second=0)) if real else "-")
        elif form == 1:
            typed.append(f" {date} {dt.hour:02d}:{dt.minute:02d} ")
            expected.append(iso(real.replace(second=0)) if real else "-")
        elif form == 2:
            typed.append(f"{date}T{dt.hour:02d}:{dt.minute:02d}:{dt.second:02d}.{rng.randrange(1000)}Z")
            expected.append(iso(real) if real else "-")
        else:
            typed.append(f"{date}T{dt.hour:02d}:{dt.minute:02d}:{dt.second:02d}+05:30")
            expected.append(iso(real) if real else "-")
    compare("normalize", typed, expected)

    # Shifts inside the range Python can check, and far outside 0000-9999.
    shifts, expected = [], []
    for s, dt in zip(seconds, instants):
        if rng.randrange(10) == 0:
            delta = rng.choice([-1, 1]) * rng.randint(LAST - FIRST + 10**9, 2**62)
            shifts.append(f"{iso(dt)}.5Z\t{delta}")
            expected.append("-")
            continue
        target = rng.randint(FIRST, LAST)
        tail = rng.choice(["", ".250", "+02:00", ".5Z"])
        shifts.append(f"{iso(dt)}{tail}\t{target - s}")
        expected.append(iso(EPOCH + datetime.timedelta(seconds=target)) + tail)
    compare("shift", shifts, expected)

    # Year 0000 and day overflow, beyond what datetime can build.
    compare("civil", [str(YEAR0), str(YEAR0 - 1), str(FIRST - 1)],
            ["0000-01-01T00:00:00", "-001-12-31T23:59:59", "0000-12-31T23:59:59"])
    compare("iso-seconds", ["0000-01-01T00:00:00", "0000-03-01", "2024-02-31", "2023-02-29", "2024-04-31T10:00"],
            [str(YEAR0), str(YEAR0 + 60 * 86400),
             str(calendar.timegm((2024, 3, 2, 0, 0, 0))), str(calendar.timegm((2023, 3, 1, 0, 0, 0))),
             str(calendar.timegm((2024, 5, 1, 10, 0, 0)))])
    compare("normalize", ["0000-02-29", "2024-02-31", "2023-02-29", "0000-01-01T00:00"],
            ["0000-02-29T00:00:00", "-", "-", "0000-01-01T00:00:00"])
    compare("shift", ["0000-01-01T00:00:00\t-1", "0001-01-01T00:00:00\t-31622400", "9999-12-31T23:59:59\t1",
                      "2024-02-31\t0", f"2024-01-01\t{2**63 - 1}", "junk\t0"],
            ["-", "0000-01-01T00:00:00", "-", "2024-03-02T00:00:00", "-", "-"])
    compare("weekday", ["0000-01-01", "0000-03-01", "2024-02-31"], ["Saturday", "Wednesday", "Saturday"])
    # The one lower-casing of searches and keyword names: full Unicode
    # mappings, the dotted capital I, capital sharp s and final sigma.
    words = ["\u0130stanbul", "STRA\u1E9EE", "\u039F\u0394\u039F\u03A3", "\u039F\u0394\u039F\u03A3 \u03A3\u0391",
             "\u0391\u03A3\u0391", "Caf\u00C9", "\u0410\u0411\u0412", "\uFF21\uFF22", "\u01C5", "\u1F88",
             "Animals|Dogs", "\U00010400", "ABC\u0130\u0307"]
    compare("lower", words, [w.lower() for w in words])
    print(f"dates agree with Python over {COUNT} instants")


if __name__ == "__main__":
    main()
