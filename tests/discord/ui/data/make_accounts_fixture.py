#!/usr/bin/env python3
# Writes accounts_format1.bin: the plain accounts file as a QDataStream of
# version 17 writes it (big-endian; a map's keys in descending order).
import struct

def qstring(s):
    b = s.encode("utf-16-be")
    return struct.pack(">I", len(b)) + b

def var_string(s):
    return struct.pack(">Ib", 10, 0) + qstring(s)

def var_int(i):
    return struct.pack(">Ibi", 2, 0, i)

def var_bool(b):
    return struct.pack(">Ibb", 1, 0, 1 if b else 0)

def var_map(d):
    out = struct.pack(">IbI", 8, 0, len(d))
    for k in sorted(d, key=lambda k: k.encode("utf-16-be"), reverse=True):
        out += qstring(k) + d[k]
    return out

full = {
    "auth_token": var_string("mfa.fixture-token-one"),
    "user_name": var_string("Zoë Ñandú"),
    "discriminator": var_string("0042"),
    "avatar_name": var_string("0123456789abcdef0123456789abcdef"),
    "user_id": var_string("80351110224678912"),
    "cached_gateway_url": var_string("wss://gateway.discord.gg"),
    "auth_token_state": var_int(2),
    "auto_connect": var_bool(True),
}
token_only = {
    "auth_token": var_string("fixture-token-two"),
    "auth_token_state": var_int(1),
}
data = struct.pack(">iI", 1, 2) + var_map(full) + var_map(token_only)
with open("accounts_format1.bin", "wb") as f:
    f.write(data)
