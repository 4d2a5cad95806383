# A line of text turned into capitals, 2,000,000 times; the lines that hold a capital Q counted.
def run():
    line = "The quick brown fox jumps over the lazy dog, 42 times."
    n = 0
    for _ in range(2000000):
        if "Q" in line.upper():
            n += 1
    print(n)


run()
