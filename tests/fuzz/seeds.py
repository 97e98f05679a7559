#!/usr/bin/env python3
"""Writes the checked-in seed inputs of the fuzz targets (run from anywhere)."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))

# entry_points: eight int32 words, then (opcode byte, int32 operand) pairs.
INIT, PREPARE, PROCESS, QUALITY, SLIDER, FORMAT, COPY, ALL = range(8)
AMOUNT, TIME, LOWPASS, GAIN = (SLIDER + 8 * k for k in range(4))
RATE, CHANNELS, FRAMES = (FORMAT + 8 * k for k in range(3))
I32_MAX, I32_MIN = 2**31 - 1, -2**31


def program(header, ops):
    data = struct.pack('<8i', *header)
    for op, operand in ops:
        data += struct.pack('<Bi', op, operand)
    return data


entry_points = {
    'player_session': program(
        [8192, 6767, 5000, 13297, 2, 44100, 2, 576],
        [(INIT, 0), (PREPARE, 0)] + [(PROCESS, 576)] * 4 +
        [(QUALITY, 0), (PROCESS, 576), (TIME, 100), (PROCESS, 576), (QUALITY, 1), (PROCESS, 576)]),
    'mono_tiny_blocks': program(
        [8192, 6767, 5000, 13297, 2, 8000, 1, 1],
        [(PREPARE, 0)] + [(PROCESS, 1)] * 8 + [(PROCESS, 2), (PROCESS, 0), (PROCESS, -5), (PROCESS, 1)]),
    'huge_format_then_recovery': program(
        [8192, 6767, 5000, 13297, 2, 384000, 2, I32_MAX],
        [(PREPARE, 0), (PROCESS, 100), (FRAMES, 64), (PREPARE, 0), (PROCESS, 128), (CHANNELS, 1),
         (PROCESS, 128), (CHANNELS, 0), (PROCESS, 64)]),
    'extreme_parameters': program(
        [I32_MAX, -1, 99999, I32_MIN, -7, -44100, 7, 300],
        [(PREPARE, 0), (PROCESS, 300), (AMOUNT, I32_MIN), (GAIN, I32_MAX), (PROCESS, 600),
         (QUALITY, I32_MAX), (RATE, 0), (ALL, 0), (PROCESS, 300)]),
    'reset_cancel_and_copies': program(
        [0, 16384, 16384, 16384, 1, 48000, 2, 1024],
        [(PREPARE, 0), (PROCESS, 1024), (COPY, 16), (LOWPASS, 0), (ALL, 0), (PROCESS, 2048),
         (INIT, 0), (PREPARE, 0), (PROCESS, 1024)]),
}

for name, data in entry_points.items():
    with open(os.path.join(here, 'corpus', 'entry_points', name), 'wb') as f:
        f.write(data)
