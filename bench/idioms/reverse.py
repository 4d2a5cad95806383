# A list of 1,000 integers reversed in place 500,000 times.
def run():
    b = list(range(1, 1001))
    for _ in range(500000):
        b.reverse()
    print(b[0], b[-1])


run()
