#!/usr/bin/env python3
# SPDX-FileCopyrightText: The Polyband Client developers
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes the seed inputs of the receive-path fuzzer into tests/fuzz/corpus/.

An input is one byte n, n control bytes and the byte stream (see the comment
at the top of fuzz_receive.cpp). Run it again after changing the seeds; the
fuzzer's own finds are merged with `make fuzz-merge`.
"""
import os
import random
import sys

RECV, SHOW, CONN, PORT = 0xC0, 0xC1, 0xC2, 0xC3
UNLIMITED = 0xBF


def chunk(n):
    assert 1 <= n <= 16384
    if n <= 64:
        return [n - 1]
    return [0x40 | ((n - 1) >> 8), (n - 1) & 0xFF]


def budget(b):
    assert 1 <= b <= 63
    return [0x80 | (b - 1)]


def chunks(sizes, recv=True):
    out = []
    for n in sizes:
        out += chunk(n) + ([RECV] if recv else [])
    return out


def seed(name, controls, stream):
    controls = bytes(controls)
    assert len(controls) <= 255, name
    return name, bytes([len(controls)]) + controls + stream


def seeds():
    mix = b"A\r\nB\nC\rD\0E\n\rF\r\n\r\nG\n\n\nH\0\0\r\nI\r\n"
    yield seed("terminators-one-read", [], mix)
    yield seed("terminators-bytewise", chunks([1]), mix)
    yield seed("terminators-threes", chunks([3]) + [SHOW], mix)
    yield seed("split-line", chunks([2, 3]), b"ABCD\n")
    yield seed("cr-then-lf-next-read", chunks([2, 3]), b"A\r\nB\n")
    yield seed("leading-terminators", [], b"\n\n\nA\n")
    yield seed("nul-inside", [], b"AB\0CD\n")
    yield seed("no-terminator", chunks([4]), b"never ends")

    for n in (999, 1000, 1001, 1023, 1024, 1025, 1500, 2047, 2048, 3100):
        body = b"x" * n + b"\n" + b"next\n"
        yield seed("line-%d-one-read" % n, [], body)
        yield seed("line-%d-reads-of-100" % n, chunks([100]), body)
    yield seed("line-1000-then-terminator-alone", chunks([1000, 1, 5]), b"y" * 1000 + b"\nnext\n")
    yield seed("line-1010-terminator-in-same-pass", chunks([990, 40]),
               b"y" * 1010 + b"\n" + b"t" * 10 + b"\nmore\n")
    yield seed("line-1010-terminator-next-pass", chunks([990, 20, 20]),
               b"y" * 1010 + b"\n" + b"t" * 10 + b"\nmore\n")
    # Up to 1023 bytes (the buffer less a byte for the terminator) is kept,
    # 1024 and more dropped with the tail, however the bytes arrive.
    yield seed("line-1010-split-1005-5", chunks([1005, 5, 6]), b"y" * 1010 + b"\nnext\n")
    yield seed("line-1010-split-600-410", chunks([600, 411, 5]), b"y" * 1010 + b"\nnext\n")
    yield seed("line-1001-bytewise", chunks([1]), b"w" * 1001 + b"\r\nok\n")
    yield seed("line-1023-crlf-in-one-pass", chunks([1000, 30]), b"v" * 1023 + b"\r\nok\n")
    for n in (1023, 1024):
        yield seed("line-%d-bytewise-from-990" % n, chunks([990] + [1] * 40),
                   b"u" * n + b"\r\nok\n")
    yield seed("overlong-crlf-split", chunks([1501, 1, 3]), b"z" * 1500 + b"\r\nB\n")
    yield seed("overlong-tail-over-reads", chunks([300]), b"z" * 2100 + b"\r\n\0ok\n")
    yield seed("overlong-then-1000", [], b"q" * 1200 + b"\n" + b"r" * 1000 + b"\n")

    yield seed("utf8-split-two-byte", chunks([1, 2]), b"\xc3\xa4\n")
    yield seed("utf8-split-four-byte", chunks([1, 1, 1, 2]), b"\xf0\x9f\x93\xbb\n")
    yield seed("utf8-bom", [], b"\xef\xbb\xbfhello\n\xef\xbb\xbf\nx\xef\xbb\xbfy\n")
    yield seed("utf8-malformed", chunks([7]),
               b"\xc3\x28\n\xff\xfe\n\xed\xa0\x80\n\xc0\x80\n\xf4\x90\x80\x80\n\xe2\x82\n\x80\n")
    yield seed("utf8-separators", [],
               b"a\xe2\x80\xa9b\nc\xe2\x80\xa8d\n\xef\xb7\x90x\xef\xb7\x91\n\xef\xbf\xbc\n")
    yield seed("white-space", [],
               b" \n\t\n\xc2\xa0\nREG\xe3\x80\x80ok:\xe3\x80\x80X\n\x0bREG\x0cok: Y\x85\n")

    acks = (b"REG ok: RDS\nREG  ok:\tRDS  extra\nREG ok: PS\nUNR ok: RDS\nREG ok:\n"
            b"UNR ok:\nreg ok: X\nREG OK: Y\nREG ok RDS\nREG: ok: Z\nUNR ok: nothing\n")
    yield seed("acks-command-port", [], acks)
    yield seed("acks-split", chunks([5]) + [SHOW], acks)
    fills = (b"x 70\ny -3\nz +12\nw 12abc\nq 99999999999\nsingle\nREG ok: RDS\n"
             b"f 2147483647\nf -2147483648\nf 2147483648\nf 0x10\nf \xd9\xa3\nf 1 2\n")
    yield seed("fill-data-port", [PORT], fills)
    yield seed("port-switching", [PORT] + chunk(12) + [RECV, PORT] + chunk(12) + [RECV],
               b"REG ok: A\nx 80\nREG ok: B\nx 20\nUNR ok: A\n")

    yield seed("new-connection-mid-line", chunk(7) + [RECV, CONN] + chunk(6),
               b"partialfresh\n")
    yield seed("new-connection-while-dropping", chunk(1500) + [RECV, CONN] + chunk(20),
               b"z" * 1500 + b"tail\nnext\n")
    yield seed("new-connection-unread", chunk(9) + [CONN] + chunk(6) + [RECV],
               b"old line\nnew\n")
    yield seed("new-connection-acks", chunk(12) + [CONN] + chunk(12),
               b"REG ok: RDS\nREG ok: PS\n")

    lines = b"".join(b"line %d\n" % i for i in range(200))
    yield seed("budget-one", budget(1) + chunks([37]) + [SHOW], lines)
    yield seed("budget-three-no-show", budget(3) + chunks([64]), lines)
    yield seed("budget-unlimited-big-reads", [UNLIMITED] + chunks([2000]), lines * 4)

    rng = random.Random(1248)
    for i in range(6):
        alphabet = [0, 10, 13, 32, 0xC3, 0xA4, 0xEF, 0xBB, 0xBF, 0xFF] + list(range(0x41, 0x5B))
        stream = bytes(rng.choice(alphabet) if rng.random() < 0.7 else rng.randrange(256)
                       for _ in range(rng.choice((200, 1200, 3000))))
        controls = []
        while len(controls) < rng.randrange(4, 40):
            controls += rng.choice((chunk(rng.randrange(1, 65)), chunk(rng.randrange(65, 2000)),
                                    [RECV], [SHOW], [PORT], budget(rng.randrange(1, 64)),
                                    [CONN] if rng.random() < 0.3 else [RECV]))
        yield seed("garbage-%d" % i, controls[:255], stream)


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    os.makedirs(out, exist_ok=True)
    count = 0
    for name, data in seeds():
        with open(os.path.join(out, "seed-" + name), "wb") as f:
            f.write(data)
        count += 1
    print("%d seeds in %s" % (count, out), file=sys.stderr)


if __name__ == "__main__":
    main()
