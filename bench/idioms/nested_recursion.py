# A function that calls itself on the nested lists of a tree: the integers of a tree of 4 levels of
# 10 lists above leaves of 10 integers, summed 40 times.
def make_tree(depth):
    return [i if depth == 0 else make_tree(depth - 1) for i in range(1, 11)]


def sum_tree(tree):
    s = 0
    for item in tree:
        s += sum_tree(item) if isinstance(item, list) else item
    return s


def run():
    tree = make_tree(4)
    n = 0
    for _ in range(40):
        n += sum_tree(tree)
    print(n)


run()
