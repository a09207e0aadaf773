#!/usr/bin/env python3
"""Merges the results files of the chunks of a Quillmark run (quillmark --chunk I/N) into one.

    merge_chunks.py --info CN.info --out results.out --chunks C1 .. CN --logs L1 .. LN
                    [--tables T1 .. TN --table-out results.out.tsv]
                    [--run-logs R1 .. RN --log-out results.out.log]

C1 .. CN are the chunks' results files in chunk order and L1 .. LN their standard output.
Every chunk is checked before anything is written: its results file must exist, end with a
whole line, hold the two header lines and one line for each probe of its range of the
called-CN information file (chunk I of N over P probes holds probes floor((I-1)P/N) to
floor(IP/N) - 1, as quillmark splits them), named as there; its standard output must end
with "Quillmark complete". The merged file holds the header lines once and the chunks' probe
lines in order: the results file of the whole run. With --tables, the chunks' extended
tables (RESULT_FILE.tsv of each chunk) are checked the same way (one header line, shared by
all chunks, and one row per probe, named as in the information file) and merged into
--table-out. With --run-logs (each chunk's RESULT_FILE.log) and --log-out, the chunks' logs
are joined into one log, which ends with the summary of the whole run (the summary a single
run prints, computed from the merged table); the summary is also printed on standard
output. A refused chunk is named on standard error with the reason, nothing is written,
and the exit status is 1.
"""

import argparse
import math
import os
import re
import sys

HEADER = [
    "Chr   Position     CN/SNP-id      pfb   Test-Stat   p-Value \n",
    "---  ---------  ---------------  -----  ---------  ---------\n",
]
COMPLETE = "\nQuillmark complete: "


class Refused(Exception):
    pass


def probe_names(info_path):
    with open(info_path) as info:
        return [line.split()[0] for line in info if line.split()]


def chunk_lines(index, count, results_path, log_path, names):
    """The probe lines of chunk `index` (from 1) of `count`, after checking it."""
    where = f"chunk {index} of {count}"
    if not os.path.isfile(results_path):
        raise Refused(f"{where}: results file '{results_path}' is missing")
    try:
        with open(log_path) as log:
            output = log.read()
    except OSError:
        raise Refused(f"{where}: its standard output '{log_path}' is missing")
    if COMPLETE not in output:
        raise Refused(f"{where}: '{log_path}' has no line 'Quillmark complete'; "
                      "the run stopped with an error or was interrupted")
    with open(results_path) as results:
        text = results.read()
    if text and not text.endswith("\n"):
        raise Refused(f"{where}: '{results_path}' ends inside a line")
    lines = text.splitlines(keepends=True)
    if lines[:2] != HEADER:
        raise Refused(f"{where}: '{results_path}' does not start with the two header lines")
    first = (index - 1) * len(names) // count
    last = index * len(names) // count
    probes = lines[2:]
    if len(probes) != last - first:
        raise Refused(f"{where}: '{results_path}' has {len(probes)} probe lines; its range of "
                      f"the information file has {last - first} probes")
    for offset, line in enumerate(probes):
        tokens = line.split()
        if len(tokens) < 3 or tokens[2] != names[first + offset]:
            raise Refused(f"{where}: '{results_path}', line {offset + 3} is not the line of "
                          f"probe '{names[first + offset]}'")
    return probes


def table_rows(index, count, table_path, names):
    """The rows of chunk `index`'s extended table after its header, after checking them."""
    where = f"chunk {index} of {count}"
    if not os.path.isfile(table_path):
        raise Refused(f"{where}: extended table '{table_path}' is missing")
    with open(table_path) as table:
        text = table.read()
    if not text.endswith("\n"):
        raise Refused(f"{where}: '{table_path}' ends inside a line")
    lines = text.splitlines(keepends=True)
    first = (index - 1) * len(names) // count
    last = index * len(names) // count
    rows = lines[1:]
    if len(rows) != last - first:
        raise Refused(f"{where}: '{table_path}' has {len(rows)} rows; its range of the "
                      f"information file has {last - first} probes")
    for offset, row in enumerate(rows):
        fields = row.split("\t")
        if len(fields) < 3 or fields[2] != names[first + offset]:
            raise Refused(f"{where}: '{table_path}', line {offset + 2} is not the row of "
                          f"probe '{names[first + offset]}'")
    return lines[0], rows


