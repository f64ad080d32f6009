#!/usr/bin/python3
# Swept tones and narrow bands of random from kestrune-gen, checked by an
# analysis of its own (NumPy and SciPy; the sweep's law written again here
# from its definition, nothing shared with the programs), and judged by
# kestrune-verify with planted faults.
#
# usage: sweep_statistics.py KESTRUNE_GEN KESTRUNE_VERIFY SOURCE_DIR CASE
#   helicopter   the example helicopter profile, 10 minutes: each tone's
#                amplitude along the sweep, its frequency against the law
#                every second, the random part's PSD
#   narrowband   a 10 Hz band swept 100-500 Hz at 0.5 oct/min on broadband
#                random, 10 minutes: its power in blocks along the sweep
#   consistency  velocity and displacement against the acceleration
#                integrated, swept tones and a narrow band, turnarounds included
#   faults       planted faults, each judged by kestrune-verify with its reason
#   seeds        right swept histories through kestrune-verify over seeds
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

G = 386.0  # inch/s^2 per G
FAILED = []


def check(ok, msg):
    print(("ok:   " if ok else "FAIL: ") + msg)
    if not ok:
        FAILED.append(msg)


# --- The sweep's law, from its definition -----------------------------------

def law(t, f1, f2, kind, rate, direction):
    """Phase (cycles, not reduced) and frequency (Hz) at times t."""
    t = np.asarray(t, dtype=float)
    if kind == "log":
        k = rate / 60.0  # octaves/s
        L = math.log2(f2 / f1) / k
        c = k * math.log(2)
        up = lambda f, tau: f * np.expm1(c * tau) / c
        dn = lambda f, tau: f * np.expm1(-c * tau) / -c
        fu = lambda f, tau: f * np.exp2(k * tau)
        fd = lambda f, tau: f * np.exp2(-k * tau)
    else:
        L = (f2 - f1) / rate
        up = lambda f, tau: f * tau + rate * tau * tau / 2
        dn = lambda f, tau: f * tau - rate * tau * tau / 2
        fu = lambda f, tau: f + rate * tau
        fd = lambda f, tau: f - rate * tau
    C = float(up(f1, L))
    if direction == "up-down":
        n = np.floor(t / (2 * L))
        tau = t - 2 * L * n
        first = tau < L
        ph = 2 * C * n + np.where(first, up(f1, np.where(first, tau, 0)), C + dn(f2, np.where(first, 0, tau - L)))
        f = np.where(first, fu(f1, np.where(first, tau, 0)), fd(f2, np.where(first, 0, tau - L)))
        return ph, f
    # "up": once, then at f2
    first = t < L
    ph = np.where(first, up(f1, np.where(first, t, 0)), C + f2 * (t - L))
    f = np.where(first, fu(f1, np.where(first, t, 0)), f2)
    return ph, f


def run(cmd):
    p = subprocess.run(cmd, capture_output=True, text=True)
    return p.returncode, p.stdout + p.stderr


def generate(gen, profile_text, out, tmp, extra=()):
    prof = os.path.join(tmp, "gen_profile.toml")
    with open(prof, "w") as f:
        f.write(profile_text)
    code, text = run([gen, prof, "-o", out, "--quantities", "accel,vel,disp", "--force", "--quiet"] + list(extra))
    if code != 0:
        print(text)
        sys.exit("kestrune-gen failed")
    h = np.load(out)
    return h


def verify(ver, profile_text, history, tmp):
    prof = os.path.join(tmp, "verify_profile.toml")
    with open(prof, "w") as f:
        f.write(profile_text)
    return run([ver, prof, history])


HELI_TONES = [(17.2, 0.7), (34.4, 0.5), (51.6, 0.3), (68.8, 0.2)]


