# In a function, as Python code that cares for speed is written: its variables are locals.
def run():
    n = 0
    for _ in range(1000000):
        for x in (1, 2, 3):
            if x == 2:
                continue
            n = n + x
    return n


print(run())
