#!/usr/bin/env python3
"""Writes a small example build output: a flat firmware image with the application
record at 0x200 that the tools read (pattern, load and run address, checksum, boot flags).

    make_firmware.py OUTPUT [--sign-type N] [--size BYTES] [--load ADDR] [--run ADDR]

The record's boot option (boot_config bits 10-11) carries the product's signature type
(0 RSA, 1 ECDSA); sealkit refuses an image whose type differs from the product's.
The body is a fixed pattern, so the same arguments always give the same file.
"""
import argparse
import struct

APP_OFFSET = 0x200
APP_SIZE = 64
PATTERN = 0x56545858
BUILD_WORD1 = 0x00010002
BUILD_WORD2 = 0x20261214


def build(size, load, run, sign_type):
    body = bytearray((i * 7 + 3) & 0xFF for i in range(size))
    checksum = (PATTERN + BUILD_WORD1 + BUILD_WORD2 + load + run) & 0xFFFFFFFF
    record = struct.pack("<6I", PATTERN, BUILD_WORD1, BUILD_WORD2, load, run, checksum)
    # boot flag 0, boot flag 1, boot option (bits 0-1 -> boot_config 10-11), reserved
    record += bytes([0, 0, sign_type & 3, 0])
    record += b"demo v1".ljust(12, b"\0")
    record = record.ljust(APP_SIZE, b"\0")
    body[APP_OFFSET:APP_OFFSET + APP_SIZE] = record
    return bytes(body)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("output")
    p.add_argument("--sign-type", type=int, default=1, choices=(0, 1))
    p.add_argument("--size", type=int, default=16 * 1024)
    p.add_argument("--load", type=lambda s: int(s, 0), default=0x01010000)
    p.add_argument("--run", type=lambda s: int(s, 0), default=0x01010100)
    a = p.parse_args()
    if a.size < APP_OFFSET + APP_SIZE + 1:
        p.error("size too small for the application record")
    with open(a.output, "wb") as f:
        f.write(build(a.size, a.load, a.run, a.sign_type))


if __name__ == "__main__":
    main()