# The outcome codes in the order of a probe's road, which breaks ties in the summary.
OUTCOME_ORDER = [
    "OK", "NO_SUBJECTS", "START_CLUSTER", "START_ZERO_COPY_HIGH", "START_INVALID_INPUT",
    "START_ONE_COPY_HIGH", "START_BAF_SPREAD", "START_FEW_ONE_COPY", "START_CLASS_GREW",
    "START_NO_ONE_COPY", "START_MANY_HIGH_CALLS", "TOO_MANY_PARAMETERS", "NO_REFERENCE_CLASS",
    "FIT_SINGULAR", "FIT_NONFINITE", "FIT_CLUSTER_ORDER", "FIT_ITERATION_CAP",
    "FIT_IMPROPER_VARIANCE", "FIT_NOT_MAXIMUM", "FIT_SIEVE_REFERENCE", "ACCEPT_CLUSTER",
    "ACCEPT_MEAN_MOVED", "ACCEPT_AB_BAF", "ACCEPT_CASE_SHIFT", "TEST_COVARIANCE",
]
# PATH values of analysed probes that the count line names, in its order, with their words.
PATH_WORDS = [("continued", "continued"), ("safeguarded", "safeguarded"),
              ("newton-retry", "retried by Newton"), ("robust-start", "from the robust start"),
              ("newton", "finished by Newton"), ("multistart", "from another start")]
GENOME_WIDE = -math.log10(5e-8)


def chi_square_cdf(x, df):
    """P(X <= x) for X chi-square on `df` degrees of freedom: the regularised lower incomplete
    gamma function P(df / 2, x / 2), by its series."""
    if x <= 0.0:
        return 0.0
    a, z = df / 2.0, x / 2.0
    term = total = 1.0 / a
    n = 1
    while term > total * 1e-17:
        term *= z / (a + n)
        total += term
        n += 1
    return math.exp(a * math.log(z) - z - math.lgamma(a)) * total


def chi_square_median(df):
    """The median of the chi-square distribution on `df` degrees of freedom."""
    low, high = 0.0, df + 10.0
    for _ in range(200):
        mid = 0.5 * (low + high)
        low, high = (mid, high) if chi_square_cdf(mid, df) < 0.5 else (low, mid)
    return 0.5 * (low + high)


def precise_statistic(chisq, log10p, df):
    """The statistic to more than CHISQ's four decimals, from LOG10P's ten digits: the x
    within half a unit of CHISQ's last decimal whose upper tail is 10^-LOG10P. The summary's
    median then matches a single run's. Where the tail is too small for the series, CHISQ."""
    tail = 10.0 ** -log10p if math.isfinite(log10p) else 0.0
    if not 1e-8 < tail < 1.0:
        return chisq
    low, high = max(chisq - 5e-5, 0.0), chisq + 5e-5
    for _ in range(60):
        mid = 0.5 * (low + high)
        low, high = (mid, high) if 1.0 - chi_square_cdf(mid, df) > tail else (low, mid)
    return 0.5 * (low + high)


def thousands(value):
    return f"{value:,}"


