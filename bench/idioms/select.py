# A value looked up by its key in a list of 50 key and value pairs: 400,000 lookups of keys
# throughout the list; the values summed.
def run():
    pairs = []
    for i in range(1, 51):
        pairs += ["key" + str(i), i]
    keys = pairs[0::2]
    n = 0
    for i in range(1, 400001):
        n += pairs[pairs.index(keys[i % 50]) + 1]
    print(n)


run()
