# Names checked against a pattern of character classes (a letter, then letters, digits or underscores):
# 20 names, 50,000 times over; those that pass counted.
import re


def run():
    rule = re.compile(r"[a-zA-Z][a-zA-Z0-9_]*")
    names = ["alpha", "beta_2", "9lives", "gamma-ray", "x", "_under", "Delta7", "eps silon", "zeta__",
             "eta9theta", "theta", "iota_", "kappa!", "Lambda", "mu2", "nu_x_y", "xi?", "omicron", "pi3_14",
             "rho"]
    n = 0
    for _ in range(50000):
        for name in names:
            if rule.fullmatch(name):
                n += 1
    print(n)


run()
