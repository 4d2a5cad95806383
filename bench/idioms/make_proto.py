# Objects made from a class with a method, each then asked through that method: 1,000,000 counters made
# with their own start below 100, each stepped once; the steps summed.
class Counter:
    def __init__(self, n):
        self.n = n

    def step(self):
        self.n += 1
        return self.n


def run():
    total = 0
    for i in range(1, 1000001):
        c = Counter(i % 100)
        total += c.step()
    print(total)


run()
