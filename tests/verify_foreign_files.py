"""kestrune-verify on files other tools write: one right history (kestrune-gen,
seed 1) written by NumPy, SciPy, this suite's own UFF 58 writer and by hand
in the layouts controllers and spreadsheets export; each must pass, the same
history at 1.5 times its level (+3.5 dB, beyond the +-3 dB band and the
10 % rms) must fail, and malformed variants of each format must be refused
with status 2 and a message naming the file.

usage: verify_foreign_files.py KESTRUNE_VERIFY KESTRUNE_GEN
Exit status 77 (skipped) without NumPy and SciPy or kestrune-gen.
"""

import os
import struct
import subprocess
import sys
import tempfile

try:
    import numpy as np
    import scipy.io
    import scipy.io.wavfile
except ImportError as e:  # pragma: no cover
    print("skipped: %s (Debian: python3-numpy, python3-scipy)" % e)
    sys.exit(77)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import uff58_writer as uff  # noqa: E402

VERIFY, GEN = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
if not os.path.exists(GEN):
    print("skipped: kestrune-gen was not built (%s)" % GEN)
    sys.exit(77)

RATE = 8000.0  # an abscissa step of 1.25E-04, exact in UFF's E13.5
PSD = "20 0.01\n80 0.04\n350 0.04\n2000 0.007\n"
# Tones strong enough for 8 s to resolve them (500 Hz: 1.5 % standard error).
SINE = "100 8\n250 6\n500 4\n"

work = tempfile.mkdtemp(prefix="kforeign-")
os.chdir(work)
with open("psd.txt", "w") as f:
    f.write(PSD)
with open("sine.txt", "w") as f:
    f.write(SINE)
subprocess.run([GEN, "psd.txt", "sine.txt", "--duration", "8", "--rate", "%g" % RATE, "--seed", "1",
                "-o", "drive.npy", "--force", "--quiet"], check=True)
drive = np.load("drive.npy")
t, a = drive["time"], drive["accel"]
n = len(a)


def text(name, lines, bom=False, end="\n", encoding="ascii"):
    with open(name, "wb") as f:
        if bom:
            f.write(b"\xef\xbb\xbf")
        f.write((end.join(lines) + end).encode(encoding))


def table(name, header, rows, sep=",", fmt="%.9g", end="\n", bom=False, comma=False):
    lines = [] if header is None else [header]
    for r in rows:
        s = sep.join(fmt % v for v in r)
        lines.append(s.replace(".", ",") if comma else s)
    text(name, lines, bom=bom, end=end)


def npy_by_hand(name, header, data, version=1):
    """A .npy whose header dict is spelled as given, padded to 64 bytes."""
    pre = b"\x93NUMPY" + bytes([version, 0])
    lenfmt = "<H" if version == 1 else "<I"
    size = len(pre) + struct.calcsize(lenfmt) + len(header) + 1
    pad = (64 - size % 64) % 64
    h = (header + " " * pad + "\n").encode("latin1" if version < 3 else "utf8")
    with open(name, "wb") as f:
        f.write(pre + struct.pack(lenfmt, len(h)) + h + data.tobytes())


def wav_float(name, channels, scale=1.0):
    scipy.io.wavfile.write(name, int(RATE), (np.column_stack(channels) * scale).astype(np.float32))


