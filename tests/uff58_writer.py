"""The suite's own writer of Universal File Format dataset 58 (function at a
nodal DOF), ASCII and binary (58b), written from the published layout and
sharing nothing with kestrune-verify's reader:

    -1                                  start of a dataset, I6
    58  (or "58b" and the binary fields) identifier, I6 [A1 I6 I6 I12 I12 I6 I6 I12 I12]
    record 1-5   ID lines (80A1): description, run, date and time, ...
    record 6     (2(I5,I10),2(1X,10A1,I10,I4)): function type (1 time
                 response), function ID, version, load case, response entity,
                 node, direction, reference entity, node, direction
    record 7     (3I10,3E13.5): ordinate data type (2 real single, 4 real
                 double), number of values, abscissa spacing (1 even,
                 0 uneven), abscissa minimum, increment, z-axis value
    records 8-11 (I10,3I5,2(1X,20A1)): abscissa, ordinate (numerator),
                 ordinate denominator, z axis: specific data type (17 time,
                 12 acceleration, 11 velocity, 8 displacement, 13 force),
                 length, force and temperature unit exponents, axis label,
                 units label
    record 12    the values: even spacing 6E13.5 (single) or 4E20.12
                 (double) a line; uneven spacing abscissa and ordinate pairs,
                 6E13.5 or 2(E13.5,E20.12) a line
    -1                                  end of the dataset

A binary dataset's identifier line gives the byte order (1 little-endian,
2 big-endian), the float format (2 IEEE 754), the ASCII lines that follow
(11) and the bytes of data; record 12 is then those bytes, in the same order
of values, with no line end before the closing "-1".
"""

import struct

import numpy as np


def _axis(kind, label, units, length=0, force=0, temp=0):
    return "%10i%5i%5i%5i %-20s %-20s" % (kind, length, force, temp, label[:20], units[:20])


def dataset(values, dx=None, x0=0.0, abscissa=None, id1="NONE", function_type=1, ordinate_kind=12,
            label="Acceleration", units="g", double=True, binary=False, big_endian=False,
            byte_count=None, header_lines=None):
    """One dataset 58 as bytes. values: the ordinate; dx and x0 for even
    spacing, or abscissa (an array as long) for uneven. byte_count and
    header_lines override what a binary identifier line states (for
    malformed files)."""
    y = np.asarray(values, dtype=np.float64)
    n = len(y)
    even = abscissa is None
    ytype = 4 if double else 2
    yfmt = "d" if double else "f"
    order = ">" if big_endian else "<"
    if binary:
        if even:
            data = struct.pack(order + "%i%s" % (n, yfmt), *y)
        else:
            pairs = np.empty(2 * n)
            pairs[0::2] = abscissa
            pairs[1::2] = y
            data = struct.pack(order + "%i%s" % (2 * n, yfmt), *pairs)
        ident = "%6i%1s%6i%6i%12i%12i%6i%6i%12i%12i" % (
            58, "b", 2 if big_endian else 1, 2, 11 if header_lines is None else header_lines,
            len(data) if byte_count is None else byte_count, 0, 0, 0, 0)
    else:
        ident = "%6i" % 58
    lines = [
        "%6i" % -1,
        ident,
        id1,
        "kestrune test file",
        "13-DEC-26 12:00:00",
        "NONE",
        "NONE",
        "%5i%10i%5i%10i %-10s%10i%4i %-10s%10i%4i" % (function_type, 1, 0, 0, "NONE", 1, 3, "NONE", 0, 0),
        "%10i%10i%10i%13.5E%13.5E%13.5E" % (ytype, n, 1 if even else 0, x0 if even else 0.0,
                                            dx if even else 0.0, 0.0),
        _axis(17, "Time", "s"),
        _axis(ordinate_kind, label, units, length=1 if ordinate_kind in (8, 11, 12) else 0),
        _axis(0, "NONE", "NONE"),
        _axis(0, "NONE", "NONE"),
    ]
    head = ("\n".join(lines) + "\n").encode("ascii")
    if binary:
        return head + data + ("%6i\n" % -1).encode("ascii")
    out = []
    if even:
        per, fmt = (4, "%20.12E") if double else (6, "%13.5E")
        for k in range(0, n, per):
            out.append("".join(fmt % v for v in y[k:k + per]))
    else:
        per, fmt = (2, "%13.5E%20.12E") if double else (3, "%13.5E%13.5E")
        for k in range(0, n, per):
            out.append("".join(fmt % (a, b) for a, b in zip(abscissa[k:k + per], y[k:k + per])))
    return head + ("\n".join(out) + "\n" + "%6i\n" % -1).encode("ascii")


def write(path, *datasets):
    with open(path, "wb") as f:
        for d in datasets:
            f.write(d)