def heli_profile(duration=600, seed=1, rate_oct=1.0, fixed_first=False, amp_scale=1.0, sample_rate=2048, ramp=0):
    t = "[random]\nbreakpoints = [[10, 0.001], [500, 0.001]]\n"
    for i, (f, a) in enumerate(HELI_TONES):
        if fixed_first and i == 0:
            t += "[[tone]]\nfrequency = %r\namplitude = %r\n" % (round(0.95 * f, 10), a)
        else:
            t += ("[[tone]]\nfrequency = [%r, %r]\namplitude = %r\nsweep = \"log\"\nrate = %r\n"
                  "direction = \"up-down\"\n" % (round(0.95 * f, 10), round(1.05 * f, 10), a * amp_scale, rate_oct))
    t += "[drive]\nrate = %d\nduration = %r\nseed = %d\nramp = %r\n" % (sample_rate, duration, seed, ramp)
    return t


NB = dict(f1=100.0, f2=500.0, width=10.0, psd=0.05, rate=0.5, floor=0.002)


def nb_profile(duration=600, seed=3, psd=NB["psd"], rate_oct=NB["rate"], breakpoints=None):
    return ("[random]\nbreakpoints = %s\n"
            "[[narrowband]]\nfrequency = [%r, %r]\nwidth = %r\npsd = %r\nsweep = \"log\"\nrate = %r\n"
            "direction = \"up-down\"\n[drive]\nrate = 4096\nduration = %r\nseed = %d\n"
            % (breakpoints or "[[20, %r], [1000, %r]]" % (NB["floor"], NB["floor"]), NB["f1"], NB["f2"], NB["width"], psd,
               rate_oct, duration, seed))


def limited_profile(limits=True):
    """A swept sine 5-200 Hz whose peak is given by breakpoints under a
    displacement and a velocity limit (or the breakpoints alone)."""
    return ("[random]\nbreakpoints = [[5, 0.0005], [500, 0.0005]]\n[[tone]]\nfrequency = [5, 200]\n"
            "amplitude = [[5, 2.0], [50, 2.0], [200, 1.0]]\n%ssweep = \"log\"\nrate = 2.0\n"
            "direction = \"up-down\"\n[drive]\nrate = 2048\nduration = 300\nseed = 2\n"
            % ("displacement = 0.1\nvelocity = 5\n" if limits else ""))


def tone_columns(t, tones):
    """cos and sin of each tone's law phase."""
    cols = []
    for f, _ in tones:
        ph, _ = law(t, 0.95 * f, 1.05 * f, "log", 1.0, "up-down")
        ph = 2 * np.pi * np.mod(ph, 1.0)
        cols += [np.cos(ph), np.sin(ph)]
    return np.column_stack(cols)


# --- Cases ------------------------------------------------------------------

