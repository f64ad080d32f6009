#!/usr/bin/python3
"""An independent check of kestrune-verify's velocity and displacement check
per 1/3 octave, with NumPy and SciPy alone (no code shared with the
program): histories of the shipped example made by one long inverse FFT of
complex Gaussian lines with exact integrals, the band gain, coherence and
standard error computed with scipy.signal.csd and welch, and counted over
many seeds:

  right     right triples: bands that fail (the budget allows alpha in all)
  noisy     a right velocity plus independent noise of its own power
            (coherence near 1/2): the gain's z-score against its standard
            error must scatter as a standard normal (Bendat & Piersol)
  edge      a right velocity scaled to the tolerance's edge (1 dB), plus the
            same noise: failures must stay near alpha / 2 or below
  other     velocity and displacement whose content below 60 Hz comes from
            another seed: how many histories fail a band below 60 Hz

With the path of kestrune-verify (and a PSD and a sine file of the shipped
example) it also runs the program on ten right and ten wrong triples
written as CSV and compares its per-band gains and verdicts with these.

Usage: verify_motion_bands.py [SEEDS [KESTRUNE_VERIFY PSD_FILE SINE_FILE]]
(default 200 seeds). Exit status 0 when every claim holds, 1 otherwise, 77
when NumPy or SciPy is missing.
"""
import json
import os
import subprocess
import sys
import tempfile

try:
    import numpy as np
    from scipy import signal, stats
except ImportError:
    print("NumPy and SciPy are needed (python3-numpy, python3-scipy)")
    sys.exit(77)

G = 386.0
FS = 8192.0
N = int(10 * FS)
FRAME = 8192  # 1 Hz lines, as kestrune-verify's default frame here
BP_F = np.array([20.0, 80, 350, 2000])
BP_P = np.array([0.01, 0.04, 0.04, 0.007])
TONES = [(100, 2.0), (250, 1.5), (500, 1.0)]
TOL_DB = 1.0
ALPHA = 1e-4


def spec(f, lo=20.0, hi=2000.0):
    s = np.zeros_like(f)
    m = (f >= lo) & (f <= hi)
    s[m] = np.exp(np.interp(np.log(f[m]), np.log(BP_F), np.log(BP_P)))
    return s


def lines(seed):
    """Complex Gaussian lines of the record's own FFT, unit variance."""
    rng = np.random.default_rng(seed)
    k = N // 2 + 1
    return rng.standard_normal(k) + 1j * rng.standard_normal(k)


def history(seed, integrate, lo=20.0, hi=2000.0, tones=True):
    f = np.fft.rfftfreq(N, 1 / FS)
    x = lines(seed) * np.sqrt(spec(f, lo, hi) * FS * N / 4)
    x[0] = 0
    w = 2 * np.pi * f
    w[0] = 1
    for m in range(integrate):
        x = x * (G if m == 0 else 1) / (1j * w)
    y = np.fft.irfft(x, N)
    if tones:
        t = np.arange(N) / FS
        for (f0, a) in TONES:
            w0 = 2 * np.pi * f0
            amp = a * (G if integrate else 1) / w0 ** integrate
            y += amp * np.sin(w0 * t + 0.7 - integrate * np.pi / 2)
    return y.astype(np.float32).astype(np.float64)


