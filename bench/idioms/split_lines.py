# Short lines split at their commas: 200,000 lines of five fields, five times over; the pieces counted.
def run():
    with open("lines.txt", encoding="ascii") as source:
        lines = source.read().splitlines()
    n = 0
    for _ in range(5):
        for line in lines:
            n += len(line.split(","))
    print(n)


run()
