# Lists made from a template with computed values: 2,500,000 of them; a value summed.
def run():
    n = 0
    for i in range(1, 2500001):
        b = ["x", i % 10, "y", i % 7, "z"]
        n += b[3]
    print(n)


run()
