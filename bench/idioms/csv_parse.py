# CSV-like lines made by formatting values, then split into their four fields, each field used:
# 300,000 lines; the lines, the rows of one name, and two columns summed.
def run():
    names = ["alpha", "bravo", "charlie", "delta"]
    rows = deltas = ages = scores = 0
    for i in range(1, 300001):
        line = f"{i},{names[i % 4]},{i % 90},{i % 1000}"
        number, name, age, score = line.split(",")
        rows += 1
        if name == "delta":
            deltas += 1
        ages += int(age)
        scores += int(score)
    print(rows, deltas, ages, scores)


run()
