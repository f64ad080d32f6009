#!/usr/bin/python3
# kestrune-gen's statistics, checked by an analysis of its own (NumPy and
# SciPy, nothing shared with the program): a 10-minute history at 20 kHz
# written as .npy, read back with np.load, then the PSD of the random part,
# the tones in the first and the last minute, rms and kurtosis, velocity and
# displacement against the acceleration, their means, and the sample-to-
# sample changes at the frame joins.
#
# usage: gen_statistics.py KESTRUNE_GEN SOURCE_DIR CASE [SEED]
#   CASE: example, narrow_peak, top_tone; SEED 7 by default
import math
import os
import re
import subprocess
import sys
import tempfile

try:
    import numpy as np
    from scipy import signal, stats
except ImportError as e:  # ctest reads 77 as a skip
    print("skipped: /usr/bin/python3 lacks NumPy or SciPy (Debian: python3-numpy python3-scipy): %s" % e)
    sys.exit(77)

FS = 20000.0
DURATION = 600.0
G = 386.0  # inch/s^2 per G

CASES = {
    # The shipped example: 20-2000 Hz, tones at 100, 250 and 500 Hz.
    "example": (None, None),
    # A 2 Hz plateau of 10 G^2/Hz (30 dB over the floor) with 1 Hz flanks
    # inside a 10 Hz - 10 kHz band: a peak narrower than a line of a coarse
    # fine grid.
    "narrow_peak": ("10 0.01\n100 0.01\n101 10\n103 10\n104 0.01\n10000 0.01\n", "60 1.0\n"),
    # A tone at 98 % of the band's top, at four times its frequency's rate.
    "top_tone": ("20 0.005\n5000 0.005\n", "150 1.0\n4900 3.0\n"),
}


def fail(msg):
    print("FAIL: " + msg)
    sys.exit(1)


def psd_at(freq, psd, f):
    """The specification on log-log axes; 0 outside the band."""
    f = np.asarray(f, dtype=float)
    out = np.zeros_like(f)
    inside = (f >= freq[0]) & (f <= freq[-1])
    out[inside] = np.exp(np.interp(np.log(f[inside]), np.log(freq), np.log(psd)))
    return out


def area(freq, psd, lo, hi):
    """Exact area of the power-law pieces between lo and hi."""
    total = 0.0
    for f1, f2, p1, p2 in zip(freq[:-1], freq[1:], psd[:-1], psd[1:]):
        a, b = max(lo, f1), min(hi, f2)
        if f2 <= f1 or b <= a:
            continue
        s = math.log(p2 / p1) / math.log(f2 / f1)
        pa = p1 * (a / f1) ** s
        if abs(s + 1) < 1e-12:
            total += pa * a * math.log(b / a)
        else:
            total += pa * a / (s + 1) * ((b / a) ** (s + 1) - 1)
    return total


def read_pairs(text):
    v = [float(x) for x in text.split()]
    return np.array(v[0::2]), np.array(v[1::2])


def tone_fit(t, columns, tones, chunk=1 << 20):
    """Least squares of each column on a constant and a sine and a cosine at
    every tone, accumulated chunk by chunk. Returns coefficients per column:
    [const, sin_1, cos_1, sin_2, cos_2, ...]."""
    k = 1 + 2 * len(tones)
    xtx = np.zeros((k, k))
    xty = [np.zeros(k) for _ in columns]
    for s in range(0, len(t), chunk):
        x = design(t[s:s + chunk], tones)
        xtx += x.T @ x
        for c, col in enumerate(columns):
            xty[c] += x.T @ col[s:s + chunk]
    return [np.linalg.solve(xtx, y) for y in xty]


def design(t, tones):
    cols = [np.ones_like(t)]
    for f in tones:
        cols += [np.sin(2 * np.pi * f * t), np.cos(2 * np.pi * f * t)]
    return np.stack(cols, axis=1)


def remove_tones(t, col, coef, tones, chunk=1 << 20):
    out = np.empty_like(col)
    for s in range(0, len(t), chunk):
        out[s:s + chunk] = col[s:s + chunk] - design(t[s:s + chunk], tones) @ coef
    return out