def case_helicopter(gen, ver, src, tmp):
    out = os.path.join(tmp, "heli.npy")
    with open(os.path.join(src, "examples/profiles/helicopter_swept_rotor.toml")) as f:
        text = f.read()
    h = generate(gen, text, out, tmp)
    fs = 2048.0
    a = np.ascontiguousarray(h["accel"])
    t = np.arange(a.size) / fs
    S = 0.001
    M = tone_columns(t, HELI_TONES)
    # Amplitude along the sweep: the four tones fitted jointly by least
    # squares (cos and sin of each law's phase) in blocks of T = 2 s. For
    # Gaussian random of one-sided PSD S each coefficient has variance
    # 2 sigma^2 / n = S / T (sigma^2 = S fs / 2, n = T fs), and so has the
    # amplitude (the component along the tone): sd = sqrt(S / T) =
    # 0.0224 G. Every block within z sd of the specified peak, z for 1e-3
    # over all blocks and tones (two-sided), and the scatter itself near
    # sd: the standardised errors' rms within 10 % of 1 (300 blocks a tone:
    # the rms's own relative sd is 4 %).
    T = 2.0
    n = int(T * fs)
    nb = a.size // n
    amps = np.zeros((nb, 4))
    for b in range(nb):
        sl = slice(b * n, (b + 1) * n)
        coef, *_ = np.linalg.lstsq(M[sl], a[sl], rcond=None)
        amps[b] = np.hypot(coef[0::2], coef[1::2])
    sd = math.sqrt(S / T)
    z = stats.norm.isf(1e-3 / (2 * nb * 4))
    for i, (f, A) in enumerate(HELI_TONES):
        err = (amps[:, i] - A) / sd
        check(np.all(np.abs(err) < z), "tone %g Hz: every 2-s block's amplitude within %.2f sd (%.4f G) of %g G "
              "(worst %+.2f sd)" % (f, z, sd, A, err[np.argmax(np.abs(err))]))
        check(0.9 < np.sqrt(np.mean(err ** 2)) < 1.1, "tone %g Hz: amplitude scatter %.3f of the predicted %.4f G"
              % (f, np.sqrt(np.mean(err ** 2)), sd))
    # Frequency against the law every second: complex amplitudes in 0.5-s
    # segments (joint fit), the phase's slope over the six segments within
    # 1.5 s of each whole second by least squares: the frequency's offset
    # from the law. Each segment's phase has sd sqrt(S / 0.5) / A rad; the
    # slope's sd is that over sqrt(sum (t - mean)^2) = sqrt(4.375) s, at
    # most 0.017 Hz (the 0.2 G tone), against 0.5 % of 65 Hz = 0.33 Hz:
    # a right history is far inside; a law off by 0.5 % is not.
    seg = int(0.5 * fs)
    ns = a.size // seg
    ph = np.zeros((ns, 4))
    for s in range(ns):
        sl = slice(s * seg, (s + 1) * seg)
        coef, *_ = np.linalg.lstsq(M[sl], a[sl], rcond=None)
        ph[s] = np.arctan2(coef[0::2], coef[1::2])
    ph = np.unwrap(ph, axis=0)
    tc = (np.arange(ns) + 0.5) * 0.5
    for i, (f, A) in enumerate(HELI_TONES):
        worst = 0.0
        for sec in range(2, int(ns * 0.5) - 1):
            m = np.abs(tc - sec) < 1.5
            slope = np.polyfit(tc[m], ph[m, i], 1)[0]
            _, fl = law(np.array([float(sec)]), 0.95 * f, 1.05 * f, "log", 1.0, "up-down")
            worst = max(worst, abs(slope / (2 * np.pi)) / fl[0])
        check(worst < 0.005, "tone %g Hz: frequency within 0.5 %% of the law every second (worst %.4f %%)"
              % (f, 100 * worst))
    # Hilbert cross-check on the strongest tone, with no law at all: the
    # band-passed tone's instantaneous frequency averaged over the 2 s
    # around each second lies within 0.5 % of the law's mean there. The
    # random part in the 4.5 Hz band puts a phase jitter of
    # sqrt(0.0045 / 0.49) = 0.096 rad on the analytic signal: 0.136 rad on
    # a difference, 0.011 Hz (0.065 %) on a 2-s mean; 0.5 % is 7.7 sd.
    sos = signal.butter(4, [15.0, 19.5], btype="bandpass", fs=fs, output="sos")
    y = signal.sosfiltfilt(sos, a)
    phase = np.unwrap(np.angle(signal.hilbert(y)))
    ph_law, _ = law(t, 0.95 * 17.2, 1.05 * 17.2, "log", 1.0, "up-down")
    sec = np.arange(5, 595)
    idx = (sec * fs).astype(int)
    span = int(fs)
    f_meas = (phase[idx + span] - phase[idx - span]) / (2 * np.pi)
    f_law = ph_law[idx + span] - ph_law[idx - span]
    rel = np.abs(f_meas / f_law - 1)
    check(np.max(rel) < 0.005, "tone 17.2 Hz by band-pass and Hilbert: the mean frequency over 2 s around each "
          "second within 0.5 %% of the law's (worst %.3f %%)" % (100 * np.max(rel)))
    # The random part: the tones removed by one whole-record fit along the
    # law; Welch lines of 1 Hz (2398 degrees of freedom: sd 2.9 %) against
    # 0.001 G^2/Hz from 12 to 498 Hz, swept ranges included: every line
    # within +-1 dB, the mean within 1 %.
    coef, *_ = np.linalg.lstsq(M, a, rcond=None)
    r = a - M @ coef
    f, p = signal.welch(r, fs=fs, nperseg=2048)
    m = (f >= 12) & (f <= 498)
    db = 10 * np.log10(p[m] / S)
    check(np.max(np.abs(db)) < 1.0, "random part: every line 12-498 Hz within 1 dB of 0.001 G^2/Hz (worst %+.2f dB)"
          % db[np.argmax(np.abs(db))])
    check(abs(np.mean(p[m]) / S - 1) < 0.01, "random part: mean level %+.2f %%" % (100 * (np.mean(p[m]) / S - 1)))


