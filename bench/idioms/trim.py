# Blanks trimmed from both ends of a padded text, 3,000,000 times; the lengths summed.
def run():
    padded = "    a padded value    "
    n = 0
    for _ in range(3000000):
        n += len(padded.strip())
    print(n)


run()
