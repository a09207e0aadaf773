/*
 * Separates the command-line options that steer the program and its outputs from those of the
 * analysis. take_program_options walks the argument list once and sets ProgramOptions for each
 * flag it owns. It answers --help and --version at once. Every other argument is copied, together
 * with the value of --spec_file, --out or --chunk, into a new list that replaces the old one. The
 * error hint set at the start covers every command-line error until it is cleared on return.
 */
#include "driver/settings/program_options.h"

#include "io/tokens.h"
#include "driver/pipeline/probe_pipeline.h"
#include "driver/stop.h"

#include <cstdio>

namespace quillmark {

#ifndef QUILLMARK_VERSION
#error "QUILLMARK_VERSION comes from project(... VERSION ...) in CMakeLists.txt"
#endif

// The macro comes from the build, and the #error above stops compilation without it, so a version
// string always exists.
const char* quillmark_version() { return QUILLMARK_VERSION; }

std::string usage_text() {
  return "Usage: quillmark [--spec_file PATH] [--out PATH] [--chunk I/N] [--resume]\n"
         "                 [--threads N] [--newton-finish] [--calls-as-measurement]\n"
         "                 [--clusters] [--extra-columns] [--no-tsv] [--quiet]\n"
         "       quillmark --help | --version\n"
         "\n"
         "Tests copy-number variation for association with disease in a case-control study,\n"
         "probe by probe, with a latent-class likelihood of the raw intensities.\n"
         "\n"
         "Options:\n"
         "  --spec_file PATH  the specification file (default ./specification.txt); the last\n"
         "                    one given wins\n"
         "  --out PATH        write the results to PATH instead of RESULT_FILE\n"
         "  --chunk I/N       analyse only the I-th of N contiguous ranges of probes\n"
         "  --resume          continue an interrupted run after the probes it wrote\n"
         "  --threads N       analyse probes on N threads (default: every core the\n"
         "                    machine gives the process); results do not depend on N\n"
         "  --newton-finish   stop each fit's EM early and finish it by Newton steps on the\n"
         "                    observed log-likelihood, to the maximum itself where a\n"
         "                    default run stops near it; it analyses the same subjects and\n"
         "                    reaches the same maximum as a default run, so statistics\n"
         "                    differ in their last digits; somewhat faster (PATH \"newton\")\n"
         "  --calls-as-measurement  take each subject's called copy number as a third\n"
         "                    measurement of its class beside the intensities, with a\n"
         "                    table of calling errors estimated per probe (and per\n"
         "                    measurement group); see docs/method.md\n"
         "  --clusters        write the fitted clusters of every analysed probe to\n"
         "                    RESULT_FILE.clusters.tsv, for quillmark-plot's cluster plots\n"
         "  --extra-columns   ignore values after the subjects' on the data files' lines\n"
         "                    (without it, a line with more values than the phenotype file\n"
         "                    has subjects stops the run)\n"
         "  --no-tsv          do not write the extended results table RESULT_FILE.tsv\n"
         "  --quiet           no progress on standard error\n"
         "  --help            print this help and exit\n"
         "  --version         print the version and exit\n"
         "\n"
         "Outputs: RESULT_FILE (the results file), RESULT_FILE.tsv (effect sizes, counts and\n"
         "the outcome of every probe), RESULT_FILE.log (what the run printed, with its\n"
         "summary). Plots: quillmark-plot RESULT_FILE.tsv. See README.md and docs/.\n"
         "\n"
         "Errors are written to standard output and, as one line 'quillmark: error: ...',\n"
         "to standard error; the exit status is then 1.\n";
}

namespace {

// The options after which a value is expected; "--spec_file --quiet" has lost its path
// rather than naming a file "--quiet".
bool is_option_name(const std::string& argument) {
  // Value-taking and plain options count alike, since any of them right after --spec_file, --out
  // or --chunk means that option's value is missing. --spec_file itself is not listed.
  for (const char* name : {"--out", "--chunk", "--resume", "--threads", "--newton-finish",
                           "--calls-as-measurement", "--clusters", "--extra-columns", "--no-tsv", "--quiet", "--help",
                           "--version"}) {
    if (argument == name) return true;
  }
  return false;
}

}  // namespace

ProgramAction take_program_options(std::vector<std::string>& arguments, ProgramOptions& options) {
  std::vector<std::string> kept;
  // This is set before the scan, so a run without --threads uses the count available_threads
  // reports; a later --threads overwrites it.
  options.threads = available_threads();
  // Every error of the command line points to the usage.
  note_error_hint("See 'quillmark --help'.");
  for (std::size_t a = 0; a < arguments.size(); ++a) {
    const std::string& argument = arguments[a];
    // --help and --version return as soon as they are reached, so arguments after them are never
    // read. An error in an argument before them has already stopped the run. The error context is
    // cleared first, which drops the command-line hint set above.
    if (argument == "--help") {
      clear_error_context();
      std::printf("%s", usage_text().c_str());
      return ProgramAction::kExitSuccess;
    }
    if (argument == "--version") {
      clear_error_context();
      std::printf("quillmark %s\n", quillmark_version());
      return ProgramAction::kExitSuccess;
    }
    // A flag may be repeated; each repeat sets the same value and is removed from the list.
    if (argument == "--no-tsv") {
      options.write_table = false;
    } else if (argument == "--quiet") {
      options.quiet = true;
    } else if (argument == "--newton-finish") {
      options.newton_finish = true;
    } else if (argument == "--calls-as-measurement") {
      options.calls_as_measurement = true;
    } else if (argument == "--clusters") {
      options.write_clusters = true;
    } else if (argument == "--extra-columns") {
      options.extra_columns = true;
    } else if (argument == "--threads") {
      // The next argument is taken as the value whatever it holds, and a missing one gives the
      // empty string. Example: "--threads 0" stops the run, while "--threads 64" on a machine
      // giving 8 cores runs on 8 threads after a warning on standard error.
      const std::string value = a + 1 < arguments.size() ? arguments[++a] : "";
      int threads = 0;
      if (!parse_int(value, threads) || threads < 1) {
        std::printf("\nError: Option '--threads' needs a number of threads of at least 1, not '%s'.\n",
                    value.c_str());
        kill_Quillmark();
      }
      // Threads beyond the cores only add probes in flight, each with its own storage.
      const int cores = available_threads();
      if (threads > cores) {
        std::fprintf(stderr,
                     "Warning: --threads %d is more than the %d cores this run may use; %d "
                     "threads are used\n",
                     threads, cores, cores);
        threads = cores;
      }
      options.threads = threads;
    } else {
      // Everything else stays in its order for the reader of the analysis options: --spec_file,
      // --out, --chunk, --resume and any unknown word. That reader sees none of the flags handled
      // above.
      kept.push_back(argument);
      const bool takes_value =
          argument == "--spec_file" || argument == "--out" || argument == "--chunk";
      // A value-taking option given as the last argument is kept without a value. Example: "--out
      // --quiet" stops here, while "--out r.txt --quiet" keeps "--out r.txt" and sets quiet.
      if (takes_value && a + 1 < arguments.size()) {
        if (is_option_name(arguments[a + 1])) {
          std::printf("\nError: Option '%s' has no value: '%s' is an option.\n", argument.c_str(),
                      arguments[a + 1].c_str());
          kill_Quillmark();
        }
        kept.push_back(arguments[++a]);
      }
    }
  }
  // This is reached only when no error stopped the run; the hint is dropped so that later errors
  // do not point to the usage.
  clear_error_context();
  arguments = std::move(kept);
  return ProgramAction::kRun;
}

}  // namespace quillmark
