# An amount of money grown by a cent 3,000,000 times, in exact decimals; printed as Oka forms money.
from decimal import Decimal


def run():
    m = Decimal("0.00")
    cent = Decimal("0.01")
    for _ in range(3000000):
        m += cent
    print("$" + f"{m:,.2f}".replace(",", "'"))


run()
