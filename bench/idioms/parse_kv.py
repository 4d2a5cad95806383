# Key=value texts made by formatting values, then split pair by pair: 200,000 texts of three pairs;
# the pairs and the values of one key summed.
def run():
    cities = ["Oslo", "Lima", "Pune", "Kobe"]
    pairs = ages = 0
    for i in range(1, 200001):
        text = f"name=user{i};age={i % 90};city={cities[i % 4]}"
        for pair in text.split(";"):
            key, value = pair.split("=", 1)
            pairs += 1
            if key == "age":
                ages += int(value)
    print(pairs, ages)


run()
