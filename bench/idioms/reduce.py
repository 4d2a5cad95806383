# Lists of three computed values: 3,000,000 of them; their last values summed.
def run():
    n = 0
    for i in range(1, 3000001):
        b = [i, i + 1, i % 10]
        n += b[2]
    print(n)


run()
