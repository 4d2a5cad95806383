# Lists collected from a loop that keeps the even numbers of 1 to 100: 60,000 lists; their lengths
# and last values summed.
def run():
    n = 0
    for _ in range(60000):
        b = []
        for i in range(1, 101):
            if i % 2 == 0:
                b.append(i)
        n += len(b) + b[-1]
    print(n)


run()
