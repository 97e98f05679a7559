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

# settings: plugin.ini as a player's folder may hold it.
settings = {
    'written_by_the_plugin':
        b'[Quillox! Reverb]\nRevAmount=8192\nRevTime=6767\nRevLowpass=5000\nRevGain=13297\nRevQuality=2\n',
    'shared_with_other_plugins':
        b'; player plug-ins\r\n[Other]\r\nRevTime=1\r\n\r\n[quillox! reverb]\r\n  RevTime = 100  \r\n'
        b'# RevGain=1\r\nCustom=kept\r\n[Last]\r\nx=y',
    'odd_value_texts':
        b'[Quillox! Reverb]\nRevAmount=  -12abc \nRevTime=\nRevLowpass=99999999999\nRevGain=+5\nRevQuality=0x10\n',
    'repeated_sections_and_keys':
        b'[Quillox! Reverb]\nRevAmount=1\nRevAmount=2\n[Quillox! Reverb]\nRevTime=3\n[ Quillox! Reverb ]\n',
    'no_final_line_end': b'[Quillox! Reverb]\r\nRevGain=7\r',
    'empty': b'',
    'not_text': bytes(range(256)),
}

for folder, seeds in (('entry_points', entry_points), ('settings', settings)):
    os.makedirs(os.path.join(here, 'corpus', folder), exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(here, 'corpus', folder, name), 'wb') as f:
            f.write(data)
