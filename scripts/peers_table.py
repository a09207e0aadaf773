#!/usr/bin/env python3
"""Tables of the peer benchmark (scripts/measure-peers.sh).

Reads a manifest (one simulated and analysed set per line: directory, probe type, one-copy
separation, calls), each directory holding truth.txt, Quillmark's tables
quillmark-dme1.out.tsv and quillmark-dme0.out.tsv (and, where the set was analysed with
--calls-as-measurement, quillmark-calls-dme1.out.tsv and quillmark-calls-dme0.out.tsv), PLINK 2's plink2.*.glm.logistic* and the
CPU times time-*.txt, and prints Markdown tables: calibration of the null probes and power on
the associated ones per cell and method (Quillmark with DIFFERENTIAL_MEASUREMENT_ERRORS 1 and
0, with and without --calls-as-measurement, the calls-only columns of Quillmark's table, PLINK 2 --glm on the calls), and the
agreement of the calls-only columns with PLINK 2 where PLINK fitted without Firth's
correction.

Standard library only, so it runs with any python3.
"""

import glob
import math
import os
import statistics
import sys

CHI2_MEDIAN_1DF = 0.4549364231195724
# One standard deviation of lambda from n null probes is LAMBDA_SD_FACTOR / sqrt(n).
LAMBDA_SD_FACTOR = 1.0 / (2.0 * 0.4711363 * CHI2_MEDIAN_1DF)


def read_truth(path):
    probes = {}
    header = None
    with open(path) as f:
        for line in f:
            if line.startswith("#"):
                continue
            fields = line.split()
            if header is None:
                header = fields
                continue
            row = dict(zip(header, fields))
            probes[row["name"]] = row["effect"] == "associated"
    return probes


def read_table(path, key="ID"):
    rows = {}
    with open(path) as f:
        header = f.readline().rstrip("\n").lstrip("#").split("\t")
        for line in f:
            row = dict(zip(header, line.rstrip("\n").split("\t")))
            rows[row[key]] = row
    return rows


def number(text):
    try:
        value = float(text)
    except ValueError:
        return None
    return value if math.isfinite(value) else None


def cpu_seconds(path):
    with open(path) as f:
        user, system = f.read().split()[:2]
    return float(user) + float(system)


def method_results(directory):
    """Per method: {probe: (chi-square, p) or None for NA}, and CPU seconds."""
    methods = {}
    for dme in ("1", "0"):
        table = read_table(f"{directory}/quillmark-dme{dme}.out.tsv")
        methods[f"Quillmark, DME {dme}"] = (
            {name: ((float(r["CHISQ"]), float(r["P"])) if r["OUTCOME"] == "OK" else None)
             for name, r in table.items()},
            cpu_seconds(f"{directory}/time-dme{dme}.txt"))
        if dme == "1":
            calls = {}
            for name, r in table.items():
                beta, se, p = number(r["CALLS_BETA"]), number(r["CALLS_SE"]), number(r["CALLS_P"])
                calls[name] = None if None in (beta, se, p) else ((beta / se) ** 2, p)
            methods["calls-only columns"] = (calls, None)
    for dme in ("1", "0"):
        path = f"{directory}/quillmark-calls-dme{dme}.out.tsv"
        if not os.path.exists(path):
            continue
        table = read_table(path)
        methods[f"calls as measurement, DME {dme}"] = (
            {name: ((float(r["CHISQ"]), float(r["P"])) if r["OUTCOME"] == "OK" else None)
             for name, r in table.items()},
            cpu_seconds(f"{directory}/time-calls-dme{dme}.txt"))
    plink_path = glob.glob(f"{directory}/plink2.*.glm.logistic*")[0]
    plink = read_table(plink_path)
    methods["PLINK 2 --glm"] = (
        {name: ((number(r["Z_STAT"]) ** 2, number(r["P"])) if number(r["P"]) is not None else None)
         for name, r in plink.items()},
        cpu_seconds(f"{directory}/time-plink2.txt"))
    return methods, plink


