#!/usr/bin/python3
# kestrune-gen's clipped and non-Gaussian random parts, checked by an
# analysis of its own (NumPy and SciPy, nothing shared with the program),
# and kestrune-verify's verdicts on them: ten minutes of the GEVS PSD at
# 20480 samples/s with its 400 Hz tone (the shipped profile without its
# shaker, whose 100 G acceleration rating a kurtosis of 7 passes), read back
# from .npy, the tone taken out at its exact phase.
#
#   clip3   clip = 3: no sample of the random part beyond 3.0 times the
#           specified rms; PSD within +-1 dB on 95 % of lines; velocity and
#           displacement still the acceleration's integrals; kestrune-verify
#           passes it with --clip 3 and reports it as clipped, with no steps,
#           without.
#   kurt5, kurt7
#           kurtosis = 5 or 7: every minute's kurtosis within its scatter of
#           the target; PSD and integrals as above; kestrune-verify passes it
#           with --kurtosis K and fails its kurtosis without.
#   faults  planted faults: a history clipped at 2.5 sigma declared as 3, one
#           of kurtosis 4 declared as 6; each fails with its reason.
#
# usage: gen_amplitude.py KESTRUNE_GEN KESTRUNE_VERIFY SOURCE_DIR CASE [SEED [SECONDS]]
import math
import os
import subprocess
import sys
import tempfile

try:
    import numpy as np
    from scipy import signal, stats
except ImportError as e:  # ctest reads 77 as a skip
    print("skipped: /usr/bin/python3 lacks NumPy or SciPy (Debian: python3-numpy python3-scipy): %s" % e)
    sys.exit(77)

FS = 20480.0
G = 386.0  # inch/s^2 per G
TONE_F, TONE_A = 400.0, 3.0
# GEVS component qualification: 20 Hz 0.026, +6 dB/oct to 50 Hz, 0.16 to
# 800 Hz, -6 dB/oct to 2000 Hz.
SLOPE = 6 / (10 * math.log10(2))
FREQ = np.array([20.0, 50.0, 800.0, 2000.0])
PSD = np.array([0.026, 0.026 * 2.5 ** SLOPE, 0.16, 0.16 * 2.5 ** -SLOPE])

failures = []


def check(ok, msg):
    print(("ok:   " if ok else "FAIL: ") + msg)
    if not ok:
        failures.append(msg)


def psd_at(f):
    f = np.asarray(f, dtype=float)
    out = np.zeros_like(f)
    inside = (f >= FREQ[0]) & (f <= FREQ[-1])
    out[inside] = np.exp(np.interp(np.log(f[inside]), np.log(FREQ), np.log(PSD)))
    return out


def spec_rms():
    """The exact area of the power-law pieces."""
    total = 0.0
    for f1, f2, p1, p2 in zip(FREQ[:-1], FREQ[1:], PSD[:-1], PSD[1:]):
        b = math.log(p2 / p1) / math.log(f2 / f1)
        total += p1 * f1 / (b + 1) * ((f2 / f1) ** (b + 1) - 1) if abs(b + 1) > 1e-12 else p1 * f1 * math.log(f2 / f1)
    return math.sqrt(total)


def profile(tmp, tone=True):
    src = open(os.path.join(SOURCE, "examples/profiles/gevs_component_qualification.toml")).read()
    text = src.split("[shaker]")[0]
    if not tone:
        text = text.replace("[[tone]]\nfrequency = 400.0      # Hz\namplitude = 3.0        # peak\n", "")
        assert "[[tone]]" not in text
    name = os.path.join(tmp, "gevs_tone.toml" if tone else "gevs.toml")
    with open(name, "w") as f:
        f.write(text)
    return name


def gen(tmp, prof, out, args):
    cmd = [GEN, prof, "-o", out, "--quantities", "accel,vel,disp", "--ramp", "0", "--seed", str(SEED),
           "--duration", str(SECONDS), "--force"] + args
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode != 0:
        print(r.stdout + r.stderr)
        sys.exit("kestrune-gen failed: " + " ".join(cmd))
    return r.stdout


def verify(prof, hist, args):
    r = subprocess.run([VERIFY, prof, hist, "--ramp", "0", "--quiet"] + args, capture_output=True, text=True)
    failed = r.stdout.split("Result:")[-1]
    return r.returncode, failed


