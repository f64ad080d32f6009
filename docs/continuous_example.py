#!/usr/bin/python3
# A continuous history for the shipped example specification, made in one
# FFT over the whole record (no segments, so no joins): the README's
# passing kestrune-verify report. Usage: continuous_example.py PSD SINE OUT
# [SECONDS] [RATE]; seeded, so the same file every time.
import sys

import numpy as np

psd_name, sine_name, out = sys.argv[1:4]
seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 10
fs = float(sys.argv[5]) if len(sys.argv) > 5 else 20000
bf, bp = np.loadtxt(psd_name, ndmin=2).T
tones = np.loadtxt(sine_name, ndmin=2)
n = int(seconds * fs)
f = np.fft.rfftfreq(n, 1 / fs)
inband = (f >= bf[0]) & (f <= bf[-1])
level = np.zeros_like(f)
level[inband] = np.exp(np.interp(np.log(f[inband]), np.log(bf), np.log(bp)))
rng = np.random.default_rng(20261212)
# Each line a complex normal of variance S(f) fs n / 2: the lines' powers add
# up to the PSD's area.
spectrum = np.sqrt(level * fs * n / 4) * (rng.standard_normal(f.size) + 1j * rng.standard_normal(f.size))
a = np.fft.irfft(spectrum, n)
t = np.arange(n) / fs
for freq, amp in tones:
    a += amp * np.sin(2 * np.pi * freq * t + rng.uniform(0, 2 * np.pi))
np.savetxt(out, np.column_stack((t, a)), fmt="%.12e %14.7e")
