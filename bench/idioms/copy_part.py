# Slices of ten characters copied from every position of a 1,000-character text, 3,000 times over;
# the slices beginning with the letter d counted.
def run():
    text = "abcdefghij" * 100
    n = 0
    for _ in range(3000):
        for i in range(1000):
            if text[i:i + 10][0] == "d":
                n += 1
    print(n)


run()
