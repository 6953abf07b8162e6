#!/usr/bin/env python3
"""Reference outputs of the published generators behind the small engines.

Each generator is written from its published description (O'Neill's PCG
RXS M XS output functions, Vigna's xorshift64*, xorshift128+, xorshift1024*
and xorshift4096*, Brent's xorgens with a Weyl sequence, the Park-Miller
style multiplicative generator modulo 2^31 - 1 with multiplier 397204094),
starting from a given state. Output: tests/data/rng/small_engines.txt, one
line per sequence: name, the starting words, then 8 outputs (decimal).
"""
import os

M32 = (1 << 32) - 1
M64 = (1 << 64) - 1


def fmix64(h):
    h ^= h >> 33
    h = (h * 0xFF51AFD7ED558CCD) & M64
    h ^= h >> 33
    h = (h * 0xC4CEB9FE1A85EC53) & M64
    h ^= h >> 33
    return h


def pcg32_rxs_m_xs(state, inc, n):
    """Published pcg32 one-sequence RXS M XS 32: output of the old state."""
    out = []
    for _ in range(n):
        s = state
        word = (((s >> ((s >> 28) + 4)) ^ s) * 277803737) & M32
        out.append(word ^ (word >> 22))
        state = (state * 747796405 + inc) & M32
    return out


def pcg64_rxs_m_xs(state, inc, n):
    out = []
    for _ in range(n):
        s = state
        word = (((s >> ((s >> 59) + 5)) ^ s) * 12605985483714917081) & M64
        out.append(word ^ (word >> 43))
        state = (state * 6364136223846793005 + inc) & M64
    return out


def xorshift64star(x, n):
    out = []
    for _ in range(n):
        x ^= x >> 12
        x = (x ^ (x << 25)) & M64
        x ^= x >> 27
        out.append((x * 0x2545F4914F6CDD1D) & M64)
    return out


def xorshift128plus(s0, s1, n):
    """Published xorshift128+ (23, 17, 26): stores t, returns t + s1."""
    out = []
    for _ in range(n):
        x, y = s0, s1
        s0 = y
        x = (x ^ (x << 23)) & M64
        s1 = x ^ y ^ (x >> 17) ^ (y >> 26)
        out.append((s1 + y) & M64)
    return out


def xorshift_star_ring(words, a, b, c, mult, n):
    s = list(words)
    p = 0
    size = len(s)
    out = []
    for _ in range(n):
        x0 = s[p]
        p = (p + 1) % size
        x1 = s[p]
        x1 = (x1 ^ (x1 << a)) & M64
        s[p] = x1 ^ x0 ^ (x1 >> b) ^ (x0 >> c)
        out.append((s[p] * mult) & M64)
    return out


def xorgens(z, n):
    weyl = 0x61C8864680B583EB

    def shifts(v):
        v = (v ^ (v << 10)) & M64
        v ^= v >> 15
        v = (v ^ (v << 4)) & M64
        v ^= v >> 13
        return v

    v = z
    for _ in range(64):
        v = shifts(v)
    w = v
    x = [0] * 64
    for k in range(64):
        v = shifts(v)
        w = (w + weyl) & M64
        x[k] = (v + w) & M64

    def update(i):
        t = x[i]
        t = (t ^ (t << 33)) & M64
        t ^= t >> 26
        u = x[(i + 11) % 64]
        u = (u ^ (u << 27)) & M64
        u ^= u >> 29
        x[i] = t ^ u

    i = 63
    for _ in range(256):
        i = (i + 1) % 64
        update(i)
    out = []
    for _ in range(n):
        i = (i + 1) % 64
        update(i)
        w = (w + weyl) & M64
        out.append((x[i] + (w ^ (w >> 27))) & M64)
    return out


def ranuni(x, n):
    out = []
    for _ in range(n):
        x = (x * 397204094) % (2 ** 31 - 1)
        out.append(x)
    return out


def main():
    n = 8
    lines = []
    for seed in (1, 42, 123456789):
        lines.append(("PCG32", [seed + 1, 1], pcg32_rxs_m_xs(seed + 1, 1, n + 1)))
        lines.append(("PCG64", [seed + 1, 1], pcg64_rxs_m_xs(seed + 1, 1, n + 1)))
        key = 5
        lines.append(("PCG32KEY", [seed + 1 + 2 * key, 2 * key + 1],
                      pcg32_rxs_m_xs(seed + 1 + 2 * key, 2 * key + 1, n + 1)))
        lines.append(("XOR64", [seed], xorshift64star(seed, n)))
        lines.append(("XOR128", [seed, fmix64(seed + 1)], xorshift128plus(seed, fmix64(seed + 1), n)))
        lines.append(("XOR1024", [seed], xorshift_star_ring([seed] + [fmix64(seed + k) for k in range(1, 16)],
                                                           31, 11, 30, 0x106689D45497FDB5, n)))
        lines.append(("XOR4096", [seed], xorshift_star_ring([seed] + [fmix64(seed + k) for k in range(1, 64)],
                                                           25, 3, 49, 0x74321163EEC4A005, n)))
        lines.append(("XORGENS", [seed], xorgens(seed, n)))
        lines.append(("RANUNI", [seed], ranuni(seed, n)))
    here = os.path.dirname(os.path.abspath(__file__))
    target = os.path.join(here, "..", "..", "data", "rng", "small_engines.txt")
    with open(target, "w") as f:
        f.write("# name start-words... : outputs (tests/reference/rng/small_engines.py)\n")
        for name, start, outs in lines:
            f.write(" ".join([name] + [str(v) for v in start] + [":"] + [str(v) for v in outs]) + "\n")


if __name__ == "__main__":
    main()