def summary_lines(header, rows, chunk_times):
    """The summary of a run over the rows of its extended table, in the program's words."""
    columns = header.rstrip("\n").split("\t")
    at = {name: columns.index(name)
          for name in ("OUTCOME", "PATH", "CHISQ", "DF", "LOG10P", "CASE_SHIFT_P")
          if name in columns}
    counts, paths, statistics, dfs = {}, {}, [], set()
    below_5e8 = below_1e5 = 0
    shifts = shifts_below_1e2 = 0
    for row in rows:
        fields = row.rstrip("\n").split("\t")
        outcome = fields[at["OUTCOME"]]
        counts[outcome] = counts.get(outcome, 0) + 1
        if outcome != "OK":
            continue
        path = fields[at["PATH"]]
        paths[path] = paths.get(path, 0) + 1
        df = int(fields[at["DF"]])
        log10p = float(fields[at["LOG10P"]])
        statistics.append(precise_statistic(float(fields[at["CHISQ"]]), log10p, df))
        dfs.add(df)
        below_5e8 += log10p > GENOME_WIDE
        below_1e5 += log10p > 5.0
        if "CASE_SHIFT_P" in at:
            try:
                shift_p = float(fields[at["CASE_SHIFT_P"]])
            except (IndexError, ValueError):
                continue
            if shift_p == shift_p:  # NA and nan carry no shift
                shifts += 1
                shifts_below_1e2 += shift_p < 0.01
    failed = [code for code in OUTCOME_ORDER if code != "OK" and counts.get(code)]
    failed += sorted(code for code in counts if code not in OUTCOME_ORDER)
    failed.sort(key=lambda code: -counts[code])  # stable: ties keep the road's order
    text = (f"{thousands(counts.get('OK', 0))} probes analysed, "
            f"{thousands(sum(counts[c] for c in failed))} NA")
    text += "".join((": " if k == 0 else ", ") + f"{thousands(counts[c])} {c}"
                    for k, c in enumerate(failed))
    named = [(paths[p], word) for p, word in PATH_WORDS if paths.get(p)]
    named += [(n, p) for p, n in sorted(paths.items())
              if p not in ("stated",) and p not in dict(PATH_WORDS)]
    text += "".join(("; " if k == 0 else ", ") + f"{thousands(n)} {word}"
                    for k, (n, word) in enumerate(named))
    lines = [text]
    if not statistics:
        lines.append("Genomic control: lambda_GC = NA (no probe analysed)")
    elif len(dfs) != 1:
        lines.append("Genomic control: lambda_GC = NA (the probes were tested on different "
                     "degrees of freedom)")
    else:
        values = sorted(statistics)
        n = len(values)
        median = values[n // 2] if n % 2 else 0.5 * (values[n // 2 - 1] + values[n // 2])
        df = dfs.pop()
        lines.append(f"Genomic control: lambda_GC = {median / chi_square_median(df):.4f} "
                     f"(median chi-square {median:.4f} on {df} df)")
    lines.append(f"Probes with p < 5e-8: {thousands(below_5e8)}; with p < 1e-5: "
                 f"{thousands(below_1e5)}")
    if shifts:
        lines.append(f"Cases' and controls' two-copy clusters differ at p < 0.01 at "
                     f"{thousands(shifts_below_1e2)} of {thousands(shifts)} analysed probes "
                     f"({100.0 * shifts_below_1e2 / shifts:.1f} %; about 1 % where both are "
                     f"measured alike)")
    if chunk_times:
        walls = [wall for wall, _ in chunk_times]
        cpu = sum(cpu for _, cpu in chunk_times)
        lines.append(f"CPU time: {cpu:.1f} s over {len(chunk_times)} chunks; wall time of the "
                     f"longest chunk: {max(walls):.1f} s")
    return [line + "\n" for line in lines]


TIMES = re.compile(r"^Wall time: ([0-9.]+) s; CPU time: ([0-9.]+) s$", re.M)


def merged_log(run_logs):
    """The chunks' logs one after the other, then the summary of the whole run."""
    lines, times = [], []
    for index, path in enumerate(run_logs, start=1):
        try:
            with open(path) as log:
                text = log.read()
        except OSError:
            raise Refused(f"chunk {index} of {len(run_logs)}: its log '{path}' is missing")
        found = TIMES.findall(text)
        if found:
            times.append((float(found[-1][0]), float(found[-1][1])))
        lines.append(f"==> chunk {index} of {len(run_logs)}: {path} <==\n")
        lines.append(text if text.endswith("\n") else text + "\n")
        lines.append("\n")
    return lines, times


def write_atomically(path, lines):
    # Written beside the target and renamed, so the file is never seen half-written.
    partial = path + ".partial"
    with open(partial, "w") as out:
        out.writelines(lines)
    os.replace(partial, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--info", required=True, help="the called-CN information file")
    parser.add_argument("--out", required=True, help="the merged results file")
    parser.add_argument("--chunks", nargs="+", required=True, help="chunk results files")
    parser.add_argument("--logs", nargs="+", required=True, help="chunk standard outputs")
    parser.add_argument("--tables", nargs="+", default=[], help="chunk extended tables")
    parser.add_argument("--table-out", help="the merged extended table")
    parser.add_argument("--run-logs", nargs="+", default=[], help="chunk logs (RESULT_FILE.log)")
    parser.add_argument("--log-out", help="the merged log, ending with the run's summary")
    args = parser.parse_args()
    if len(args.chunks) != len(args.logs):
        parser.error("--chunks and --logs need one file per chunk each")
    if args.tables and (len(args.tables) != len(args.chunks) or not args.table_out):
        parser.error("--tables needs one file per chunk and --table-out")
    if args.run_logs and (len(args.run_logs) != len(args.chunks) or not args.log_out
                          or not args.tables):
        parser.error("--run-logs needs one file per chunk, --log-out and --tables")

    try:
        names = probe_names(args.info)
        merged = list(HEADER)
        for index, (results_path, log_path) in enumerate(zip(args.chunks, args.logs), start=1):
            merged += chunk_lines(index, len(args.chunks), results_path, log_path, names)
        table = []
        for index, table_path in enumerate(args.tables, start=1):
            header, rows = table_rows(index, len(args.tables), table_path, names)
            if table and header != table[0]:
                raise Refused(f"chunk {index} of {len(args.tables)}: '{table_path}' has another "
                              "header than chunk 1's")
            table = table or [header]
            table += rows
        log, summary = [], []
        if args.run_logs:
            log, times = merged_log(args.run_logs)
            summary = summary_lines(table[0], table[1:], times)
            log += [f"Summary of the whole run ({len(args.chunks)} chunks, "
                    f"{thousands(len(table) - 1)} probes):\n"] + summary
    except Refused as refused:
        print(f"Error: {refused}.", file=sys.stderr)
        return 1
    except OSError as error:
        print(f"Error: {error}.", file=sys.stderr)
        return 1

    if args.tables:
        write_atomically(args.table_out, table)
    if args.run_logs:
        write_atomically(args.log_out, log)
        sys.stdout.writelines(summary)
    write_atomically(args.out, merged)
    return 0


if __name__ == "__main__":
    sys.exit(main())
