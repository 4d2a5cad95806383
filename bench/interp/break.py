# In a function, as Python code that cares for speed is written: its variables are locals.
def run():
    n = 0
    for _ in range(1000000):
        for _ in range(10):
            n = n + 1
            break
    return n


print(run())
