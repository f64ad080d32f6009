#!/usr/bin/python3
"""Validates kestrune-verify's JSON reports against docs/verify-report.schema.json.

Usage: check_report_schema.py SCHEMA REPORT...
Exit status: 0 when every report is valid, 1 when one is not (each error on
standard error with its place), 2 for a file that is not JSON, 77 when
python3-jsonschema is not installed (the caller reports the test skipped).
"""
import json
import sys

try:
    import jsonschema
except ImportError:
    print("python3-jsonschema is not installed (Debian: python3-jsonschema)", file=sys.stderr)
    sys.exit(77)


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    validator_class = jsonschema.validators.validator_for(schema)
    validator_class.check_schema(schema)
    validator = validator_class(schema)
    status = 0
    for name in sys.argv[2:]:
        try:
            with open(name, encoding="utf-8") as f:
                # Python's reader takes NaN and Infinity, which JSON has not.
                report = json.load(f, parse_constant=lambda c: (_ for _ in ()).throw(ValueError(c + " is not JSON")))
        except (OSError, ValueError) as e:
            print(f"{name}: not a JSON report: {e}", file=sys.stderr)
            status = max(status, 2)
            continue
        errors = sorted(validator.iter_errors(report), key=lambda e: list(e.absolute_path))
        for e in errors[:20]:
            place = "/".join(str(p) for p in e.absolute_path) or "(top)"
            print(f"{name}: {place}: {e.message[:300]}", file=sys.stderr)
        if errors:
            status = max(status, 1)
    return status


if __name__ == "__main__":
    sys.exit(main())
