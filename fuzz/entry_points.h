#pragma once
// The inputs that the fuzz targets feed to Quillmark, one entry point per target. The
// libFuzzer targets and the regression test (which replays fuzz/regressions/<target>/*)
// call the same functions, so a crash found by a fuzzer stays reproducible in the test
// suite.
//
// Each entry point works in a scratch directory of its own (made current for the call,
// removed afterwards), runs the code under test, catches InputError (the expected way
// out for malformed input) and checks what must hold after an accepted input. It returns
// an empty text when everything holds, else a description of the broken property.
// Anything else (a crash, a sanitizer report, an uncaught exception, a leak) is a finding
// of the fuzzer itself.

#include <cstddef>
#include <cstdint>
#include <string>

namespace quillmark {

// The specification file: the input is written as the specification file and read by
// read_spec_file, with a phenotype file "p.dat" (header "status age sex batch") and
// files named "r.dat", "r.info", "c.dat" and "c.info" beside it. An accepted file
// is then taken through the model set-up with four subjects.
// Checked: the name and effect tables keep their invariants (K in place, the table
// symmetric with entries 0, 1, 2, K's main effect tested, capacities respected).
std::string fuzz_spec_file(const std::uint8_t* data, std::size_t size);

// The line reader and number parsing: byte 0 chooses the reader's buffer size (1 to 64,
// so lines span many refills), the rest is the file.
// Checked: the lines read are exactly the file split at its line breaks; tokens hold no
// white space; parse_int agrees with strtol and an accepted finite parse_double with
// strtod, and a plain decimal number that strtod reads whole is accepted.
std::string fuzz_line_reader(const std::uint8_t* data, std::size_t size);

// The input files of a whole run: byte 0 chooses the settings (bit 0: probe type CN or
// SNP; bits 1-2: array type I, A, T, I; bit 3: DIFFERENTIAL_MEASUREMENT_ERRORS;
// bits 4-6: disease model: 0 K only, 1 EFFECT = K x, 2 the same with DEPENDENT = x,
// 3 EFFECT = K x K*x with TEST = K K*x, 4 CATEGORICAL = x with EFFECT = K x, 5-7 K only).
// The rest is split at '~' into the phenotype file, the raw-intensity information file,
// the raw-intensity data file, the called-CN information file and the called-CN data
// file, and Quillmark runs on them from the command line to the results file.
// Checked: a run that completes has written the two header lines and one line per probe
// of the called-CN information file, and its extended results table the header and one
// row per probe.
std::string fuzz_file_set(const std::uint8_t* data, std::size_t size);

// The check of an interrupted run's files by --resume: byte 0 bit 0 chooses whether an
// extended table is resumed beside the results file; the rest is split at '~' into the
// results file and the table, of a run over three probes with K tested.
// Checked: a refused file is left as it was; an accepted one is cut back to its header
// and the probes every file holds whole, each line its probe's and passing the file's
// check of form and of its statistic against its p-value.
std::string fuzz_resume(const std::uint8_t* data, std::size_t size);

// The line index of a data file: byte 0 chooses the data file's form (bit 0: plain text or
// bgzip), the line count the run asks for (bit 1: one more than the file holds), the
// longest line it takes (bit 2: one byte shorter than the file's longest) and whether the
// rest is sealed (bit 3: its end line replaced by one with the right checksum, so that
// damage gets past the checksum to the form checks); the rest is the index file beside a
// fixed data file of lines of many lengths, some blank, with a fixed modification time.
// Checked: an index is had only when the count and the limit are the file's; one had
// from an unsealed text is the true index (a damaged, cut or stale one is rebuilt, never
// trusted); every index had stamps the file as it is and seeks to the lines it names.
std::string fuzz_line_index(const std::uint8_t* data, std::size_t size);

// The index file that the line-index target's data file of `form` (0 plain, 1 bgzip) has,
// as its corpus seeds hold it.
std::string fuzz_line_index_seed(int form);

}  // namespace quillmark