def case_narrowband(gen, ver, src, tmp):
    out = os.path.join(tmp, "nb.npy")
    h = generate(gen, nb_profile(), out, tmp)
    fs = 4096.0
    a = np.ascontiguousarray(h["accel"])
    t = np.arange(a.size) / fs
    ph, fc = law(t, NB["f1"], NB["f2"], "log", NB["rate"], "up-down")
    z = a * np.exp(-2j * np.pi * np.mod(ph, 1.0))
    w, psd, floor = NB["width"], NB["psd"], NB["floor"]
    # Dwell-averaged PSD in the band: blocks of T = 4 s demodulated by the
    # centre's phase, their lines |delta| < w/2 - 1 Hz (inside the band, off
    # its edges): the mean of (2 |Z_k|^2 / n^2) / df there estimates
    # psd + floor with 2 degrees of freedom a line (a Gaussian process,
    # rectangular window), 2 x 32 lines: chi2(64)/64 per block. Every block
    # within the chi-square quantiles at 1e-3 over all blocks; the mean of
    # all within 3 of its standard errors; the blocks' scatter that of a
    # chi2(64) within 15 % (its own sd about 6 % over 150 blocks).
    T = 4.0
    n = int(T * fs)
    nbk = a.size // n
    df = 1 / T
    k = np.fft.fftfreq(n, 1 / fs)
    inner = np.abs(k) < w / 2 - 1
    m = int(np.count_nonzero(inner))
    ratios = []
    whole_k = np.abs(k) <= w / 2 + 10 * df
    powers = []
    for b in range(nbk):
        Z = np.fft.fft(z[b * n:(b + 1) * n])
        P = 2 * np.abs(Z) ** 2 / n ** 2
        ratios.append(np.mean(P[inner]) / df / (psd + floor))
        powers.append(np.sum(P[whole_k]) / (psd * w + floor * np.count_nonzero(whole_k) * df))
    ratios = np.array(ratios)
    nu = 2 * m
    lo, hi = stats.chi2.ppf(1e-3 / (2 * nbk), nu) / nu, stats.chi2.isf(1e-3 / (2 * nbk), nu) / nu
    check(np.all((ratios > lo) & (ratios < hi)), "narrow band: each 4-s dwell's PSD within [%.3f, %.3f] of %g "
          "(chi2(%d)); seen %.3f to %.3f" % (lo, hi, psd + floor, nu, ratios.min(), ratios.max()))
    se = math.sqrt(2 / nu / nbk)
    check(abs(ratios.mean() - 1) < 3 * se, "narrow band: mean dwell PSD %+.2f %% (3 standard errors %.2f %%)"
          % (100 * (ratios.mean() - 1), 300 * se))
    spread = ratios.std(ddof=1) / math.sqrt(2 / nu)
    check(0.85 < spread < 1.15, "narrow band: scatter of the dwells %.3f of a chi2(%d)'s" % (spread, nu))
    powers = np.array(powers)
    check(abs(powers.mean() - 1) < 0.02, "narrow band: its whole power along the sweep %+.2f %% of psd x width "
          "plus the floor" % (100 * (powers.mean() - 1)))
    # Outside the swept range the broadband part alone, at 0.001 Hz lines
    # of 1 Hz (4798 dof, sd 2 %): within 1 dB.
    f, p = signal.welch(a, fs=fs, nperseg=4096)
    m = ((f >= 22) & (f <= 90)) | ((f >= 510) & (f <= 998))
    db = 10 * np.log10(p[m] / floor)
    check(np.max(np.abs(db)) < 1.0, "broadband part outside the sweep within 1 dB (worst %+.2f dB)"
          % db[np.argmax(np.abs(db))])


