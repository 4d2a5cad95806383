# The lines of a log read from standard input one by one; those of errors counted.
import sys

errors = 0
for line in sys.stdin:
    if "ERROR" in line:
        errors += 1
print(errors)
