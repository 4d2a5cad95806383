# Texts joined from literals and numbers: "a" i "," j for 1,000 values of i by 1,000 of j; their length
# summed.
def run():
    n = 0
    for i in range(1, 1001):
        for j in range(1, 1001):
            n += len("a" + str(i) + "," + str(j))
    print(n)


run()
