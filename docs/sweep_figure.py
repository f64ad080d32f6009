#!/usr/bin/python3
# Draws docs/sweep-spectrogram.png: two minutes of the swept helicopter
# example (examples/profiles/helicopter_swept_rotor.toml) made by
# kestrune-gen, as a spectrogram from 10 to 80 Hz (time across, frequency
# up, power in dB from dark to bright), with the declared sweeps drawn over
# it as thin white dashes every other column. NumPy and SciPy only: the PNG
# is written here with zlib, so no plotting library is needed.
#
# usage: docs/sweep_figure.py BUILD_DIR   (from the repository's root)
import os
import struct
import subprocess
import sys
import tempfile
import zlib

import numpy as np
from scipy import signal


def png(path, rgb):
    """Writes an 8-bit RGB image (rows top to bottom)."""
    h, w, _ = rgb.shape
    raw = b"".join(b"\x00" + rgb[r].astype(np.uint8).tobytes() for r in range(h))

    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xffffffff)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def colours(x):
    """0..1 to a dark-blue, purple, orange, yellow scale."""
    anchors = np.array([[8, 8, 40], [60, 20, 110], [170, 40, 100], [240, 120, 30], [252, 240, 150]], dtype=float)
    pos = np.clip(x, 0, 1) * (len(anchors) - 1)
    i = np.minimum(pos.astype(int), len(anchors) - 2)
    frac = (pos - i)[..., None]
    return anchors[i] * (1 - frac) + anchors[i + 1] * frac


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    profile = "examples/profiles/helicopter_swept_rotor.toml"
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "h.npy")
        subprocess.run([os.path.join(build, "kestrune-gen"), profile, "--duration", "120", "-o", out, "--quiet"],
                       check=True)
        a = np.load(out)["accel"]
    fs = 2048.0
    f, t, s = signal.spectrogram(a, fs=fs, nperseg=4096, noverlap=4096 - 256, window="hann")
    band = (f >= 10) & (f <= 80)
    db = 10 * np.log10(s[band] + 1e-12)
    lo, hi = np.percentile(db, 5), db.max()
    img = colours((db - lo) / (hi - lo))[::-1]  # low frequencies at the bottom
    # Upscale to about 960 x 420.
    ry, rx = max(1, 420 // img.shape[0]), max(1, 960 // img.shape[1])
    img = np.repeat(np.repeat(img, ry, axis=0), rx, axis=1)
    fb = f[band]
    height, width = img.shape[0], img.shape[1]
    # The declared sweeps: log, +-5 % about each harmonic, 1 octave/min, up-down.
    k = 1.0 / 60
    for nominal in (17.2, 34.4, 51.6, 68.8):
        f1, f2 = 0.95 * nominal, 1.05 * nominal
        L = np.log2(f2 / f1) / k
        for col in range(0, width, 4):
            tt = t[0] + (t[-1] - t[0]) * col / (width - 1)
            tau = np.mod(tt, 2 * L)
            fl = f1 * 2 ** (k * tau) if tau < L else f2 * 2 ** (-k * (tau - L))
            row = int(round((fb[-1] - fl) / (fb[-1] - fb[0]) * (height - 1)))
            if 0 <= row < height:
                img[row, col:col + 2] = 255
    png("docs/sweep-spectrogram.png", img)
    print("docs/sweep-spectrogram.png: %d x %d, %g to %g s, %g to %g Hz" % (width, height, t[0], t[-1], fb[0], fb[-1]))


if __name__ == "__main__":
    main()