def layouts(x, tag):
    """Writes the history x (G) in every layout; returns (file, options, what)."""
    cases = []

    def add(name, opts, what):
        cases.append((name, opts, what))

    # Tables of other tools.
    table(tag + "controller.csv", "Time [s],Control [g]", zip(t, x), end="\r\n")
    add(tag + "controller.csv", [], "controller export Time [s],Control [g], CRLF")
    table(tag + "plain.csv", None, zip(t, x))
    add(tag + "plain.csv", [], "plain two-column CSV, no header")
    table(tag + "one.txt", None, zip(x), fmt="%.8e")
    add(tag + "one.txt", ["--rate", "8000"], "one column with --rate")
    table(tag + "semicolon.csv", "Time [s];Accel X [g];Accel Y [g]", zip(t, x, 0 * x), sep=";", comma=True, bom=True)
    add(tag + "semicolon.csv", ["--column", "Accel X"], "semicolons, decimal commas, BOM, column by name")
    table(tag + "tabs_cr.txt", "time\tch1\tch2", zip(t, 0 * x, x), sep="\t", end="\r")
    add(tag + "tabs_cr.txt", ["--column", "3"], "tabs, CR line ends, column by number")
    lines = ["# exported by a data logger", "Sample rate: 8000 Hz", "Time [ms]  Accel [m/s^2]"]
    lines += ["%.6f  %.9g" % (1000 * ti, 9.80665 * xi) for ti, xi in zip(t, x)]
    text(tag + "logger.txt", lines, bom=True)
    add(tag + "logger.txt", ["--units", "si"], "notes, BOM, blanks, time in ms, m/s^2 with --units si")
    # NumPy.
    np.save(tag + "plain1d.npy", x)
    add(tag + "plain1d.npy", ["--rate", "8000"], "np.save 1-D float64 with --rate")
    np.save(tag + "fortran.npy", np.asfortranarray(np.column_stack([t, x]).astype(">f8")))
    add(tag + "fortran.npy", [], "np.save 2-D big-endian Fortran order, time first")
    np.save(tag + "cols.npy", np.column_stack([t, 0 * x, x]).astype(np.float32))
    add(tag + "cols.npy", ["--column", "3"], "np.save 2-D float32, column by number")
    s = np.zeros(n, dtype=[("ax", "<f4"), ("t", "<f8")])
    s["t"], s["ax"] = t, x
    np.save(tag + "fields.npy", s)
    add(tag + "fields.npy", [], "np.save structured, fields ax (float32) and t")
    rec = np.zeros(n, dtype=[("time", "<f8"), ("accel", "<f8")])
    rec["time"], rec["accel"] = t, x
    npy_by_hand(tag + "quotes_v2.npy",
                '{"shape":(%d,),"fortran_order":False,"descr":[("time","<f8"),("accel","<f8")],}' % n, rec, version=2)
    add(tag + "quotes_v2.npy", [], "hand-spelled header: double quotes, no blanks, any order, version 2.0")
    npy_by_hand(tag + "v3.npy", "{'descr': '<f8', 'fortran_order': False, 'shape': (%d,), }" % n, x.astype("<f8"),
                version=3)
    add(tag + "v3.npy", ["--rate", "8000"], "version 3.0 header, 1-D")
    # SciPy: MAT 5 and WAV.
    scipy.io.savemat(tag + "scipy.mat", {"acc": x.reshape(-1, 1), "fs": RATE})
    add(tag + "scipy.mat", [], "scipy.io.savemat: a column vector and fs")
    scipy.io.savemat(tag + "matrix.mat", {"data": np.column_stack([t, x]), "t": t}, do_compression=True)
    add(tag + "matrix.mat", ["--variable", "data", "--column", "2"], "savemat compressed, matrix column, time t")
    wav_float(tag + "float.wav", [x])
    add(tag + "float.wav", [], "scipy wavfile 32-bit float, one channel in G")
    full = 1.25 * float(np.max(np.abs(x)))  # G at full scale
    scipy.io.wavfile.write(tag + "int16.wav", int(RATE),
                           np.round(np.column_stack([0 * x, x]) / full * 32767).astype(np.int16))
    add(tag + "int16.wav", ["--column", "2", "--scale", "%.9g" % (full * 32768 / 32767)],
        "scipy wavfile 16-bit, channel 2, --scale G at full scale")
    scipy.io.wavfile.write(tag + "int32.wav", int(RATE), np.round(x / full * 2**31).astype(np.int32))
    add(tag + "int32.wav", ["--scale", "%.9g" % full], "scipy wavfile 32-bit integer")
    # UFF 58 from this suite's writer.
    uff.write(tag + "ascii.uff", uff.dataset(x, dx=1 / RATE, id1="Drive X"))
    add(tag + "ascii.uff", [], "UFF 58 ASCII, double precision")
    uff.write(tag + "single.unv", uff.dataset(x, dx=1 / RATE, double=False))
    add(tag + "single.unv", [], "UFF 58 ASCII, single precision (E13.5)")
    uff.write(tag + "binary.uff",
              uff.dataset(0.1 * x, dx=1 / RATE, id1="Force", ordinate_kind=13, label="Force", units="N", binary=True),
              uff.dataset(x, dx=1 / RATE, id1="Control", binary=True))
    add(tag + "binary.uff", [], "UFF 58b little-endian doubles, the acceleration by its data type")
    add(tag + "binary.uff", ["--column", "accel"], "UFF 58b, the record by its quantity's name")
    uff.write(tag + "big.uff", uff.dataset(0 * x, dx=1 / RATE, id1="Drive Y", ordinate_kind=0, binary=True),
              uff.dataset(x, dx=1 / RATE, id1="Drive X", ordinate_kind=0, binary=True, big_endian=True, double=False))
    add(tag + "big.uff", ["--column", "drive x"], "UFF 58b big-endian singles, record by its ID line")
    uff.write(tag + "uneven.uff", uff.dataset(x, abscissa=t, binary=True))
    add(tag + "uneven.uff", [], "UFF 58b with abscissa values (uneven spacing, uniform times)")
    return cases


