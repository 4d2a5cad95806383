# The modulo operator in a counted loop: the sum of i % 7 for i from 1 to 5,000,000.
def run():
    s = 0
    for i in range(1, 5000001):
        s += i % 7
    print(s)


run()
