def f(x):
    return x if x > 0 else 0


# In a function, as Python code that cares for speed is written: its variables are locals.
def run():
    n = 0
    for i in range(1, 1000001):
        n = n + f(i % 7)
    return n


print(run())