failures = []
rows = []


def run(name, opts, what, expect):
    p = subprocess.run([VERIFY, "psd.txt", "sine.txt", name] + opts, capture_output=True, text=True)
    ok = p.returncode == expect and (expect != 2 or name in p.stderr)
    if expect == 0 and p.returncode == 0:
        ok = ok and "samples at 8000 samples/s" in p.stdout and ("%d samples" % n) in p.stdout
    rows.append("%-4s %d (expected %d)  %-18s %s" % ("ok" if ok else "FAIL", p.returncode, expect, name, what))
    if expect == 2:
        rows.append("       " + p.stderr.strip().replace(work + "/", "")[:300])
    if not ok:
        failures.append("%s %s (%s): status %d, expected %d\n%s%s" % (
            name, " ".join(opts), what, p.returncode, expect, p.stdout[-1500:], p.stderr))


right = layouts(a, "")
for name, opts, what in right:
    run(name, opts, what, 0)
for name, opts, what in layouts(1.5 * a, "loud_"):
    run(name, opts, what + ", 1.5 times the level", 1)

# Malformed files of each format: refused with status 2, the file named.
bad = []


def cut(src, dst, keep):
    with open(src, "rb") as f:
        data = f.read()
    with open(dst, "wb") as f:
        f.write(data[:int(len(data) * keep) if keep < 1 else keep])


def patched(src, dst, old, new):
    with open(src, "rb") as f:
        data = f.read()
    assert old in data, (src, old)
    with open(dst, "wb") as f:
        f.write(data.replace(old, new, 1))


