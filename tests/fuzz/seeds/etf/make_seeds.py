#!/usr/bin/env python3
# Writes the ETF seeds for the tree builder's direct path: the forms a gateway
# frame uses (atom keys, 8-byte ids, binaries, booleans and nil, nested maps
# and lists) and the rare ones it leaves to the event reader.
import struct


def atom(s):
    b = s.encode()
    return bytes([115, len(b)]) + b


def binary(s):
    b = s.encode()
    return bytes([109]) + struct.pack(">I", len(b)) + b


def big(v, sign=0):
    digits = v.to_bytes(8, "little").rstrip(b"\0") if v else b""
    return bytes([110, len(digits), sign]) + digits


def id8(v):
    return bytes([110, 8, 0]) + v.to_bytes(8, "little")


def small(v):
    return bytes([97, v])


def integer(v):
    return bytes([98]) + struct.pack(">i", v)


def lst(items, tail=True):
    if not items:
        return bytes([106])
    return bytes([108]) + struct.pack(">I", len(items)) + b"".join(items) + (bytes([106]) if tail else b"")


def mp(pairs):
    return bytes([116]) + struct.pack(">I", len(pairs)) + b"".join(k + v for k, v in pairs)


def user(i):
    return mp([(atom("id"), id8(80351110224678912 + i)), (atom("username"), binary("user%d" % i)),
               (atom("discriminator"), binary("%04d" % i)),
               (atom("avatar"), atom("nil") if i % 2 else binary("%032x" % i)), (atom("bot"), atom("false"))])


seeds = {
    "ready_like.etf": mp([(atom("op"), small(0)), (atom("s"), small(1)), (atom("t"), atom("READY")),
                          (atom("d"), mp([(atom("v"), small(9)), (atom("users"), lst([user(i) for i in range(6)])),
                                          (atom("guilds"), lst([mp([(atom("id"), id8(41771983423143937 + g)),
                                                                    (atom("member_count"), integer(25000 + g)),
                                                                    (atom("large"), atom("true")),
                                                                    (atom("features"), lst([])),
                                                                    (atom("roles"), lst([mp([(atom("id"), id8(g)),
                                                                                             (atom("position"), small(g)),
                                                                                             (atom("color"), integer(-1))])]))])
                                                               for g in range(3)])),
                                          (atom("ratio"), bytes([70]) + struct.pack(">d", 0.25))]))]),
    "key_forms.etf": mp([(bytes([100, 0, 1]) + b"a", small(1)), (bytes([107, 0, 1]) + b"b", small(2)),
                         (binary("c"), small(3)), (atom("d"), small(4)), (atom("d"), small(5))]),
    "bigs.etf": lst([big(0), big(5), big(5, 1), big(1 << 40), big(1 << 63, 1), id8((1 << 64) - 1),
                     bytes([110, 8, 1]) + (1 << 63).to_bytes(8, "little")]),
    "atoms.etf": lst([atom("true"), atom("false"), atom("nil"), bytes([100, 0, 4]) + b"true",
                      bytes([107, 0, 3]) + b"nil", atom("nilx"), binary("")]),
    "tails.etf": lst([lst([small(1)], tail=False), lst([small(2)]), bytes([108, 0, 0, 0, 0, 106])], tail=False),
    "grows.etf": lst([lst([bytes([106])]) for _ in range(2000)]),
    "deep.etf": b"".join(bytes([108, 0, 0, 0, 1]) for _ in range(256)) + small(7) + bytes([106]) * 256,
}

for name, term in seeds.items():
    with open(name, "wb") as f:
        f.write(bytes([131]) + term)