def random_part(d):
    n = len(d["accel"])
    phase = 2 * np.pi * ((np.arange(n) * (TONE_F / FS)) % 1.0)
    return d["accel"] - TONE_A * np.sin(phase), d["vel"] + TONE_A * G / (2 * np.pi * TONE_F) * np.cos(phase), \
        d["disp"] + TONE_A * G / (2 * np.pi * TONE_F) ** 2 * np.sin(phase)


def psd_checks(ra, rv, rx):
    # Welch, as tests/gen_statistics.py: Hann window of 2^17 samples, 50 %
    # overlap: over 600 s K = 92 segments, nu = 2K / (1 + 2 * 0.167^2) = 174
    # degrees of freedom, a line scatters by 4.34 sqrt(2 / nu) = 0.47 dB, so
    # +-1 dB is 2.1 of those and a Gaussian history leaves 3.4 % of lines
    # outside by chance; 95 % within is the limit a Gaussian history meets.
    nper = 1 << 17
    f, pa = signal.welch(ra, FS, window="hann", nperseg=nper, noverlap=nper // 2, detrend=False)
    _, pv = signal.welch(rv, FS, window="hann", nperseg=nper, noverlap=nper // 2, detrend=False)
    _, px = signal.welch(rx, FS, window="hann", nperseg=nper, noverlap=nper // 2, detrend=False)
    df = f[1] - f[0]
    lines = (f >= FREQ[0]) & (f <= FREQ[-1]) & (np.abs(f - TONE_F) > 3 * df)
    err = 10 * np.log10(pa[lines] / psd_at(f[lines]))
    share = float(np.mean(np.abs(err) <= 1))
    check(share >= 0.95, "acceleration PSD: %.2f %% of %d lines within 1 dB (mean %+.3f dB)"
          % (100 * share, lines.sum(), float(np.mean(err))))
    # The integrals: one realisation, so the ratio scatters far less.
    w = 2 * np.pi * f[lines]
    for name, p, ratio in (("velocity", pv, (G / w) ** 2), ("displacement", px, G ** 2 / w ** 4)):
        e = 10 * np.log10(p[lines] / (pa[lines] * ratio))
        share = float(np.mean(np.abs(e) <= 1))
        check(share >= 0.95, "%s PSD = acceleration PSD through the integral: %.2f %% of lines within 1 dB"
              % (name, 100 * share))


def case_clip(tmp):
    prof = profile(tmp)
    out = os.path.join(tmp, "clip.npy")
    summary = gen(tmp, prof, out, ["--clip", "3"])
    print(summary.split("\n  clip:")[1].split("\n")[0] if "\n  clip:" in summary else summary)
    d = np.load(out)
    ra, rv, rx = random_part(d)
    sigma = spec_rms()
    peak = float(np.max(np.abs(ra)))
    # The tone is exact to rounding (~1e-15 G), far inside any margin.
    check(peak <= 3.0 * sigma * (1 + 1e-9), "random part's peak %.5f G = %.5f sigma of the specified %.5f G"
          % (peak, peak / sigma, sigma))
    check(peak >= 2.97 * sigma, "the clip is reached: peak %.4f sigma" % (peak / sigma))
    rms = float(np.sqrt(np.mean(ra ** 2)))
    check(abs(rms / sigma - 1) <= 0.01, "random rms %.4f G, specified %.4f" % (rms, sigma))
    psd_checks(ra, rv, rx)
    status, failed = verify(prof, out, ["--clip", "3"])
    check(status == 0, "kestrune-verify --clip 3 passes it (status %d)%s" % (status, failed if status else ""))
    status, failed = verify(prof, out, [])
    check(status == 1 and "clipped at" in failed and "step" not in failed,
          "kestrune-verify without --clip reports clipping, not steps: status %d;%s" % (status, failed.rstrip()))


def case_kurtosis(tmp, k):
    prof = profile(tmp)
    out = os.path.join(tmp, "kurt.npy")
    summary = gen(tmp, prof, out, ["--kurtosis", str(k)])
    print(summary.split("\n  kurtosis:")[1].split("\n")[0] if "\n  kurtosis:" in summary else summary)
    d = np.load(out)
    ra, rv, rx = random_part(d)
    n = len(ra)
    # The scatter of a minute's kurtosis, from the record itself: the
    # kurtosis of each one-second block (20 times the longest period, 20 Hz,
    # and ten of kestrune-gen's remapped segments, so nearly independent of
    # its neighbours; their measured lag-one correlation is -0.05) spreads by
    # s1, and a minute's by s1 / sqrt(60). Each of the minutes fails beyond
    # z of those, z the normal quantile of 1e-3 shared by them (Bonferroni);
    # the sd is itself estimated from all the record's blocks (hundreds), so
    # its own scatter (4 % at 600 blocks) is negligible.
    sec = int(FS)
    k1 = np.array([stats.kurtosis(ra[i:i + sec], fisher=False) for i in range(0, n - sec + 1, sec)])
    s1 = float(np.std(k1, ddof=1))
    minute = 60 * sec
    starts = list(range(0, n - minute + 1, minute))
    z = stats.norm.isf(1e-3 / (2 * len(starts)))
    limit = z * s1 / math.sqrt(60)
    for i in starts:
        km = float(stats.kurtosis(ra[i:i + minute], fisher=False))
        check(abs(km - k) <= limit, "minute %d: kurtosis %.4f, target %g, limit +-%.4f (%.2f x %.4f)"
              % (i // minute + 1, km, k, limit, z, s1 / math.sqrt(60)))
    sigma = spec_rms()
    rms = float(np.sqrt(np.mean(ra ** 2)))
    check(abs(rms / sigma - 1) <= 0.02, "random rms %.4f G, specified %.4f" % (rms, sigma))
    psd_checks(ra, rv, rx)
    status, failed = verify(prof, out, ["--kurtosis", str(k)])
    check(status == 0, "kestrune-verify --kurtosis %g passes it (status %d)%s" % (k, status, failed if status else ""))
    status, failed = verify(prof, out, [])
    check(status == 1 and "kurtosis" in failed, "kestrune-verify without --kurtosis fails its kurtosis: status %d;%s"
          % (status, failed.rstrip()))


def case_faults(tmp):
    prof = profile(tmp, tone=False)
    # A Gaussian history clipped at 2.5 times its rms by hand, declared as 3.
    out = os.path.join(tmp, "g.npy")
    gen(tmp, prof, out, [])
    d = np.load(out)
    a = d["accel"].copy()
    c = 2.5 * float(np.sqrt(np.mean(a ** 2)))
    d = d.copy()
    d["accel"] = np.clip(a, -c, c)
    clipped = os.path.join(tmp, "clipped.npy")
    np.save(clipped, d)
    status, failed = verify(prof, clipped, ["--clip", "3"])
    check(status == 1 and "below the declared 3 sigma" in failed and "step" not in failed,
          "clipped at 2.5 declared as 3: status %d;%s" % (status, failed.rstrip()))
    status, failed = verify(prof, clipped, ["--clip", "2.5"])
    check("distribution" not in failed and "step" not in failed,
          "clipped at 2.5 declared as 2.5: no distribution or step failure;%s" % failed.rstrip())
    # A history of kurtosis 4 declared as 6.
    out = os.path.join(tmp, "k4.npy")
    gen(tmp, prof, out, ["--kurtosis", "4"])
    status, failed = verify(prof, out, ["--kurtosis", "6"])
    check(status == 1 and "against the declared 6" in failed, "kurtosis 4 declared as 6: status %d;%s"
          % (status, failed.rstrip()))
    status, failed = verify(prof, out, ["--kurtosis", "4"])
    check(status == 0, "kurtosis 4 declared as 4 passes: status %d;%s" % (status, failed.rstrip()))


def main():
    global GEN, VERIFY, SOURCE, SEED, SECONDS
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    GEN, VERIFY, SOURCE, case = sys.argv[1:5]
    SEED = int(sys.argv[5]) if len(sys.argv) > 5 else 7
    SECONDS = float(sys.argv[6]) if len(sys.argv) > 6 else (120 if case == "faults" else 600)
    with tempfile.TemporaryDirectory() as tmp:
        if case == "clip3":
            case_clip(tmp)
        elif case in ("kurt5", "kurt7"):
            case_kurtosis(tmp, float(case[4:]))
        elif case == "faults":
            case_faults(tmp)
        else:
            sys.exit("unknown case " + case)
    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)
    print("all checks passed")


if __name__ == "__main__":
    main()
