"""A reader of Universal File Format dataset 58 (function at nodal DOF), ASCII
and binary (58b), written for the tests from the format's published layout
(SDRC's dataset 58; the binary form 58b from UC-SDRL), sharing nothing with
kestrune-gen's writer.

A dataset is
      -1                       (I6)
      58  or  58b ...          (I6; 58b: I6,A1,I6,I6,I12,I12,I6,I6,I12,I12 =
                                58, "b", byte order 1 little / 2 big endian,
                                floating point format 2 IEEE 754, ASCII lines
                                that follow 11, bytes of data, four 0s)
    records 1-5                80A each: ID lines
    record 6                   2(I5,I10),2(1X,10A1,I10,I4): function type,
                               function ID, version, load case, response
                               entity, node, direction, reference entity,
                               node, direction
    record 7                   3I10,3E13.5: ordinate data type (2 real single,
                               4 real double, 5/6 complex), number of values,
                               abscissa spacing (1 even), abscissa minimum,
                               increment, Z value
    records 8-11               I10,3I5,2(1X,20A1): specific data type, length,
                               force and temperature unit exponents, axis
                               label, units label (abscissa, ordinate,
                               ordinate denominator, Z axis)
    record 12                  the values (even spacing, real): 6E13.5 a
                               line in single precision, 4E20.12 in double;
                               58b: the bytes, straight after record 11
      -1

read_uff58(path) returns a list of dicts, one a dataset. It raises
ValueError for anything that does not follow the layout.
"""

import numpy as np


def _fields(line, widths):
    out, at = [], 0
    for w in widths:
        out.append(line[at:at + w])
        at += w
    return out


def _int(text, what):
    try:
        return int(text)
    except ValueError:
        raise ValueError("%s: %r is not an integer" % (what, text))


def _axis(line, which):
    # I10,3I5,2(1X,20A1)
    f = _fields(line.rstrip("\n").ljust(66), [10, 5, 5, 5, 1, 20, 1, 20])
    return {
        "data_type": _int(f[0], which + " data type"),
        "length_exp": _int(f[1], which + " length exponent"),
        "force_exp": _int(f[2], which + " force exponent"),
        "temp_exp": _int(f[3], which + " temperature exponent"),
        "label": f[5].strip(),
        "units": f[7].strip(),
    }


def read_uff58(path):
    with open(path, "rb") as fh:
        raw = fh.read()
    sets, at = [], 0

    def next_line():
        nonlocal at
        end = raw.find(b"\n", at)
        if end < 0:
            raise ValueError("the file ends inside a dataset at byte %d" % at)
        line = raw[at:end].decode("ascii")
        at = end + 1
        return line

    while at < len(raw):
        if next_line().strip() != "-1":
            raise ValueError("a dataset does not start with -1")
        ident = next_line()
        if _int(ident[:6], "dataset number") != 58:
            raise ValueError("dataset %r is not 58" % ident[:6])
        d = {"binary": len(ident) > 6 and ident[6] in "bB"}
        if d["binary"]:
            f = _fields(ident.ljust(80), [6, 1, 6, 6, 12, 12, 6, 6, 12, 12])
            d["byte_order"] = _int(f[2], "byte order")
            d["float_format"] = _int(f[3], "floating point format")
            d["ascii_lines"] = _int(f[4], "ASCII lines")
            d["n_bytes"] = _int(f[5], "bytes of data")
            if d["float_format"] != 2 or d["byte_order"] not in (1, 2) or d["ascii_lines"] != 11:
                raise ValueError("58b header %r: not IEEE 754 with 11 ASCII lines" % ident)
        d["id"] = [next_line().rstrip() for _ in range(5)]
        f = _fields(next_line().ljust(80), [5, 10, 5, 10, 1, 10, 10, 4, 1, 10, 10, 4])
        d["function_type"] = _int(f[0], "function type")
        d["function_id"] = _int(f[1], "function ID")
        d["response_entity"] = f[5].strip()
        d["response_node"] = _int(f[6], "response node")
        d["response_direction"] = _int(f[7], "response direction")
        d["reference_node"] = _int(f[10], "reference node")
        d["reference_direction"] = _int(f[11], "reference direction")
        f = _fields(next_line().ljust(69), [10, 10, 10, 13, 13, 13])
        d["ordinate_type"] = _int(f[0], "ordinate data type")
        n = d["n"] = _int(f[1], "number of values")
        d["even"] = _int(f[2], "abscissa spacing") == 1
        d["x_min"], d["dx"], d["z"] = float(f[3]), float(f[4]), float(f[5])
        d["abscissa"] = _axis(next_line(), "abscissa")
        d["ordinate"] = _axis(next_line(), "ordinate")
        d["denominator"] = _axis(next_line(), "denominator")
        d["z_axis"] = _axis(next_line(), "Z axis")
        if not d["even"] or d["ordinate_type"] not in (2, 4):
            raise ValueError("only real values at even spacing are read here")
        double = d["ordinate_type"] == 4
        if d["binary"]:
            size = 8 if double else 4
            if d["n_bytes"] != n * size or at + d["n_bytes"] > len(raw):
                raise ValueError("58b: %d bytes of data for %d values" % (d["n_bytes"], n))
            kind = ("<" if d["byte_order"] == 1 else ">") + ("f8" if double else "f4")
            d["values"] = np.frombuffer(raw, dtype=kind, count=n, offset=at).astype(np.float64)
            at += d["n_bytes"]
        else:
            width, per_line = (20, 4) if double else (13, 6)
            values = []
            while len(values) < n:
                line = next_line()
                take = min(per_line, n - len(values))
                if len(line) != take * width:
                    raise ValueError("a line of values is %d characters, not %d" % (len(line), take * width))
                values.extend(float(v) for v in _fields(line, [width] * take))
            d["values"] = np.array(values)
        if next_line().strip() != "-1":
            raise ValueError("a dataset does not end with -1 after its values")
        sets.append(d)
    return sets