def integrate(x, fs):
    return np.concatenate([[0.0], np.cumsum((x[1:] + x[:-1]) / 2) / fs])


def case_consistency(gen, ver, src, tmp):
    # Velocity and displacement against the acceleration integrated by the
    # trapezoid rule, band-passed over the swept range (zero phase, so that
    # the integration constant and the rule's own error at high frequencies
    # drop out). At 16384 samples/s the rule's error is x^2/12 = 6e-5 at
    # 72 Hz (x = 2 pi f / rate), 1.2e-4 at 100 Hz. A velocity that steps at
    # each turnaround (the displacement's amplitude following the
    # frequency's corner instead of rounding it) measured 1.0e-4 here for
    # the swept tones against 1.5e-5 with the corners rounded: the limit
    # 5e-5 tells them apart; 2e-4 for the band, whose random floor reaches
    # 100 Hz.
    fs = 16384.0
    for name, text, band, limit in (
            ("swept tones", heli_profile(duration=40, sample_rate=16384), (12.0, 90.0), 5e-5),
            ("narrow band", "[random]\nbreakpoints = [[20, 0.0001], [1000, 0.0001]]\n[[narrowband]]\n"
                            "frequency = [60, 80]\nwidth = 4\npsd = 0.5\nsweep = \"linear\"\nrate = 2\n"
                            "direction = \"up-down\"\n[drive]\nrate = 16384\nduration = 40\nseed = 5\n",
             (40.0, 100.0), 2e-4)):
        h = generate(gen, text, os.path.join(tmp, "c.npy"), tmp)
        a, v, d = (np.ascontiguousarray(h[q]) for q in ("accel", "vel", "disp"))
        sos = signal.butter(4, band, btype="bandpass", fs=fs, output="sos")
        for what, x, y, scale in (("velocity", a, v, G), ("displacement", v, d, 1.0)):
            yi = signal.sosfiltfilt(sos, integrate(x, fs) * scale)
            yb = signal.sosfiltfilt(sos, y)
            cut = int(2 * fs)  # the filter's own ends
            err = np.max(np.abs(yi - yb)[cut:-cut]) / np.max(np.abs(yb[cut:-cut]))
            check(err < limit, "%s: the %s against the integral: largest difference %.2e of its peak"
                  % (name, what, err))


