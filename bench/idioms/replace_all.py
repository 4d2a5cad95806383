# Replacing every match in a 2 MB text: "a" by "bb" in 200,000 ten-letter runs, 60 times.
def run():
    s = "abcdefghij" * 200000
    for _ in range(60):
        r = s.replace("a", "bb")
    print(len(r))


run()
