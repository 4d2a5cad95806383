def f(x):
    if x > 0:
        return
    return 0


# In a function, as Python code that cares for speed is written: its variables are locals.
def run():
    n = 0
    for i in range(1, 1000001):
        if f(i % 7) == 0:
            n = n + 1
    return n


print(run())
