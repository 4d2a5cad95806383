# Integers turned into text: 1 to 3,000,000; the lengths of their texts summed.
def run():
    n = 0
    for i in range(1, 3000001):
        n += len(str(i))
    print(n)


run()
