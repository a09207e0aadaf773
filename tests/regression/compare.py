#!/usr/bin/env python3
"""Compares a results file or an extended results table with its expected copy.

The layout is compared exactly: the same lines, and on every line the same fields (at
the same columns in a results file, between the same tabs in a table, FILE.tsv), with
the same text wherever a field is not a number. A statistic or an estimate may differ
from its expected value by one unit in its last printed digit: a change in the order of
a floating-point sum moves the value itself by far less than 1e-10 relative, which
rounding to at most ten significant digits can show only as that one unit. Every probe
where a number moved is named. Anything more is a difference.

  compare.py EXPECTED ACTUAL     exit status 0 when the files agree, 1 otherwise
"""
import re
import sys
from decimal import Decimal, InvalidOperation

FIELD = re.compile(r"\S+")
CELL = "\t"


def last_digit_unit(text):
    """One unit in the last printed digit of a number such as 0.0426 or 1.18e-01."""
    mantissa, _, exponent = text.lower().partition("e")
    decimals = len(mantissa.split(".")[1]) if "." in mantissa else 0
    return Decimal(1).scaleb(-decimals + (int(exponent) if exponent else 0))


def as_number(text):
    try:
        value = Decimal(text)
    except InvalidOperation:
        return None
    return value if value.is_finite() else None


def fields_of(line, pattern):
    """The fields of a line with their places: columns, or their order between tabs."""
    if pattern == CELL:
        return [(i, i, text) for i, text in enumerate(line.split(CELL))]
    return [(m.start(), m.end(), m.group()) for m in pattern.finditer(line)]


def compare(expected_lines, actual_lines, pattern=FIELD):
    problems, moved = [], []
    if len(expected_lines) != len(actual_lines):
        problems.append(f"{len(actual_lines)} lines, expected {len(expected_lines)}")
    for number, (want, got) in enumerate(zip(expected_lines, actual_lines), start=1):
        if want == got:
            continue
        want_fields = fields_of(want, pattern)
        got_fields = fields_of(got, pattern)
        if [(s, e) for s, e, _ in want_fields] != [(s, e) for s, e, _ in got_fields]:
            problems.append(f"line {number}: layout differs:\n  - {want}\n  + {got}")
            continue
        for (_, _, a), (_, _, b) in zip(want_fields, got_fields):
            if a == b:
                continue
            x, y = as_number(a), as_number(b)
            if x is None or y is None or last_digit_unit(a) != last_digit_unit(b) or \
                    abs(x - y) > last_digit_unit(a):
                problems.append(f"line {number}: '{b}' where '{a}' was expected:\n  - {want}\n  + {got}")
                break
        else:
            fields = [f for _, _, f in want_fields]
            moved.append(fields[2] if len(fields) > 2 else f"line {number}")
    return problems, moved


def main():
    expected_path, actual_path = sys.argv[1], sys.argv[2]
    with open(expected_path) as f:
        expected = f.read().splitlines()
    with open(actual_path) as f:
        actual = f.read().splitlines()
    problems, moved = compare(expected, actual, CELL if actual_path.endswith(".tsv") else FIELD)
    for probe in moved:
        print(f"{actual_path}: {probe}: a number moved by one unit in its last printed digit")
    for problem in problems:
        print(f"{actual_path}: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
