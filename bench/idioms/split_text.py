# A text split into its lines: the 200,000 lines of a 4 MB text, ten times over; the pieces counted.
def run():
    with open("lines.txt", encoding="ascii", newline="") as source:
        text = source.read()
    n = 0
    for _ in range(10):
        n += len(text.split("\n"))
    print(n)


run()
