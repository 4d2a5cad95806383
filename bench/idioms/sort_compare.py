# Sorting with a comparison function: 150,000 pseudo-random integers in descending order.
from functools import cmp_to_key


def run():
    x = 42
    b = []
    for _ in range(150000):
        x = x * 16807 % 2147483647
        b.append(x % 1000000)
    b.sort(key=cmp_to_key(lambda a, c: (a < c) - (a > c)))
    print(b[0], b[75000], b[149999])


run()
