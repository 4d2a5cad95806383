"""Writes the data of the input benchmarks into the folder given as first argument, at the full size times
the second argument: log.txt, 200,000 lines of a server's log (a date, a time, a level, a request and
what it took) from a fixed seed, so every run reads the same lines. Each benchmark reads it as its
standard input (filter.stdin names it)."""
import os
import random
import sys

LINES = int(200_000 * float(sys.argv[2]))  # the full size, scaled by the second argument
LEVELS = ["DEBUG", "INFO", "INFO", "INFO", "WARN", "ERROR"]
PATHS = ["/", "/login", "/search", "/items", "/items/edit", "/cart", "/checkout", "/help"]


def generate(path):
    rng = random.Random(20250101)
    with open(path, "w", encoding="ascii", newline="\n") as out:
        for number in range(LINES):
            out.write("2025-01-%02d %02d:%02d:%02d %-5s request %d GET %s from 10.0.%d.%d took %d ms\n" % (
                number * 28 // LINES + 1, rng.randrange(24), rng.randrange(60), rng.randrange(60),
                rng.choice(LEVELS), number, rng.choice(PATHS), rng.randrange(256), rng.randrange(256),
                rng.randrange(1, 2000)))


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    data = os.path.join(folder, "log.txt")
    with open(os.path.join(folder, "filter.stdin"), "w", encoding="utf-8") as out:
        out.write("log.txt\n")
    with open(os.path.join(folder, "filter.data"), "w", encoding="utf-8") as out:
        out.write("".join(f"{extension} log.txt\n" for extension in (".oka", ".py", ".lua", ".tcl", ".pl")))
    if not (os.path.exists(data) and os.path.getmtime(data) >= os.path.getmtime(__file__)):
        generate(data)


main()
