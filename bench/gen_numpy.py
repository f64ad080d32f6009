#!/usr/bin/python3
# The job kestrune-gen does, done the way engineers script it with NumPy: one
# long inverse FFT of random lines over the whole record (each line the
# log-log PSD's exact power over its width), the tones added, velocity and
# displacement by dividing the same spectrum by j 2 pi f and -(2 pi f)^2,
# the three written with time to one structured .npy, flushed to the disk
# (os.fsync) as kestrune-gen flushes its files.
#
# usage: gen_numpy.py PSD_FILE SINE_FILE DURATION RATE SEED OUT.npy
import math
import os
import sys

import numpy as np


def area(freq, psd, lo, hi):
    """Exact areas of the power-law pieces between lo[i] and hi[i]."""
    out = np.zeros_like(lo)
    for f1, f2, p1, p2 in zip(freq[:-1], freq[1:], psd[:-1], psd[1:]):
        if f2 <= f1:
            continue
        a, b = np.maximum(lo, f1), np.minimum(hi, f2)
        ok = b > a
        s = math.log(p2 / p1) / math.log(f2 / f1)
        pa = p1 * (a[ok] / f1) ** s
        if abs(s + 1) < 1e-12:
            out[ok] += pa * a[ok] * np.log(b[ok] / a[ok])
        else:
            out[ok] += pa * a[ok] / (s + 1) * ((b[ok] / a[ok]) ** (s + 1) - 1)
    return out


def main():
    psd_file, sine_file, duration, rate, seed, out = sys.argv[1:7]
    duration, rate = float(duration), float(rate)
    v = np.loadtxt(psd_file).reshape(-1, 2)
    freq, psd = v[:, 0], v[:, 1]
    s = np.loadtxt(sine_file).reshape(-1, 2)
    n = int(duration * rate)
    df = rate / n
    k = np.arange(n // 2 + 1, dtype=float)
    power = area(freq, psd, (k - 0.5) * df, (k + 0.5) * df)
    power[0] = 0
    rng = np.random.default_rng(int(seed))
    # irfft with norm="forward" sums the lines: bin k gives 2 |Y_k|^2 power.
    spec = np.sqrt(power / 4) * (rng.standard_normal(k.size) + 1j * rng.standard_normal(k.size))
    w = 2 * np.pi * k * df
    w[0] = 1
    t = np.arange(n) / rate
    rec = np.empty(n, dtype=[("time", "<f8"), ("accel", "<f8"), ("vel", "<f8"), ("disp", "<f8")])
    rec["time"] = t
    rec["accel"] = np.fft.irfft(spec, n, norm="forward")
    rec["vel"] = np.fft.irfft(spec * (386 / (1j * w)), n, norm="forward")
    rec["disp"] = np.fft.irfft(spec * (-386 / w ** 2), n, norm="forward")
    for f, a in s:
        ph = 2 * np.pi * f * t
        rec["accel"] += a * np.sin(ph)
        rec["vel"] -= a * 386 / (2 * np.pi * f) * np.cos(ph)
        rec["disp"] -= a * 386 / (2 * np.pi * f) ** 2 * np.sin(ph)
    with open(out, "wb") as f:
        np.save(f, rec)
        f.flush()
        os.fsync(f.fileno())


if __name__ == "__main__":
    main()
