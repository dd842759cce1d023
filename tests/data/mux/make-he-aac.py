#!/usr/bin/env python3
"""Writes the hand-made HE-AAC ADTS streams of this folder (no HE-AAC encoder is at hand).

Each frame is one raw_data_block: silent channel elements (max_sfb 0: no sections, no
spectral data), a fill element of extension type 13 or 14 (SBR data; its payload carries no
SBR header, so a decoder upsamples the core without enhancement), and ID_END. Decoders that
see the SBR fill element report twice the core rate.

  he-aac-mono-24k.aac     24,000 Hz mono core:    SCE, FIL(EXT_SBR_DATA), END
  he-aac-stereo-22k.aac   22,050 Hz stereo core:  CPE (common window), FIL(EXT_SBR_DATA_CRC), END
  lc-aac-stereo-22k.aac   the same stereo frames with a fill element of fill data (type 1)

Run from anywhere: python3 make-he-aac.py (writes beside itself).
"""
import os


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, n):
        for i in range(n - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def align(self):
        while len(self.bits) % 8:
            self.bits.append(0)

    def tobytes(self):
        self.align()
        out = bytearray()
        for i in range(0, len(self.bits), 8):
            b = 0
            for bit in self.bits[i:i + 8]:
                b = b << 1 | bit
            out.append(b)
        return bytes(out)


def silent_ics(b, with_info=True):
    b.put(100, 8)          # global_gain
    if with_info:
        b.put(0, 1)        # ics_reserved_bit
        b.put(0, 2)        # window_sequence ONLY_LONG
        b.put(0, 1)        # window_shape
        b.put(0, 6)        # max_sfb 0
        b.put(0, 1)        # predictor_data_present
    b.put(0, 1)            # pulse_data_present
    b.put(0, 1)            # tns_data_present
    b.put(0, 1)            # gain_control_data_present


def fill(b, extension_type, cnt=2):
    b.put(6, 3)            # ID_FIL
    b.put(cnt, 4)          # count
    b.put(extension_type, 4)
    b.put(0, 4)            # SBR: bs_header_flag 0 and padding (or fill_nibble)
    for _ in range(cnt - 1):
        b.put(0, 8)


def frame(sfi, channels, elements):
    raw = Bits()
    elements(raw)
    raw.put(7, 3)          # ID_END
    payload = raw.tobytes()
    length = 7 + len(payload)
    h = Bits()
    h.put(0xFFF, 12)       # syncword
    h.put(0, 1)            # ID: MPEG-4
    h.put(0, 2)            # layer
    h.put(1, 1)            # protection_absent
    h.put(1, 2)            # profile: AAC LC
    h.put(sfi, 4)
    h.put(0, 1)            # private_bit
    h.put(channels, 3)     # channel_configuration
    h.put(0, 4)            # original_copy, home, copyright bits
    h.put(length, 13)      # aac_frame_length
    h.put(0x7FF, 11)       # adts_buffer_fullness: variable rate
    h.put(0, 2)            # one raw data block
    return h.tobytes() + payload


def mono_sbr(b):
    b.put(0, 3)            # ID_SCE
    b.put(0, 4)            # element_instance_tag
    silent_ics(b)
    fill(b, 13)


def stereo(extension_type):
    def elements(b):
        b.put(1, 3)        # ID_CPE
        b.put(0, 4)        # element_instance_tag
        b.put(1, 1)        # common_window
        b.put(0, 1)        # ics_reserved_bit
        b.put(0, 2)        # window_sequence
        b.put(0, 1)        # window_shape
        b.put(0, 6)        # max_sfb 0
        b.put(0, 1)        # predictor_data_present
        b.put(0, 2)        # ms_mask_present
        silent_ics(b, with_info=False)
        silent_ics(b, with_info=False)
        fill(b, extension_type)
    return elements


here = os.path.dirname(os.path.abspath(__file__))
streams = {
    'he-aac-mono-24k.aac': frame(6, 1, mono_sbr),
    'he-aac-stereo-22k.aac': frame(7, 2, stereo(14)),
    'lc-aac-stereo-22k.aac': frame(7, 2, stereo(1)),
}
for name, one in streams.items():
    with open(os.path.join(here, name), 'wb') as f:
        f.write(one * 100)   # 100 frames, about 4.3 s at 24 kHz core
