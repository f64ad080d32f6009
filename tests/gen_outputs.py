"""kestrune-gen's MAT 5, UFF 58 and WAV files, and its axes, read back by
SciPy and by the suite's own UFF reader, against the .npy of the same run.

    gen_outputs.py mat5 FILE.mat REF.npy
    gen_outputs.py uff FILE.uff REF.npy RATE UNIT...   (a unit a record: G, inch/sec, ...)
    gen_outputs.py wav FILE.wav REF.npy FULL_SCALE BITS FIELD...
    gen_outputs.py coherence FILE.npy

Exit status 0 when the file holds what it should, 1 when not (the reason on
standard error), 77 when NumPy or SciPy is missing.
"""

import os
import sys

try:
    import numpy as np
    import scipy.io
    import scipy.io.wavfile
    import scipy.signal
except ImportError as e:
    print("skipped: %s (Debian: python3-numpy python3-scipy)" % e)
    sys.exit(77)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from uff58_read import read_uff58  # noqa: E402


def fail(why):
    print(why, file=sys.stderr)
    sys.exit(1)


def fields(ref):
    return [f for f in ref.dtype.names if f != "time"]


def check_mat5(path, ref_path):
    ref = np.load(ref_path)
    with open(path, "rb") as fh:
        head = fh.read(128)
    if head[124:128] != b"\x00\x01IM":
        fail("not a little-endian MAT 5 header: %r" % head[116:128])
    m = scipy.io.loadmat(path)
    if float(m["fs"].squeeze()) <= 0:
        fail("fs: %r" % m["fs"])
    if str(m["units"][0]) not in ("G, inch/sec, inch", "m/s^2, m/s, m"):
        fail("units: %r" % m["units"])
    for name in ref.dtype.names:
        v = m.get(name)
        if v is None or v.shape != (len(ref), 1) or v.dtype != np.float64:
            fail("%s: %s" % (name, None if v is None else (v.shape, v.dtype)))
        if not np.array_equal(v[:, 0], ref[name]):
            fail("%s differs from the .npy's in %d samples" % (name, np.count_nonzero(v[:, 0] != ref[name])))
    extra = set(k for k in m if not k.startswith("__")) - set(ref.dtype.names) - {"fs", "units"}
    if extra:
        fail("variables the .npy lacks: %s" % sorted(extra))


def check_uff(path, ref_path, rate, units):
    ref = np.load(ref_path)
    names = fields(ref)
    sets = read_uff58(path)
    if len(sets) != len(names) or len(units) != len(names):
        fail("%d records for the fields %s" % (len(sets), names))
    data_type = {"accel": 12, "vel": 11, "disp": 8}
    label = {"accel": "Acceleration", "vel": "Velocity", "disp": "Displacement"}
    for d, name, unit in zip(sets, names, units):
        q, _, axis = name.partition("_")
        what = "record %s" % name
        if d["function_type"] != 1:
            fail("%s: function type %d, not 1 (time response)" % (what, d["function_type"]))
        if d["n"] != len(ref) or d["x_min"] != 0:
            fail("%s: %d values from %g" % (what, d["n"], d["x_min"]))
        # The increment has 7 significant digits in record 7; the exact rate is in ID line 2.
        if abs(d["dx"] * rate - 1) > 5e-7:
            fail("%s: spacing %r s at %g samples/s" % (what, d["dx"], rate))
        if ("%.17g samples/s" % rate) not in d["id"][1]:
            fail("%s: ID line 2 %r does not give the rate" % (what, d["id"][1]))
        a, o = d["abscissa"], d["ordinate"]
        if (a["data_type"], a["label"], a["units"]) != (17, "Time", "s"):
            fail("%s: abscissa %r" % (what, a))
        if (o["data_type"], o["label"], o["units"], o["length_exp"]) != (data_type[q], label[q], unit, 1):
            fail("%s: ordinate %r, not %s in %s" % (what, o, label[q], unit))
        if d["response_direction"] != " xyz".index(axis or "x"):
            fail("%s: response direction %d" % (what, d["response_direction"]))
        want = ref[name]
        if d["binary"]:
            if d["ordinate_type"] != 4 or not np.array_equal(d["values"], want):
                fail("%s: the values differ from the .npy's" % what)
        else:
            # E20.11: 12 significant digits.
            err = np.max(np.abs(d["values"] - want) / np.maximum(np.abs(want), 1e-300))
            if err > 5.1e-12:
                fail("%s: the values differ from the .npy's by %g relative" % (what, err))


