class Thrown(Exception):
    def __init__(self, value):
        self.value = value


# In a function, as Python code that cares for speed is written: its variables are locals.
def run():
    n = 0
    for _ in range(1000000):
        try:
            raise Thrown(1)
        except Thrown as thrown:
            n = n + thrown.value
    return n


print(run())
