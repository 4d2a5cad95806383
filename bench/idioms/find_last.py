# The last slash of a path found, and the name after it taken, 2,000,000 times; the names' lengths
# summed.
def run():
    path = "/home/user/projects/oka/bench/idioms/find_last.oka"
    n = 0
    for _ in range(2000000):
        n += len(path[path.rfind("/") + 1:])
    print(n)


run()
