# Short records made by formatting a word and a number, each encoded in base 64: 400,000 of them; the
# length of the encodings summed.
from base64 import b64encode


def run():
    n = 0
    for i in range(1, 400001):
        n += len(b64encode(f"record-{i};".encode()))
    print(n)


run()
