"""Writes the keys of the text-list benchmark into the folder given as first argument: for each of its two
lists, 41 presses of Down and then Escape, which closes the list. text-list.stdin names the file, which the
benchmark reads as its standard input. The second argument, the scale of the data, changes nothing."""
import os
import sys

DOWN, ESCAPE = b"\x1b[B", b"\x1b"


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "text-list.keys"), "wb") as out:
        out.write((DOWN * 41 + ESCAPE) * 2)
    with open(os.path.join(folder, "text-list.stdin"), "w", encoding="utf-8") as out:
        out.write("text-list.keys\n")


main()