def check_wav(path, ref_path, full_scale, bits, names):
    ref = np.load(ref_path)
    rate, data = scipy.io.wavfile.read(path)
    if data.ndim == 1:
        data = data[:, None]
    if data.shape != (len(ref), len(names)):
        fail("shape %s, not %s" % (data.shape, (len(ref), len(names))))
    if rate != round(1 / (ref["time"][1] - ref["time"][0])):
        fail("rate %d" % rate)
    kind = {16: np.int16, 24: np.int32, 32: np.float32}[bits]
    if data.dtype != kind:
        fail("samples are %s, not %s" % (data.dtype, np.dtype(kind)))
    for c, name in enumerate(names):
        want = ref[name] / full_scale  # in full scales
        if bits == 32:
            got = data[:, c].astype(np.float64)
            tol = 6e-8 * np.abs(want) + 1e-45
        else:
            # SciPy returns 24-bit samples in the top 24 bits of an int32.
            code = data[:, c].astype(np.int64) >> (8 if bits == 24 else 0)
            top = 2 ** (bits - 1) - 1
            got = code / top
            tol = 0.5 / top + 1e-12  # half a step of the code
        err = np.abs(got - want)
        if np.any(err > tol):
            i = int(np.argmax(err - tol))
            fail("%s: sample %d is %r full scales, not %r" % (name, i, got[i], want[i]))
        if np.max(np.abs(got)) > 1:
            fail("%s beyond full scale" % name)


def check_coherence(path):
    h = np.load(path)
    axes = [h["accel_x"], h["accel_y"], h["accel_z"]]
    rate = 1 / (h["time"][1] - h["time"][0])
    nperseg = 4096
    segments = (len(h) - nperseg) // (nperseg // 2) + 1
    # Two independent Gaussian records: the magnitude-squared coherence
    # estimated from K independent segments has P(C > c) = (1 - c)^(K - 1)
    # and mean 1/K. Hann segments at 50 % overlap are not independent:
    # Welch's variance ratio (1 + 2 r^2) / K, r = 0.1667 the window's
    # overlap correlation, makes them worth K / 1.056 independent ones.
    k_eff = segments / (1 + 2 * 0.1667 ** 2)
    band = None
    worst, means = 0.0, []
    pairs = [(0, 1), (0, 2), (1, 2)]
    for i, j in pairs:
        f, c = scipy.signal.coherence(axes[i], axes[j], fs=rate, window="hann", nperseg=nperseg)
        if band is None:
            band = (f >= 20) & (f <= 2000)
        worst = max(worst, float(np.max(c[band])))
        means.append(float(np.mean(c[band])))
    tests = len(pairs) * int(np.count_nonzero(band))
    # The largest of all the bins stays below c with probability 1 - 1e-3:
    # tests (1 - c)^(k_eff - 1) = 1e-3.
    limit = 1 - (1e-3 / tests) ** (1 / (k_eff - 1))
    # The band's mean coherence is 1/k_eff; over its bins (neighbours
    # correlated through the window's leakage, about half as many
    # independent ones) its scatter is under 1/k_eff / sqrt(bins / 2):
    # 0.07 of it for 400 bins. 1.3/k_eff is over four of those. Measured
    # over 260 seeds of kestrune-gen's three axes (780 pairs) and 200
    # triples of NumPy's band-passed noise (600): 0.057 and 0.056 of the
    # mean, and the largest of the bins past its limit in one run of the
    # 260 (0.26 expected at 1e-3 a run) and in none of the 200.
    mean_limit = 1.3 / k_eff
    print("coherence: %d segments (%.0f independent), %d bins x 3 pairs: largest %.4f (limit %.4f), "
          "band means %s (limit %.4f)" % (segments, k_eff, tests // 3, worst, limit,
                                          " ".join("%.5f" % m for m in means), mean_limit))
    if worst > limit:
        fail("an axis pair's coherence reaches %.4f, above the floor's %.4f" % (worst, limit))
    if max(means) > mean_limit:
        fail("an axis pair's mean coherence %.5f is above the floor's %.5f" % (max(means), mean_limit))


def main(argv):
    if len(argv) < 2:
        fail(__doc__)
    what = argv[1]
    if what == "mat5":
        check_mat5(argv[2], argv[3])
    elif what == "uff":
        check_uff(argv[2], argv[3], float(argv[4]), argv[5:])
    elif what == "wav":
        check_wav(argv[2], argv[3], float(argv[4]), int(argv[5]), argv[6:])
    elif what == "coherence":
        check_coherence(argv[2])
    else:
        fail("unknown check %r" % what)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
