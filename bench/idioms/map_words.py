# Words counted in a dict with string keys: a list of 1,000 words of 20 different ones, counted 1,500
# times over; then the count of one word.
def run():
    words = ["alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india", "juliet",
             "kilo", "lima", "mike", "november", "oscar", "papa", "quebec", "romeo", "sierra", "tango"]
    text = [words[i * 7 % 20] for i in range(1, 1001)]
    counts = {}
    for _ in range(1500):
        for word in text:
            counts[word] = 1 + counts.get(word, 0)
    print(len(counts), counts["golf"])


run()
