#!/usr/bin/env python3
"""SipHash-c-d with the 128-bit output, written apart from the C++ hasher so
tests can check tools/hash128 against it. It first checks itself on the
published SipHash-2-4-128 vectors (key 00..0f, messages 00 01 02 ...).

  siphash128.py K0 K1 FILE...   prints the SipHash-1-3-128 of each file as
                                32 hexadecimal digits (the second output word
                                first), keys as hexadecimal 64-bit words
  siphash128.py --selftest      only the published-vector check
"""
import sys

MASK = (1 << 64) - 1

# The first bytes of the published SipHash-2-4-128 vectors (vectors.h of the
# reference implementation), for messages of 0, 1 and 2 bytes.
PUBLISHED_24_128 = {
    0: "a3817f04ba25a8e66df67214c7550293",
    1: "da87c1d86b99af44347659119b22fc45",
    2: "8177228da4a45dc7fca38bdef60affe4",
}


def rotl(x, b):
    return ((x << b) | (x >> (64 - b))) & MASK


def sipround(v):
    v0, v1, v2, v3 = v
    v0 = (v0 + v1) & MASK
    v1 = rotl(v1, 13) ^ v0
    v0 = rotl(v0, 32)
    v2 = (v2 + v3) & MASK
    v3 = rotl(v3, 16) ^ v2
    v0 = (v0 + v3) & MASK
    v3 = rotl(v3, 21) ^ v0
    v2 = (v2 + v1) & MASK
    v1 = rotl(v1, 17) ^ v2
    v2 = rotl(v2, 32)
    return [v0, v1, v2, v3]


def siphash128(data, k0, k1, c=1, d=3):
    """The two output words (first, second)."""
    v = [k0 ^ 0x736F6D6570736575, k1 ^ 0x646F72616E646F6D ^ 0xEE,
         k0 ^ 0x6C7967656E657261, k1 ^ 0x7465646279746573]
    n = len(data)
    whole = n - n % 8
    words = [int.from_bytes(data[i:i + 8], "little") for i in range(0, whole, 8)]
    words.append(((n & 0xFF) << 56) | int.from_bytes(data[whole:], "little"))
    for m in words:
        v[3] ^= m
        for _ in range(c):
            v = sipround(v)
        v[0] ^= m
    v[2] ^= 0xEE
    for _ in range(d):
        v = sipround(v)
    first = v[0] ^ v[1] ^ v[2] ^ v[3]
    v[1] ^= 0xDD
    for _ in range(d):
        v = sipround(v)
    return first, v[0] ^ v[1] ^ v[2] ^ v[3]


def selftest():
    k0 = int.from_bytes(bytes(range(8)), "little")
    k1 = int.from_bytes(bytes(range(8, 16)), "little")
    for n, expected in PUBLISHED_24_128.items():
        a, b = siphash128(bytes(range(n)), k0, k1, 2, 4)
        got = (a.to_bytes(8, "little") + b.to_bytes(8, "little")).hex()
        if got != expected:
            sys.exit("SipHash-2-4-128 vector %d: %s, expected %s" % (n, got, expected))


if __name__ == "__main__":
    selftest()
    if sys.argv[1:] == ["--selftest"]:
        print("ok")
        sys.exit(0)
    k0, k1 = int(sys.argv[1], 16), int(sys.argv[2], 16)
    for name in sys.argv[3:]:
        with open(name, "rb") as f:
            a, b = siphash128(f.read(), k0, k1)
        print("%016x%016x" % (b, a))
