#!/usr/bin/env python3
"""Asymptotic efficiency against PLINK 2 from large sets of the peer benchmark.

Reads the manifest of scripts/measure-peers.sh (run with --subjects N and --keep) and prints,
per cell and method, on the associated probes: the subjects n, the probes analysed (and NA),
the mean estimate of the log odds ratio per copy lost (simulated 0.45) and its mean standard
error scaled to 2,000 subjects (times the root of n / 2,000), the non-centrality of
the Wald chi-square scaled to 2,000 subjects, ncp = (mean chi-square - 1) * 2000 / n, and the
ratio (1 + ncp) / (1 + ncp of PLINK 2) on the probes both analysed: the mean chi-square
ratio the method would have at 2,000 subjects if it were efficient there as it is at n. The
ratio's standard deviation is the jackknife's over probes.

Standard library only, so it runs with any python3.
"""

import math
import sys

from peers_table import method_results, number, read_table, read_truth

METHODS = ("PLINK 2 --glm", "Quillmark, DME 1", "Quillmark, DME 0",
           "calls as measurement, DME 1", "calls as measurement, DME 0")


def subjects(truth_path):
    with open(truth_path) as f:
        for line in f:
            for field in line.split():
                if field.startswith("subjects="):
                    return int(field.split("=")[1])
    raise SystemExit(f"{truth_path}: no subjects= in the header")


def estimates(directory, method, plink):
    """Per probe: the log odds ratio per copy lost and its standard error."""
    if method == "PLINK 2 --glm":  # A1 is the deletion
        return {name: (math.log(number(r["OR"])), number(r["LOG(OR)_SE"]))
                for name, r in plink.items() if number(r["OR"]) is not None}
    dme = method[-1]
    prefix = "quillmark-calls-" if method.startswith("calls") else "quillmark-"
    table = read_table(f"{directory}/{prefix}dme{dme}.out.tsv")
    return {name: (-float(r["BETA"]), float(r["SE"]))
            for name, r in table.items() if r["OUTCOME"] == "OK"}


def ratio(mine, theirs, scale):
    return (1 + scale * (sum(mine) / len(mine) - 1)) / (1 + scale * (sum(theirs) / len(theirs) - 1))


def jackknife_sd(mine, theirs, scale):
    n = len(mine)
    if n < 3:
        return float("nan")
    leave_one_out = [ratio(mine[:i] + mine[i + 1:], theirs[:i] + theirs[i + 1:], scale)
                     for i in range(n)]
    mean = sum(leave_one_out) / n
    return math.sqrt((n - 1) / n * sum((r - mean) ** 2 for r in leave_one_out))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: efficiency_table.py MANIFEST")
    rows = []
    with open(sys.argv[1]) as f:
        cells = [line.split() for line in f if line.strip()]
    for directory, probe_type, separation, calls in cells:
        truth = read_truth(f"{directory}/truth.txt")
        n = subjects(f"{directory}/truth.txt")
        scale = 2000 / n
        methods, plink = method_results(directory)
        associated = [name for name, is_associated in truth.items() if is_associated]
        plink_results = methods["PLINK 2 --glm"][0]
        for method in METHODS:
            if method not in methods:
                continue
            results = methods[method][0]
            both = [name for name in associated
                    if results.get(name) is not None and plink_results.get(name) is not None]
            mine = [results[name][0] for name in both]
            theirs = [plink_results[name][0] for name in both]
            fits = estimates(directory, method, plink)
            beta = sum(fits[name][0] for name in both) / len(both)
            se = math.sqrt(1 / scale) * sum(fits[name][1] for name in both) / len(both)
            ncp = scale * (sum(mine) / len(mine) - 1)
            cell_ratio = ratio(mine, theirs, scale)
            rows.append([probe_type, separation, calls, method, f"{n:,}",
                         f"{len(both)} ({len(associated) - len(both)})", f"{beta:.3f}",
                         f"{se:.4f}", f"{ncp:.2f}",
                         f"{cell_ratio:.3f} ± {jackknife_sd(mine, theirs, scale):.3f}"])

    header = ["probe", "one copy", "calls", "method", "n", "probes (NA)", "mean β",
              "SE at 2,000", "ncp at 2,000", "(1 + ncp) vs PLINK 2 (± sd)"]
    print("Associated probes: mean estimated log odds ratio per copy lost (simulated 0.45) "
          "and its mean standard error scaled to 2,000 subjects (SE times the root of n / 2,000), "
          "the non-centrality of the Wald chi-square scaled to 2,000 subjects, and the ratio of "
          "1 + ncp to PLINK 2's on the probes both analysed (jackknife sd over probes):\n")
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for row in rows:
        print("| " + " | ".join(row) + " |")


if __name__ == "__main__":
    main()