def nu_line(k_frames):
    w = signal.get_window("hann", FRAME)
    rho = np.sum(w[: FRAME // 2] * w[FRAME // 2:]) / np.sum(w * w)
    return 2 * k_frames / (1 + 2 * rho ** 2 * (1 - 1 / k_frames))


K = (N - FRAME) // (FRAME // 2) + 1
NU = nu_line(K)


def band_dof(idx):
    """Degrees of freedom of the mean of the lines idx (which may skip some
    near a tone): powers of lines 1 and 2 apart correlate by 4/9 and 1/36."""
    c = {1: 4 / 9, 2: 1 / 36}
    m = len(idx)
    gaps = np.subtract.outer(idx, idx)
    pairs = sum(c.get(int(abs(g)), 0) for g in gaps[np.triu_indices(m, 1)])
    return NU * m * m / (m + 2 * pairs)


_SMEAR = {}


def smearing(integrate):
    """What an exact integral reads as G_ay / (H G_aa) at each line through
    the Hann window: its power response taken numerically from a 32-times
    zero-padded FFT of the window, the specification on a grid 32 times finer
    than the lines."""
    key = (integrate, FRAME)
    if key in _SMEAR:
        return _SMEAR[key]
    P, reach = 32, 8
    w = signal.get_window("hann", FRAME)
    W2 = np.abs(np.fft.fft(w, FRAME * P)) ** 2
    resp = np.r_[W2[-reach * P:], W2[: reach * P + 1]]  # -8 .. +8 lines
    df = FS / FRAME
    fine = np.arange(-reach * P, (FRAME // 2 + reach) * P + 1) * df / P
    s = spec(np.abs(fine))
    r = np.ones(FRAME // 2 + 1)
    for k in range(1, FRAME // 2 + 1):
        j = k * P + np.arange(-reach * P, reach * P + 1) + reach * P
        sw = s[j] * resp
        den = sw.sum()
        if den > 0:
            r[k] = np.sum(sw * (k * df / np.abs(np.where(fine[j] == 0, 1, fine[j]))) ** integrate) / den
    _SMEAR[key] = r
    return r


def bands(a, y, integrate):
    """Per band: gain Re R, coherence, standard error, band edges."""
    kw = dict(fs=FS, window="hann", nperseg=FRAME, noverlap=FRAME // 2, detrend="constant")
    f, gaa = signal.welch(a, **kw)
    _, gyy = signal.welch(y, **kw)
    _, gay = signal.csd(a, y, **kw)  # conj(A) Y, as kestrune-verify's
    h = G / (1j * 2 * np.pi * np.where(f > 0, f, 1)) ** integrate
    df = FS / FRAME
    skip = np.zeros_like(f, dtype=bool)
    for (f0, _) in TONES:
        skip |= np.abs(f - f0) <= 3 * df
    out = []
    for n in range(int(np.floor(10 * np.log10(20))), int(np.ceil(10 * np.log10(2000))) + 1):
        c = 10 ** (n / 10)
        lo, hi = max(20, c * 10 ** -0.05), min(2000, c * 10 ** 0.05)
        m = (f >= lo) & (f < hi) & (f <= 2000) & ~skip & (f > 0)
        if not m.any():
            continue
        ay = np.sum(gay[m] / h[m])
        aa = np.sum(gaa[m])
        yn = np.sum(gyy[m] / np.abs(h[m]) ** 2)
        r0 = np.sum(smearing(integrate)[m] * gaa[m]) / aa
        r = ay / aa / r0
        coh = min(1.0, abs(ay) ** 2 / (aa * yn))
        sd = np.sqrt((1 - coh) * yn / aa / band_dof(np.flatnonzero(m))) / r0
        out.append((lo, hi, r.real, coh, sd))
    return out


def fails(bs, scale=1.0):
    z = stats.norm.isf(ALPHA / len(bs) / 2)
    up, down = 10 ** (TOL_DB / 20), 10 ** (-TOL_DB / 20)
    return [(lo, hi) for (lo, hi, g, coh, sd) in bs if not (down - z * sd <= g / scale * scale <= up + z * sd)]


def main():
    global FRAME, K, NU
    seeds = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    ok = True
    right = other_v = other_d = edge = 0
    zs = {}
    noise_level = {}
    for s in range(1, seeds + 1):
        a = history(s, 0)
        for q in (1, 2):
            if fails(bands(a, history(s, q), q)):
                right += 1
        # Content below 60 Hz from another seed.
        for q in (1, 2):
            y = history(s, q, 60, 2000) + history(s + 100000, q, 20, 60, tones=False)
            if any(hi <= 60 or lo < 60 for (lo, hi) in fails(bands(a, y, q))):
                if q == 1:
                    other_v += 1
                else:
                    other_d += 1
        # A noisy right velocity, and one at the tolerance's edge.
        noise = history(s + 200000, 1, tones=False)
        for share in (1.0, 0.1):
            v = history(s, 1) + np.sqrt(share) * noise
            bs = bands(a, v, 1)
            zs[share] = zs.get(share, []) + [(g - 1) / sd for (_, _, g, _, sd) in bs]
            noise_level[share] = noise_level.get(share, []) + [coh for (_, _, _, coh, _) in bs]
        ve = history(s, 1) * 10 ** (-TOL_DB / 20) + noise
        if fails(bands(a, ve, 1)):
            edge += 1
    print(f"{seeds} seeds of the shipped example, 10 s at {FS:g} samples/s, {K} frames, nu = {NU:.1f} a line")
    print(f"right triples: {right} of {2 * seeds} quantities fail a band (alpha = {ALPHA:g} each)")
    print(f"other seed below 60 Hz: velocity fails {other_v} of {seeds}, displacement {other_d} of {seeds}")
    for share in zs:
        z = np.array(zs[share])
        print(f"right velocity plus noise of {share:g} its power: coherence median "
              f"{np.median(noise_level[share]):.2f}; z-scores of the gain: mean {z.mean():+.3f}, sd {z.std():.3f}, "
              f"beyond 2: {np.mean(np.abs(z) > 2):.4f} (normal 0.0455), beyond 3: {np.mean(np.abs(z) > 3):.4f} "
              f"(normal 0.0027), n = {len(z)}")
        ok &= abs(z.std() - 1) < 0.1 and abs(z.mean()) < 0.1
    print(f"at the tolerance's edge with noise: {edge} of {seeds} fail (alpha / 2 = {ALPHA / 2:g})")
    # The claims (the z-scores above). Right triples and the edge: zero failures expected at
    # alpha = 1e-4 (P(k >= 1) <= 2 seeds alpha). Other seeds: at least 9 in
    # 10. The z-scores: sd within 10 % of one.
    ok &= right == 0 and edge == 0
    ok &= other_v >= 0.9 * seeds and other_d >= 0.9 * seeds
    # Lines 4 Hz apart, the coarsest the resolution rule allows at a 20 Hz
    # breakpoint: right triples still pass, and the gains stay near one.
    FRAME, K = 2048, (N - 2048) // 1024 + 1
    NU = nu_line(K)
    coarse, worst_db = 0, 0.0
    for s in range(1, seeds // 4 + 1):
        a = history(s, 0)
        for q in (1, 2):
            bs = bands(a, history(s, q), q)
            coarse += 1 if fails(bs) else 0
            worst_db = max(worst_db, max(abs(20 * np.log10(g)) for (_, _, g, _, _) in bs))
    print(f"lines 4 Hz apart: right triples {coarse} of {2 * (seeds // 4)} quantities fail; "
          f"largest gain {worst_db:.2f} dB from one")
    ok &= coarse == 0 and worst_db < 0.5
    FRAME, K = 8192, (N - 8192) // 4096 + 1
    NU = nu_line(K)
    if len(sys.argv) > 4:
        ok &= against_program(*sys.argv[2:5])
    print("PASS" if ok else "FAIL")
    return 0 if ok else 1


def report_schema_errors(report):
    """The report against docs/verify-report.schema.json, as every report the
    suite writes is; nothing when python3-jsonschema is missing."""
    try:
        import jsonschema
    except ImportError:
        return []
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs",
                           "verify-report.schema.json"), encoding="utf-8") as f:
        schema = json.load(f)
    validator = jsonschema.validators.validator_for(schema)(schema)
    return [f"{'/'.join(map(str, e.absolute_path))}: {e.message[:200]}" for e in validator.iter_errors(report)]


def against_program(exe, psd, sine):
    """The program's bands against these, on triples written as CSV."""
    ok = True
    worst = 0.0
    verdicts = {True: [0, 0], False: [0, 0]}  # wrong: [program failed, analysis failed]
    with tempfile.TemporaryDirectory() as tmp:
        for s in range(1, 11):
            a = history(s, 0)
            v = history(s, 1)
            for wrong in (False, True):
                d = (history(s, 2, 60, 2000) + history(s + 100000, 2, 20, 60, tones=False)) if wrong else history(s, 2)
                name = os.path.join(tmp, "h.csv")
                t = np.arange(N) / FS
                np.savetxt(name, np.c_[t, a, v, d], fmt="%.12e", delimiter=",",
                           header="time (s),acceleration (G),velocity (inch/sec),displacement (inch)", comments="")
                out = os.path.join(tmp, "h.json")
                subprocess.run([exe, psd, sine, name, "--json", out], stdout=subprocess.DEVNULL, check=False)
                with open(out) as f:
                    rep = json.load(f)
                for e in report_schema_errors(rep):
                    print(f"seed {s}: the report does not follow its schema: {e}")
                    ok = False
                for q, y in ((1, v), (2, d)):
                    mine = bands(a, y, q)
                    theirs = rep["velocity" if q == 1 else "displacement"]["gain_per_third_octave"]
                    if len(theirs["bands"]) != len(mine):
                        print(f"seed {s}: {len(theirs['bands'])} bands from the program, {len(mine)} here")
                        ok = False
                        continue
                    for b, m in zip(theirs["bands"], mine):
                        worst = max(worst, abs(b["gain"] - m[2]))
                    if q == 2:
                        verdicts[wrong][0] += 0 if theirs["pass"] else 1
                        verdicts[wrong][1] += 1 if fails(mine) else 0
    print(f"kestrune-verify on 10 right and 10 wrong triples (CSV): largest gain difference from SciPy's {worst:.2g}; "
          f"displacement failed: right {verdicts[False][0]} (SciPy {verdicts[False][1]}), "
          f"other seed below 60 Hz {verdicts[True][0]} (SciPy {verdicts[True][1]}) of 10")
    ok &= worst < 1e-3 and verdicts[False] == [0, 0] and verdicts[True] == [10, 10]
    return ok


if __name__ == "__main__":
    sys.exit(main())