def share(ps, level):
    n = len(ps)
    observed = sum(1 for p in ps if p < level) / n
    sd = math.sqrt(level * (1.0 - level) / n)
    flag = "" if abs(observed - level) <= 2 * sd else " ✗"
    return f"{100 * observed:.1f} ± {200 * sd:.1f}{flag}"


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: peers_table.py MANIFEST")
    null_rows, power_rows, agreement_rows = [], [], []
    with open(sys.argv[1]) as f:
        cells = [line.split() for line in f if line.strip()]
    for directory, probe_type, separation, calls in cells:
        truth = read_truth(f"{directory}/truth.txt")
        methods, plink = method_results(directory)
        cell = [probe_type, separation, calls]
        plink_mean = methods["PLINK 2 --glm"][0]
        plink_mean = sum(r[0] for name, r in plink_mean.items()
                         if truth.get(name) and r is not None) / sum(truth.values())
        for method in ("PLINK 2 --glm", "calls-only columns", "Quillmark, DME 1", "Quillmark, DME 0",
                       "calls as measurement, DME 1", "calls as measurement, DME 0"):
            if method not in methods:
                continue
            results, seconds = methods[method]
            null = [results[name] for name, associated in truth.items() if not associated]
            alt = [results[name] for name, associated in truth.items() if associated]
            na = sum(1 for r in null + alt if r is None)
            null_ok = [r for r in null if r is not None]
            alt_ok = [r for r in alt if r is not None]
            chi2 = [c for c, _ in null_ok]
            lam = statistics.median(chi2) / CHI2_MEDIAN_1DF
            null_rows.append(cell + [method, str(len(null_ok)),
                                     f"{lam:.3f} ± {2 * LAMBDA_SD_FACTOR / math.sqrt(len(chi2)):.3f}",
                                     share([p for _, p in null_ok], 0.05),
                                     share([p for _, p in null_ok], 0.01)])
            # Power counts an NA probe as not found.
            powers = [f"{100 * sum(1 for _, p in alt_ok if p < level) / len(alt):.1f}"
                      for level in (0.05, 1e-3, 1e-5)]
            mean = sum(c for c, _ in alt_ok) / len(alt)
            ms = f"{1000 * seconds / len(truth):.2f}" if seconds is not None else "-"
            power_rows.append(cell + [method, f"{100 * na / len(truth):.1f}"] + powers +
                              [f"{mean:.2f}", f"{mean / plink_mean:.2f}×", ms])
        # The calls-only columns against PLINK 2 where it fitted the plain logistic regression.
        calls_only = methods["calls-only columns"][0]
        worst_z = worst_log10p = 0.0
        compared = 0
        for name, r in plink.items():
            z, p = number(r["Z_STAT"]), number(r["P"])
            mine = calls_only.get(name)
            if r.get("FIRTH?", "N") != "N" or z is None or mine is None:
                continue
            compared += 1
            worst_z = max(worst_z, abs(abs(z) - math.sqrt(mine[0])))
            worst_log10p = max(worst_log10p, abs(math.log10(p) - math.log10(mine[1])))
        agreement_rows.append(cell + [str(len(plink)), str(compared), f"{worst_z:.2g}",
                                      f"{worst_log10p:.2g}"])

    def markdown(header, rows):
        lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
        lines += ["| " + " | ".join(row) + " |" for row in rows]
        return "\n".join(lines)

    print("Null probes (✗: outside two binomial standard deviations):\n")
    print(markdown(["probe", "one copy", "calls", "method", "reported", "λ (± 2 sd)",
                    "p<0.05 % (± 2 sd)", "p<0.01 % (± 2 sd)"], null_rows))
    print("\nAll probes: NA share; associated probes: power (an NA probe counts as not found) "
          "and mean χ² (NA as 0), against PLINK 2's; CPU milliseconds per probe:\n")
    print(markdown(["probe", "one copy", "calls", "method", "NA %", "p<0.05 %", "p<1e-3 %",
                    "p<1e-5 %", "mean χ²", "vs PLINK 2", "CPU ms/probe"], power_rows))
    print("\nThe calls-only columns against PLINK 2 (probes PLINK fitted without Firth's "
          "correction): largest difference of |z| and of log10 p:\n")
    print(markdown(["probe", "one copy", "calls", "probes", "compared", "max Δ|z|",
                    "max Δlog10 p"], agreement_rows))


if __name__ == "__main__":
    main()
