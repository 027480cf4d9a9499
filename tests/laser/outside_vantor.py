#!/usr/bin/env python3
"""A Vantor sensor and transmitter behind a pty, written from docs/VANTOR_FRAMING.md alone: an
outside peer for `periphery --device PTY sensor ... --direct` and `transmitter ...`.

    outside_vantor.py sensor|transmitter

Prints the pty's path on its first line, then serves until its standard input ends. On the way out
it prints every command body it took, one per line, to standard error.
"""
import os
import select
import signal
import struct
import sys
import tty

VERSION = {"S": "VANTOR SENSOR 2.31", "T": "VANTOR TX 1.4"}
CHANNELS = ["K=1.0021;O=-0.013", "K=0.9987;O=0.004", "K=1.0110;O=-0.020", "K=0.9954;O=0.011"]
FRAME_PERIOD = 0.1


def crc16(data: bytes) -> int:
    """CRC-16/XMODEM: polynomial 0x1021, initial 0, not reflected, no final xor."""
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc


def reply(device: str, body: str, ok: bool, data=None) -> bytes:
    """The reply line naming body: its text up to the third comma, else without its trailing comma."""
    parts = body.split(",")
    name = ",".join(parts[:3]) if len(parts) > 3 else (body[:-1] if body.endswith(",") else body)
    text = "$VNT%s:%s:%s" % (device, name, "OK" if ok else "ER")
    if data is not None:
        text += ":" + data
    return ("%s*%04X\r\n" % (text, crc16(text.encode()))).encode()


def frame(angle: int, channel: int, status: int) -> bytes:
    body = b"NB013R" + struct.pack("<i", angle) + bytes([channel]) + bytes(11) + bytes([status])
    v = 0
    for b in body:
        v = ((v << 2) | (v >> 6)) & 0xFF ^ b
    return body + bytes([((v << 2) | (v >> 6)) & 0xFF]) + b"\r\n"


def main() -> int:
    if len(sys.argv) != 2 or sys.argv[1] not in ("sensor", "transmitter"):
        print(__doc__, file=sys.stderr)
        return 2
    device = "S" if sys.argv[1] == "sensor" else "T"
    signal.signal(signal.SIGINT, lambda *_: None)  # the end of standard input ends it
    master, slave = os.openpty()
    tty.setraw(slave)
    print(os.ttyname(slave), flush=True)
    taken, line, streaming, shot = [], b"", False, 0
    readings = [(123456, 1, 0), (-3240000, 2, 0x41), (3240000, 3, 0)]
    while True:
        ready, _, _ = select.select([master, sys.stdin], [], [], FRAME_PERIOD if streaming else None)
        if sys.stdin in ready and not os.read(sys.stdin.fileno(), 256):
            break
        if not ready and streaming:
            os.write(master, frame(*readings[shot % len(readings)]))
            shot += 1
        if master not in ready:
            continue
        for byte in os.read(master, 4096):
            if byte != 0x0A:
                line += bytes([byte])
                continue
            text = line.rstrip(b"\r").decode("latin-1")
            line = b""
            mark = text.find("#VNT%s:" % device)
            if mark < 0:
                continue
            text = text[mark:]
            if len(text) < 11 or text[-5] != "*" or "%04X" % crc16(text[:-5].encode("latin-1")) != text[-4:].upper():
                continue  # garbled or not a command: no answer
            body = text[6:-5]
            taken.append(body)
            if device == "S":
                if body == "P,":
                    answer = reply("S", body, True, VERSION["S"])
                elif body == "B,":
                    answer, streaming = reply("S", body, True), True
                elif body == "C,":
                    answer, streaming = reply("S", body, True), False
                else:
                    answer = reply("S", body, body[:2] in ("z,", "a,", "Y,"))
            else:
                if body == "P,":
                    answer = reply("T", body, True, VERSION["T"])
                elif body in ("Z,1,", "Z,2,", "Z,3,", "Z,4,"):
                    answer = reply("T", body, True, "7," + CHANNELS[int(body[2]) - 1])
                else:
                    answer = reply("T", body, body.startswith("J,"))
            os.write(master, answer)
    for body in taken:
        print(body, file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
