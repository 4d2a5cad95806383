# A caught error: a division by zero tried 1,000,000 times, each error counted.
def run():
    n = 0
    for _ in range(1000000):
        try:
            1 / 0
        except ZeroDivisionError:
            n += 1
    print(n)


run()