def main():
    exe, src, case = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3]
    seed = sys.argv[4] if len(sys.argv) > 4 else "7"
    psd_text, sine_text = CASES[case]
    if psd_text is None:
        psd_text = open(os.path.join(src, "examples/psd.txt")).read()
        sine_text = open(os.path.join(src, "examples/sine.txt")).read()
    freq, psd = read_pairs(psd_text)
    tone_f, tone_a = read_pairs(sine_text)
    failures = []

    def check(ok, msg):
        print(("ok:   " if ok else "FAIL: ") + msg)
        if not ok:
            failures.append(msg)

    with tempfile.TemporaryDirectory() as d:
        open(os.path.join(d, "psd.txt"), "w").write(psd_text)
        open(os.path.join(d, "sine.txt"), "w").write(sine_text)
        out = os.path.join(d, "h.npy")
        run = subprocess.run([exe, "psd.txt", "sine.txt", "--duration", str(DURATION), "--rate", str(FS),
                              "--seed", seed, "-o", out, "--quantities", "accel,vel,disp"],
                             cwd=d, capture_output=True, text=True)
        print(run.stdout + run.stderr)
        if run.returncode != 0:
            fail("kestrune-gen exited with %d" % run.returncode)
        frame = int(re.search(r"frame: (\d+) samples", run.stdout).group(1))
        h = np.load(out)

    n = int(FS * DURATION)
    check(h.dtype.names == ("time", "accel", "vel", "disp") and h.shape == (n,),
          "np.load reads %s %s" % (h.dtype.names, h.shape))
    t = np.ascontiguousarray(h["time"])
    check(np.array_equal(t, np.arange(n) / FS), "the time column is i / rate exactly")
    a, v, x = (np.ascontiguousarray(h[q]) for q in ("accel", "vel", "disp"))
    del h
    for name, col in (("accel", a), ("vel", v), ("disp", x)):
        check(bool(np.all(np.isfinite(col))), name + " is finite everywhere")

    # Tones in the first and the last minute. Over T seconds a random part of
    # one-sided PSD S(f) moves each least-squares quadrature coefficient by
    # sqrt(S(f)/T) rms; the allowed error is 1 % of the peak or four of those.
    minute = int(60 * FS)
    for label, sl in (("first", slice(0, minute)), ("last", slice(n - minute, n))):
        coef = tone_fit(t[sl], [a[sl]], tone_f)[0]
        for i, (f, amp) in enumerate(zip(tone_f, tone_a)):
            got = math.hypot(coef[1 + 2 * i], coef[2 + 2 * i])
            tol = max(0.01 * amp, 4 * math.sqrt(psd_at(freq, psd, [f])[0] / 60.0))
            check(abs(got - amp) <= tol,
                  "%s minute: tone %g Hz measures %.4f G peak, specified %g, allowed +-%.4f" % (label, f, got, amp, tol))
            # The tone keeps its phase: a sine from t = 0, with no drift to the end.
            phase = math.atan2(coef[2 + 2 * i], coef[1 + 2 * i])
            check(abs(phase) <= tol / amp, "%s minute: tone %g Hz phase %.2e rad" % (label, f, phase))

    # The random part: every quantity less its tones (fitted over the whole record).
    coefs = tone_fit(t, [a, v, x], tone_f)
    ra = remove_tones(t, a, coefs[0], tone_f)
    rv = remove_tones(t, v, coefs[1], tone_f)
    rx = remove_tones(t, x, coefs[2], tone_f)

    # rms within 1 %: the variance of a Gaussian process of bandwidth B over
    # T has a relative scatter of about 1/sqrt(B T) (< 0.1 % for B >= 20 Hz
    # here), so 1 % tests the bin powers, not luck.
    spec_rms = math.sqrt(area(freq, psd, freq[0], freq[-1]))
    rms = float(np.sqrt(np.mean(ra ** 2)))
    check(abs(rms / spec_rms - 1) <= 0.01, "random rms %.4f G, specified %.4f" % (rms, spec_rms))
    # Kurtosis of n Gaussian samples scatters by sqrt(24/n_eff); n_eff >= 2 B T
    # = 240000 for B = 20 Hz: 0.01, so 2.9 .. 3.1 is ten of those.
    kurt = float(stats.kurtosis(ra, fisher=False))
    check(2.9 <= kurt <= 3.1, "kurtosis of the random part %.4f" % kurt)

    # Welch: Hann window of 2^17 samples (0.153 Hz lines), 50 % overlap, no
    # detrending, one-sided density. K = 182 segments; at 50 % overlap with
    # Hann the degrees of freedom are nu = 2K / (1 + 2 * 0.167^2) = 344, so a
    # line scatters by 4.34 * sqrt(2/nu) = 0.33 dB: +-1 dB is 3 of those, and
    # chance alone puts 0.3 % of lines outside. What remains of the 5 % is for
    # the flanks of a step or a peak, which any finite window smooths.
    nper = 1 << 17
    f, pa = signal.welch(ra, FS, window="hann", nperseg=nper, noverlap=nper // 2, detrend=False)
    _, pv = signal.welch(rv, FS, window="hann", nperseg=nper, noverlap=nper // 2, detrend=False)
    _, px = signal.welch(rx, FS, window="hann", nperseg=nper, noverlap=nper // 2, detrend=False)
    df = f[1] - f[0]
    lines = (f >= freq[0]) & (f <= freq[-1])
    for tf in tone_f:  # the fit takes a little of the random part at each tone
        lines &= np.abs(f - tf) > 3 * df
    target = psd_at(freq, psd, f[lines])
    err = 10 * np.log10(pa[lines] / target)
    share = float(np.mean(np.abs(err) <= 1))
    check(share >= 0.95, "acceleration PSD: %.2f %% of %d lines within 1 dB (worst %+.2f dB)"
          % (100 * share, lines.sum(), err[np.argmax(np.abs(err))]))

    # Velocity and displacement against the measured acceleration, line by
    # line: one realisation, so the ratio scatters far less than each PSD.
    w = 2 * np.pi * f[lines]
    for name, p, ratio in (("velocity", pv, (G / w) ** 2), ("displacement", px, G ** 2 / w ** 4)):
        err = 10 * np.log10(p[lines] / (pa[lines] * ratio))
        share = float(np.mean(np.abs(err) <= 1))
        check(share >= 0.95, "%s PSD = acceleration PSD x %s: %.2f %% of lines within 1 dB"
              % (name, "(386/2 pi f)^2" if name == "velocity" else "386^2/(2 pi f)^4", 100 * share))

    if case == "narrow_peak":
        # The plateau (101.5 .. 102.5 Hz, away from the flanks): its mean over
        # 7 lines scatters by about 0.33 / sqrt(7 / 1.5) = 0.15 dB.
        top = (f >= 101.5) & (f <= 102.5)
        mean_db = 10 * np.log10(np.mean(pa[top]) / 10.0)
        check(abs(mean_db) <= 1, "narrow peak plateau %+.2f dB" % mean_db)
        # Its power: 95 .. 110 Hz holds about 100 lines, the sum scatters by
        # sqrt(2/nu) / sqrt(100/1.5) = 1 %; 5 % is five of those.
        band = (f >= 95) & (f <= 110)
        got = float(np.sum(pa[band]) * df)
        want = area(freq, psd, 95, 110)
        check(abs(got / want - 1) <= 0.05, "narrow peak power %.3f G^2, specified %.3f" % (got, want))

    # Means of velocity and displacement over each minute, against their rms.
    for name, col in (("velocity", v), ("displacement", x)):
        r = float(np.sqrt(np.mean(col ** 2)))
        worst = max(abs(float(np.mean(col[s:s + minute]))) for s in range(0, n, minute))
        check(worst < 0.05 * r, "%s: largest one-minute mean %.3g, rms %.3g" % (name, worst, r))

    # No steps at the frame joins: the history is a sum of frames starting
    # every frame/2 samples. At the J joins the sample-to-sample change is a
    # sample of the same process as anywhere; its rms estimated from J values
    # scatters by 1/sqrt(2J), so it must match the whole record's within five
    # of those, and the largest change at a join must stay below the level a
    # Gaussian of that rms exceeds once in 10^4 sets of J.
    hop = frame // 2
    joins = np.arange(hop, n, hop)
    for name, col in (("acceleration", a), ("velocity", v), ("displacement", x)):
        d = np.diff(col)
        everywhere = float(np.sqrt(np.mean(d ** 2)))
        dj = d[joins - 1]  # col[j] - col[j - 1]
        at_joins = float(np.sqrt(np.mean(dj ** 2)))
        tol = 5 / math.sqrt(2 * len(joins))
        check(abs(at_joins / everywhere - 1) <= tol, "%s: rms change at %d joins %.4g, everywhere %.4g (allowed +-%.1f %%)"
              % (name, len(joins), at_joins, everywhere, 100 * tol))
        limit = everywhere * stats.norm.isf(1e-4 / (2 * len(joins)))
        check(float(np.max(np.abs(dj))) <= limit, "%s: largest change at a join %.4g, limit %.4g"
              % (name, float(np.max(np.abs(dj))), limit))

    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)
    print("all checks passed")


if __name__ == "__main__":
    main()