def case_faults(gen, ver, src, tmp):
    right = heli_profile(duration=300)
    rows = [
        # (what, generated from, judged against, expected exit, text in the reasons)
        ("right helicopter history", right, right, 0, None),
        ("right, with a 2-s ramp left out", heli_profile(duration=300, ramp=2), heli_profile(duration=300, ramp=2), 0,
         None),
        ("a sweep 10 % too fast", heli_profile(duration=300, rate_oct=1.1), right, 1, "does not follow the declared sweep"),
        ("a tone that stops sweeping", heli_profile(duration=300, fixed_first=True), right, 1, "swept tone 1 ("),
        ("swept tones 25 % low", heli_profile(duration=300, amp_scale=0.75), right, 1, "amplitude off"),
        # A recorder's clock 100 ppm fast: every frequency reads 100 ppm low, far inside the law's 0.5 %; the
        # tones drift off one whole-record fit, but each block's fit follows them out of the random part.
        ("a right history on a clock 100 ppm fast", right, right, 0, None, 1e-4),
        # 13 % low: each block's limit lies 4.9 of its standard errors (2.5 %) beyond the 10 % tolerance, so
        # the blocks pass in most seeds; the whole record's standard error is 0.26 % for the first tone.
        ("swept tones 13 % low", heli_profile(duration=300, amp_scale=0.87), right, 1,
         "amplitude off over the whole record"),
        ("right sweep with breakpoints and limits", limited_profile(), limited_profile(), 0, None),
        ("the displacement and velocity limits ignored", limited_profile(False), limited_profile(), 1, "amplitude off"),
        ("right narrow band", nb_profile(duration=300), nb_profile(duration=300), 0, None),
        ("a swept band 6 dB high", nb_profile(duration=300, psd=0.2), nb_profile(duration=300), 1, "narrow band 1 ("),
        ("a swept band 6 dB low", nb_profile(duration=300, psd=0.0125), nb_profile(duration=300), 1, "narrow band 1 ("),
        # The broadband random under the band's sweep, judged from the frames the band keeps away from: an
        # octave of it 6 dB low fails.
        ("broadband 6 dB low under the swept band",
         nb_profile(duration=300, breakpoints="[[20, %r], [200, %r], [200, %r], [400, %r], [400, %r], [1000, %r]]"
                    % ((NB["floor"],) * 2 + (NB["floor"] / 4,) * 2 + (NB["floor"],) * 2)),
         nb_profile(duration=300), 1, "random PSD:"),
        # 3 dB low is within the PSD tolerance of +-3 dB: it passes, as it should.
        ("a swept band 2 dB low", nb_profile(duration=300, psd=0.0315), nb_profile(duration=300), 0, None),
    ]
    for row in rows:
        what, made, judged, want, reason = row[:5]
        out = os.path.join(tmp, "f.npy")
        h = generate(gen, made, out, tmp)
        if len(row) > 5:
            h = h.copy()
            h["time"] = h["time"] * (1 + row[5])
            np.save(out, h)
        code, text = verify(ver, judged, out, tmp)
        ok = code == want and (reason is None or reason in text)
        if reason is not None:
            for line in text.splitlines():
                if reason in line:
                    print("      " + line.strip()[:300])
                    break
        check(ok, "%s: kestrune-verify exits %d (want %d)%s" % (what, code, want,
                                                                 "" if reason is None else ", reason: " + reason))
        if not ok:
            print(text[-3000:])


def case_seeds(gen, ver, src, tmp):
    # Right histories over seeds, each judged by kestrune-verify at its
    # default false-alarm budget of 1e-3 a history: ten seeds of each at
    # 300 s; KESTRUNE_SWEEP_SEEDS=N (and KESTRUNE_SWEEP_DURATION) for a
    # longer campaign.
    count = int(os.environ.get("KESTRUNE_SWEEP_SEEDS", "10"))
    duration = float(os.environ.get("KESTRUNE_SWEEP_DURATION", "300"))
    passed = total = 0
    for seed in range(11, 11 + count):
        for name, text in (("helicopter", heli_profile(duration=duration, seed=seed)),
                           ("narrow band", nb_profile(duration=duration, seed=seed))):
            out = os.path.join(tmp, "s.npy")
            generate(gen, text, out, tmp)
            code, report = verify(ver, text, out, tmp)
            total += 1
            passed += code == 0
            if code != 0:
                print("seed %d %s:\n%s" % (seed, name, report[-2000:]))
    check(passed == total, "right swept histories: %d of %d pass kestrune-verify" % (passed, total))


def main():
    if len(sys.argv) != 5:
        sys.exit("usage: sweep_statistics.py KESTRUNE_GEN KESTRUNE_VERIFY SOURCE_DIR CASE")
    gen, ver, src, case = sys.argv[1:]
    cases = {"helicopter": case_helicopter, "narrowband": case_narrowband, "consistency": case_consistency,
             "faults": case_faults, "seeds": case_seeds}
    with tempfile.TemporaryDirectory() as tmp:
        cases[case](gen, ver, src, tmp)
    if FAILED:
        print("%d check(s) failed" % len(FAILED))
        sys.exit(1)


if __name__ == "__main__":
    main()