with_nan = a.copy()
with_nan[n // 2] = np.nan
# Tables.
cut("controller.csv", "bad_cut.csv", 0.5)
with open("bad_cut.csv", "ab") as f:
    f.write(b"1.23")
bad.append(("bad_cut.csv", [], "CSV whose last line is cut"))
table("bad_nan.csv", "Time [s],Control [g]", zip(t, with_nan))
bad.append(("bad_nan.csv", [], "CSV with a NaN"))
table("bad_gap.csv", "Time [s],Control [g]", zip(np.delete(t, 1000), np.delete(a, 1000)))
bad.append(("bad_gap.csv", [], "CSV with a sample missing"))
bad.append(("semicolon.csv", ["--column", "Accel Z"], "CSV, a column it lacks"))
bad.append(("semicolon.csv", [], "CSV of two channels, none chosen"))
table("bad_unit.csv", "Time [s],Control [V]", zip(t, a))
bad.append(("bad_unit.csv", [], "CSV in volts"))
# NumPy.
cut("fortran.npy", "bad_cut.npy", 0.5)
bad.append(("bad_cut.npy", [], ".npy cut short"))
patched("quotes_v2.npy", "bad_header.npy", b'"shape":(', b'"shape":[')
bad.append(("bad_header.npy", [], ".npy header not a dict of the layout"))
npy_by_hand("bad_count.npy", "{'descr': '<f8', 'fortran_order': False, 'shape': (%d,), }" % (2 * n), a, version=1)
bad.append(("bad_count.npy", ["--rate", "8000"], ".npy shape promising twice the data"))
npy_by_hand("bad_short_count.npy", "{'descr': '<f8', 'fortran_order': False, 'shape': (%d,), }" % (n // 2), a, version=1)
bad.append(("bad_short_count.npy", ["--rate", "8000"], ".npy shape promising half the data"))
np.save("bad_nan.npy", with_nan)
bad.append(("bad_nan.npy", ["--rate", "8000"], ".npy with a NaN"))
bad.append(("plain1d.npy", [], ".npy 1-D without --rate"))
np.save("bad_int.npy", np.round(a * 1000).astype(np.int32))
bad.append(("bad_int.npy", ["--rate", "8000"], ".npy of integers"))
# MAT.
cut("matrix.mat", "bad_cut.mat", 0.6)
bad.append(("bad_cut.mat", ["--variable", "data", "--column", "2"], "compressed MAT 5 cut short"))
with open("scipy.mat", "rb") as f:
    head = f.read()
with open("bad_header.mat", "wb") as f:
    f.write(head[:124] + b"\x00\x07XX" + head[128:])  # no version, no byte order mark
bad.append(("bad_header.mat", [], "MAT with a broken header"))
scipy.io.savemat("bad_nan.mat", {"acc": with_nan, "fs": RATE})
bad.append(("bad_nan.mat", [], "MAT with a NaN"))
bad.append(("scipy.mat", ["--variable", "accel"], "MAT, a variable it lacks"))
scipy.io.savemat("bad_two.mat", {"ax": a, "ay": a})
bad.append(("bad_two.mat", ["--rate", "8000"], "MAT of two vectors, none chosen"))
scipy.io.savemat("bad_notime.mat", {"acc": a})
bad.append(("bad_notime.mat", [], "MAT without time, fs or --rate"))
# WAV.
cut("float.wav", "bad_cut.wav", 0.5)
bad.append(("bad_cut.wav", [], "WAV cut short"))
patched("float.wav", "bad_header.wav", b"WAVE", b"WAVX")
bad.append(("bad_header.wav", [], "WAV with a broken header"))
wav_float("bad_nan.wav", [with_nan])
bad.append(("bad_nan.wav", [], "float WAV with a NaN"))
bad.append(("int16.wav", ["--column", "2"], "integer WAV without --scale"))
bad.append(("int16.wav", ["--column", "3", "--scale", "10"], "WAV, a channel it lacks"))
bad.append(("int16.wav", ["--scale", "10"], "WAV of two channels, none chosen"))
# UFF 58.
cut("ascii.uff", "bad_cut.uff", 0.5)
bad.append(("bad_cut.uff", [], "UFF ASCII cut short"))
cut("binary.uff", "bad_cutb.uff", 0.7)
bad.append(("bad_cutb.uff", [], "UFF binary cut short"))
uff.write("bad_bytes.uff", uff.dataset(a, dx=1 / RATE, binary=True, byte_count=8 * n - 8))
bad.append(("bad_bytes.uff", [], "UFF binary whose byte count is wrong"))
uff.write("bad_count.uff", uff.dataset(a, dx=1 / RATE)[:0] + uff.dataset(a[:-1], dx=1 / RATE).replace(
    b"%10i" % (n - 1), b"%10i" % n, 1))
bad.append(("bad_count.uff", [], "UFF ASCII with one value fewer than record 7 promises"))
uff.write("bad_nan.uff", uff.dataset(with_nan, dx=1 / RATE))
bad.append(("bad_nan.uff", [], "UFF with a NaN"))
uff.write("bad_frf.uff", uff.dataset(a, dx=1 / RATE, function_type=4))
bad.append(("bad_frf.uff", [], "UFF record of a frequency response"))
jitter = t.copy()
jitter[5000] += 0.4 / RATE
uff.write("bad_uneven.uff", uff.dataset(a, abscissa=jitter))
bad.append(("bad_uneven.uff", [], "UFF with a non-uniform abscissa"))
uff.write("bad_units.uff", uff.dataset(a, dx=1 / RATE, units="m/s^2"))
bad.append(("bad_units.uff", [], "UFF in m/s^2 read with --units G"))
bad.append(("binary.uff", ["--column", "Drive Z"], "UFF, a record it lacks"))
bad.append(("binary.uff", ["--column", "3"], "UFF, a record number it lacks"))
patched("ascii.uff", "bad_header.uff", b"\n         4     64000", b"\n      four     64000")
bad.append(("bad_header.uff", [], "UFF with a record 7 that is not numbers"))
for name, opts, what in bad:
    run(name, opts, what, 2)

print("kestrune-verify on %d right files, %d at 1.5 times the level, %d malformed:" % (
    len(right), len(right), len(bad)))
print("\n".join(rows))
if failures:
    print("\n\n".join(failures))
    sys.exit(1)
subprocess.run(["rm", "-rf", work])
