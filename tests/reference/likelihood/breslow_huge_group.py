# The Breslow estimate for efron_huge_group_data.csv (a tie group of
# frequency 1e11), the root of the score
#   U(b) = sum over events f_i (x_i - S1(t_i) / S0(t_i)),
#   S_k(t) = sum over the risk set f_j x_j^k exp(b x_j),
# by bisection in 60-digit decimal arithmetic, so that the sums of terms of
# size 1e11 lose nothing to rounding (coxph with these weights settles
# 2e-5 away, at -0.6275375, from its rounding of the same sums).
# Run from the repository root:
#   python3 tests/reference/likelihood/breslow_huge_group.py
# Output: tests/data/likelihood/breslow_huge_group.csv (beta).
from decimal import Decimal, getcontext

getcontext().prec = 60
folder = "tests/data/likelihood/"
with open(folder + "efron_huge_group_data.csv") as f:
    rows = [line.strip().split(",") for line in f.readlines()[1:] if line.strip()]
rows = [(Decimal(t), int(s), Decimal(x), Decimal(w)) for t, s, x, w in rows]


def score(b):
    u = Decimal(0)
    for t, s, x, w in rows:
        if s != 1:
            continue
        s0 = sum(wj * (b * xj).exp() for tj, _, xj, wj in rows if tj >= t)
        s1 = sum(wj * xj * (b * xj).exp() for tj, _, xj, wj in rows if tj >= t)
        u += w * (x - s1 / s0)
    return u


lo, hi = Decimal(-1), Decimal(0)
assert score(lo) > 0 > score(hi)
for _ in range(160):
    mid = (lo + hi) / 2
    if score(mid) > 0:
        lo = mid
    else:
        hi = mid
with open(folder + "breslow_huge_group.csv", "w") as f:
    f.write("beta\n%.17g\n" % float(lo))
