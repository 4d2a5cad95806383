# A list of 200,000 short lines written to a file as lines and read back as lines, five times; the
# lines read and their length summed.
def run():
    lines = ["line " + str(i) for i in range(1, 200001)]
    n = 0
    for _ in range(5):
        with open("lines_io.txt", "w", encoding="utf-8") as out:
            out.writelines(line + "\n" for line in lines)
        with open("lines_io.txt", encoding="utf-8") as source:
            for line in source.read().splitlines():
                n += len(line)
    print(n)


run()
