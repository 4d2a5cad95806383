"""Writes the data of the idioms that read text (split_lines, split_text) into the folder given as first
argument, at the full size times the second argument: lines.txt, 200,000 short lines of five
comma-separated fields (a number, a word, a number, a flag and a decimal), from a fixed seed so every run
reads the same lines."""
import os
import random
import sys

LINES = int(200_000 * float(sys.argv[2]))  # the full size, scaled by the second argument
FLAGS = ["ok", "no"]
WORDS = ["alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel"]


def generate(path):
    rng = random.Random(20250311)
    with open(path, "w", encoding="ascii", newline="\n") as out:
        for number in range(LINES):
            fields = (number, rng.choice(WORDS), rng.randrange(100), rng.choice(FLAGS), rng.randrange(1000),
                      rng.randrange(100))
            out.write("%d,%s,%d,%s,%d.%02d\n" % fields)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    data = os.path.join(folder, "lines.txt")
    if not (os.path.exists(data) and os.path.getmtime(data) >= os.path.getmtime(__file__)):
        generate(data)


main()
