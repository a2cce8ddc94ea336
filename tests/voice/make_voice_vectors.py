#!/usr/bin/python3
# Writes voice_vectors.h: voice packets sealed by PyNaCl (Debian's
# python3-nacl), a second implementation of the secret box, for the voice
# tests to open with our readers and to rebuild with our sender.
# Run by hand from this folder: ./make_voice_vectors.py > voice_vectors.h
import nacl.secret

key = bytes((7 * i + 3) % 256 for i in range(32))


def header(seq, ts, ssrc):
    return bytes([0x80, 0x78]) + seq.to_bytes(2, 'big') + ts.to_bytes(4, 'big') + ssrc.to_bytes(4, 'big')


def c_bytes(b):
    return '"' + ''.join('\\x%02x' % x for x in b) + '"'


box = nacl.secret.SecretBox(key)
vectors = []
# (mode, sequence, timestamp, ssrc, payload)
cases = [
    (2, 0x1234, 0x00ABCDEF, 0xDEADBEEF, bytes([0xF8, 0xFF, 0xFE])),
    (2, 65535, 960, 42, bytes(range(40))),
    (3, 7, 123456789, 0x01020304, bytes([0xF8, 0xFF, 0xFE])),
    (3, 300, 4294967295, 1, bytes((i * 13) % 256 for i in range(160))),
]
for n, (mode, seq, ts, ssrc, payload) in enumerate(cases):
    h = header(seq, ts, ssrc)
    if mode == 2:
        nonce = h + bytes(12)
        packet = h + box.encrypt(payload, nonce).ciphertext
    else:
        nonce = bytes((n * 31 + i) % 256 for i in range(24))
        packet = h + box.encrypt(payload, nonce).ciphertext + nonce
    vectors.append((mode, seq, ts, ssrc, payload, packet))

print('// Made by make_voice_vectors.py with PyNaCl; do not edit.')
print('#pragma once')
print('')
print('struct VoiceVector {')
print('    int mode;')
print('    unsigned short sequence;')
print('    unsigned int timestamp;')
print('    unsigned int ssrc;')
print('    const char* payload;')
print('    int payloadSize;')
print('    const char* packet;')
print('    int packetSize;')
print('};')
print('')
print('static const char VoiceVectorKey[] = %s;' % c_bytes(key))
print('')
print('static const VoiceVector VoiceVectors[] = {')
for mode, seq, ts, ssrc, payload, packet in vectors:
    print('    {%d, %d, %du, %du,' % (mode, seq, ts, ssrc))
    print('     %s,' % c_bytes(payload))
    print('     %d,' % len(payload))
    print('     %s,' % c_bytes(packet))
    print('     %d},' % len(packet))
print('};')
