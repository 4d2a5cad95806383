# A dict with integer keys as a cache of squares modulo 1009: 1,000 keys, asked 1,000,000 times, each
# missing key put once; then the sum of the answers.
def run():
    squares = {}
    n = 0
    for i in range(1, 1000001):
        k = i * 7 % 1000
        v = squares.get(k)
        if v is None:
            v = k * k % 1009
            squares[k] = v
        n += v
    print(len(squares), n)


run()
