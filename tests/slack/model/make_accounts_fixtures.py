#!/usr/bin/env python3
# Writes the saved-Slack-accounts fixtures into accounts/: files as a
# QDataStream of version 17 writes them (big-endian; a map's keys from the
# greatest to the smallest), some of them damaged on purpose.
import os
import struct

def qstring(s):
    b = s.encode("utf-16-be")
    return struct.pack(">I", len(b)) + b

def var_string(s):
    return struct.pack(">Ib", 10, 0) + qstring(s)

def var_bytes(b):
    return struct.pack(">IbI", 12, 0, len(b)) + b

def var_int(i):
    return struct.pack(">Ibi", 2, 0, i)

def var_bool(b):
    return struct.pack(">Ibb", 1, 0, 1 if b else 0)

def var_list(items):
    return struct.pack(">IbI", 9, 0, len(items)) + b"".join(items)

def var_map(d):
    out = struct.pack(">IbI", 8, 0, len(d))
    for k in sorted(d, key=lambda k: k.encode("utf-16-be"), reverse=True):
        out += qstring(k) + d[k]
    return out

def blob_of(maps):
    return struct.pack(">I", len(maps)) + b"".join(var_map(m) for m in maps)

def file_of(blob, fmt=1, encrypted=0):
    return struct.pack(">bbI", fmt, encrypted, len(blob)) + blob

zoe = {
    "user_name": var_string("Zoë"),
    "team_name": var_string("Acme Café"),
    "email": var_string("zoe@example.com"),
    "user_id": var_string("U1"),
    "team_id": var_string("T1"),
    "token": var_string("xoxc-fixture-token-one"),
    "domain": var_string("acme"),
    "cookies": var_list([var_bytes(b"d=xoxd-fixture-cookie; secure; HttpOnly; domain=.slack.com; path=/")]),
    "auto_connect": var_bool(True),
}
bob = {
    "user_name": var_string("bob"),
    "team_name": var_string("Globex"),
    "user_id": var_string("U2"),
    "team_id": var_string("T2"),
    "token": var_string("xoxs-fixture-token-two"),
    "domain": var_string("globex"),
}
good = blob_of([zoe, bob])

fixtures = {
    "good.bin": file_of(good),
    "extra_int.bin": file_of(blob_of([dict(zoe, zz_counter=var_int(7)), bob])),
    "format2.bin": file_of(good, fmt=2),
    "encrypted2.bin": file_of(good, encrypted=2),
    "encrypted1.bin": file_of(b"\x00" * 40 + good, encrypted=1),
    "truncated.bin": file_of(good)[:-9],
    "bad_id.bin": file_of(blob_of([dict(bob, user_id=var_string("not an id!"))])),
    "bad_domain.bin": file_of(blob_of([dict(bob, domain=var_string("evil.example/x?"))])),
    "autoconnect_only.bin": file_of(blob_of([{"auto_connect": var_bool(True)}, bob])),
    "huge_count.bin": file_of(struct.pack(">I", 0x7FFFFFFF) + var_map(bob)),
    "unknown_type.bin": file_of(struct.pack(">I", 1) + struct.pack(">IbI", 64, 0, 0)),
}

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "accounts")
os.makedirs(here, exist_ok=True)
for name, data in fixtures.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
