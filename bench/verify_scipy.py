#!/usr/bin/python3
# The analysis kestrune-verify makes of a text history, in NumPy and SciPy,
# for the side-by-side timing in verify_long.sh: read the history, fit the
# tones and the mean jointly by least squares, Welch PSD of the rest (Hann,
# 50 % overlap, the same frame), each line against the specification,
# moments, and the prediction error of an order-12 linear predictor with
# its median. Prints a short summary.
import sys

import numpy as np
import scipy.linalg as sl
import scipy.signal as sg
import scipy.stats as st


def pairs(name):
    try:
        v = np.loadtxt(name, ndmin=2)
    except ValueError:
        v = np.zeros((0, 2))
    return v[:, 0], v[:, 1]


def pow2_frame(fs, df):
    frame = 64
    while fs / frame > df:
        frame *= 2
    return frame


def default_frame(fs, bf, n):
    # kestrune-verify's rule: 1 Hz lines or finer while eight frames fit,
    # never coarser than a quarter of the lowest breakpoint and of the
    # narrowest breakpoint interval.
    need = min([bf[0] / 4] + [(b - a) / 4 for a, b in zip(bf[:-1], bf[1:]) if b > a])
    frame, least = pow2_frame(fs, min(1.0, need)), pow2_frame(fs, need)
    while frame > n / 8 and frame > least:
        frame //= 2
    return frame


def main():
    psd_name, sine_name, accel_name = sys.argv[1:4]
    bf, bp = pairs(psd_name)
    tf, ta = pairs(sine_name)
    data = np.fromfile(accel_name, sep=" ")
    t, a = data[0::2], data[1::2]
    del data
    n = a.size
    fs = (n - 1) / (t[-1] - t[0])
    del t

    # Tones and mean: normal equations accumulated in blocks.
    i = np.arange(n, dtype=float)
    w = 2 * np.pi * tf / fs
    k = 2 * tf.size + 1
    gram = np.zeros((k, k))
    rhs = np.zeros(k)
    block = 1 << 20
    for s in range(0, n, block):
        ii = i[s:s + block]
        cols = [np.ones_like(ii)]
        for wj in w:
            cols += [np.cos(wj * ii), np.sin(wj * ii)]
        m = np.stack(cols, axis=1)
        gram += m.T @ m
        rhs += m.T @ a[s:s + block]
    coef = np.linalg.solve(gram, rhs)
    for s in range(0, n, block):
        ii = i[s:s + block]
        fit = coef[0] + sum(coef[1 + 2 * j] * np.cos(wj * ii) + coef[2 + 2 * j] * np.sin(wj * ii)
                            for j, wj in enumerate(w))
        a[s:s + block] -= fit
    del i
    amp = np.hypot(coef[1::2], coef[2::2])

    frame = default_frame(fs, bf, n)
    f, p = sg.welch(a, fs, window="hann", nperseg=frame, noverlap=frame // 2, detrend="constant")
    inband = (f >= bf[0]) & (f <= min(bf[-1], fs / 2))
    spec = np.exp(np.interp(np.log(f[inband]), np.log(bf), np.log(bp)))
    db = 10 * np.log10(p[inband] / spec)
    share = np.mean(np.abs(db) <= 3) * 100

    skew = st.skew(a)
    kurt = st.kurtosis(a, fisher=False)
    beyond = np.mean(np.abs(a - a.mean()) > 3 * a.std()) * 100

    r = np.fft.irfft(p * fs / 2)[:13]  # autocovariance up to lag 12 (scale is irrelevant)
    r[0] *= 1 + 1e-6
    lpc = sl.solve_toeplitz(r[:12], r[1:13])
    e = sg.lfilter(np.concatenate(([1], -lpc)), [1], a)[12:]
    scale = np.median(np.abs(e)) / 0.6745

    print(f"{n} samples at {fs:.6g}/s; tones {np.round(amp, 4)}; {share:.1f} % of lines within 3 dB; "
          f"skewness {skew:.3f}, kurtosis {kurt:.3f}, {beyond:.3f} % beyond 3 sigma; "
          f"prediction error {scale:.3g}")


main()
