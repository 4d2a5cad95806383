# Small objects of a class of two fields: 1,000,000 objects; one field summed.
class Pair:
    def __init__(self):
        self.a = 1
        self.b = 2


def run():
    n = 0
    for _ in range(1000000):
        o = Pair()
        n += o.b
    print(n)


run()
