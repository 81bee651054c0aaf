#!/usr/bin/env python3
"""Writes the starting seeds of the harnesses into fuzz/corpus/<harness>/.

Findings kept as regression cases live beside them under their own names;
this script only rewrites the files named seed-*.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def put(harness, name, data):
    d = os.path.join(HERE, "corpus", harness)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "seed-" + name), "wb") as f:
        f.write(data)


def body(total, offset, chunk):
    """A 64-byte report body: total, offset, reserved, chunk length, chunk."""
    b = struct.pack(">HHBB", total, offset, 0, len(chunk)) + bytes(chunk)
    return b.ljust(64, b"\0")


def frames(message):
    out, off = [], 0
    while off < len(message):
        c = message[off:off + 58]
        out.append(body(len(message), off, c))
        off += 58
    return out


def request(ins, p1=0, p2=0, data=b"", length=None):
    n = len(data) if length is None else length
    return bytes([0, ins, p1, p2, n & 0xFF, n >> 8]) + data


# Host receive path: flags, send length, answers.
put("fuzz_exchange", "status-only", bytes([0]) + struct.pack(">H", 6) + b"".join(frames(b"\x90\x00")))
put("fuzz_exchange", "session-key", bytes([1]) + struct.pack(">H", 6) +
    b"".join(frames(bytes(range(64)) + b"\x90\x00")))
put("fuzz_exchange", "full-area", bytes([0]) + struct.pack(">H", 1030) +
    b"".join(frames(bytes(1022) + b"\x90\x00")))
put("fuzz_exchange", "last-chunk-one-byte", bytes([0]) + struct.pack(">H", 16) +
    b"".join(frames(bytes(57) + b"\x90\x00")))
put("fuzz_exchange", "wrong-pin", bytes([0]) + struct.pack(">H", 14) + b"".join(frames(b"\x63\xC3")))

# Simulator request path: flags, then (encipher flag, plain body) segments.
def seq(*messages, clear=False):
    segs = b""
    for m in messages:
        for f in frames(m):
            segs += bytes([0 if clear else 1]) + f
    return bytes([0]) + segs

user = b"12345678"
dev = b"7" * 24
put("fuzz_sim_engine", "session-key", seq(request(0x47, ord("G"), ord("K")), clear=True))
put("fuzz_sim_engine", "info", seq(request(0xCA), request(0xCC), request(0xCD)))
put("fuzz_sim_engine", "verify", seq(request(0x20, 0, 0, user), request(0x20, 1, 0, dev)))
put("fuzz_sim_engine", "files", seq(
    request(0x20, 1, 0, dev),
    request(0xE1, data=bytes([0xAA, 0x20, 0x00, 0x04, 1])),
    request(0xD6, 0xAA, 0x20, struct.pack("<HH", 0, 1000) + bytes(range(256)) * 3 + bytes(232)),
    request(0xCE, 0xAA, 0x20),
    request(0xA4, 0x00, 0x3F),
    request(0xE0, data=bytes([0x01, 0x10, 0x00, 0x10, 0x00])),
    request(0xE4)))
put("fuzz_sim_engine", "change-pin", seq(
    request(0x24, 3, 0, bytes([8]) + user + bytes([8]) + b"87654321" + b"\xFF")))

# Text conversions: code page index, text.
put("fuzz_text", "ascii", b"\x00Hello, token")
put("fuzz_text", "latin1", b"\x01caf\xc3\xa9 \xe2\x82\xac")
put("fuzz_text", "gbk", b"\x03\xe4\xb8\xad\xe6\x96\x87")
put("fuzz_text", "hex", b"\x00" + b"00FFa0Zz!?" )

# RSA: bits - 1, modulus length, exponent length, modulus, exponent, input.
mod = bytes([0xC7]) + bytes(range(1, 63)) + bytes([0x01])
put("fuzz_rsa", "512-e3", struct.pack(">H", 511) + bytes([64, 1]) + mod + b"\x03" + bytes(63) + b"\x05")
put("fuzz_rsa", "512-f4", struct.pack(">H", 511) + bytes([64, 3]) + mod + b"\x01\x00\x01" + b"\x42" * 64)
put("fuzz_rsa", "even", struct.pack(">H", 63) + bytes([8, 1]) + bytes([0xF0] * 7 + [0x10]) + b"\x11" + b"\x07")

# Base64: plain bytes.
put("fuzz_base64", "short", b"ab")
put("fuzz_base64", "line", bytes(range(57)))
put("fuzz_base64", "lines", bytes(range(256)) * 2)

# treecopy command lines.
put("fuzz_command_line", "plain", b"src dst")
put("fuzz_command_line", "quoted", b'"C:\\a b" "dst dir"')
put("fuzz_command_line", "open-quote", b'a "b c')
put("fuzz_command_line", "blank-quote", b'"  " x\t"y"z')

# Settings files.
put("fuzz_settings", "all", b"""# comment
backends = hid, sim
sim_dir = /tmp/x
timeout_ms = 2500
codepage = GBK
dev_pin_file = /tmp/pin
web_origins = https://a.example, http://localhost:8080, http://[::1]:9
registry = /tmp/reg
family_key_exponent = 010001
family_key_modulus = """ + b"C" + b"0" * 127 + b"\n")
put("fuzz_settings", "bad", b"timeout_ms = 0\nnonsense\n")

# Script host requests.
put("fuzz_rpc", "session", b"\n".join([
    b'{"jsonrpc":"2.0","id":1,"method":"create","params":{"progid":"Fuzz.Echo","instance":"a"}}',
    b'{"jsonrpc":"2.0","id":2,"method":"invoke","params":{"instance":"a","method":"Numbers","args":[-1,4294967295,65535,255]}}',
    b'{"jsonrpc":"2.0","id":"x","method":"invoke","params":{"progid":"Fuzz.Echo.1","method":3,"args":["hi \\u00e9"]}}',
    b'{"jsonrpc":"2.0","id":3,"method":"methods","params":{"instance":"a"}}',
    b'{"jsonrpc":"2.0","method":"invoke","params":{"instance":"a","method":"Text","args":[null]}}',
    b'{"jsonrpc":"2.0","id":4,"method":"release","params":{"instance":"a"}}',
    b'[1,2', b'{"id":{}}']))

# Nesting far beyond the hosts' limit (64), inside an invoke's arguments and
# as a bare value; a line above the harness's line limit between two
# requests. (The largest seed sets how large the fuzzer's inputs grow, so
# the nesting stays at 1,000 levels here.)
deep = 1000
put("fuzz_rpc", "deep-nesting", b"\n".join([
    b'{"jsonrpc":"2.0","id":1,"method":"invoke","params":{"progid":"Fuzz.Echo","method":"Text","args":' +
    b"[" * deep + b"]" * deep + b"}}",
    b"[" * deep + b"]" * deep,
    b'{"jsonrpc":"2.0","id":2,"method":"methods","params":{"progid":"Fuzz.Echo"}}']))
put("fuzz_rpc", "long-line", b"\n".join([
    b'{"jsonrpc":"2.0","id":1,"method":"methods","params":{"progid":"Fuzz.Echo"}}',
    b'{"jsonrpc":"2.0","id":2,"method":"invoke","params":{"progid":"Fuzz.Echo","method":"Text","args":["' +
    b"x" * 1000 + b'"]}}',
    b'{"jsonrpc":"2.0","id":3,"method":"methods","params":{"progid":"Fuzz.Echo"}}']))

# Simulated interface hellos: a token's, a busy one's, an unknown status, a
# wrong version, one byte short.
def hello(status, vid=0x096E, pid=0x0304, feature=65, inp=65, out=65, version=1):
    return b"KRSM" + bytes([version, status]) + struct.pack("<HHHHH", vid, pid, feature, inp, out)


put("fuzz_sim_hello", "token", hello(0))
put("fuzz_sim_hello", "sharing-violation", hello(1))
put("fuzz_sim_hello", "unknown-status", hello(7, 0x1234, 0x5678, 0, 0x100, 0xFFFF))
put("fuzz_sim_hello", "version-2", hello(0, version=2))
put("fuzz_sim_hello", "short", hello(0)[:15])
