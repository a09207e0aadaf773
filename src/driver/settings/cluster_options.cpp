/*
 * Reads the command-line options for analysing one contiguous share of the probes or continuing an
 * interrupted run, and turns a chunk number into a range of probe indexes. The command-line loop
 * offers each argument to read_cluster_option, which fills ClusterOptions and finishes the echo
 * line. apply_cluster_options then copies --out into the run's options; called after the
 * specification file is read, it overrides RESULT_FILE.
 */
#include "driver/settings/cluster_options.h"

#include <cstdio>
#include <string_view>

#include "io/tokens.h"
#include "driver/stop.h"

namespace quillmark {

namespace {

// Reads "I/N" with 1 <= I <= N; false when the text is anything else.
bool parse_chunk(std::string_view text, int& index, int& count) {
  // Only the first slash splits the text: "1/2/3" leaves "2/3" as the count, which then fails the
  // digit test.
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view index_text = text.substr(0, slash);
  const std::string_view count_text = text.substr(slash + 1);
  // Plain digits only: "+2/4" or "2/ 4" are more likely typing slips than intent.
  for (std::string_view part : {index_text, count_text}) {
    if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos)
      return false;
  }
  // The range test rejects, for example, "0/4" and "5/4".
  return parse_int(index_text, index) && parse_int(count_text, count) && index >= 1 &&
         index <= count;
}

}  // namespace

bool read_cluster_option(const std::vector<std::string>& arguments, std::size_t& a,
                         ClusterOptions& options) {
  const std::string& argument = arguments[a];
  // Checked before a value is read, so an option at the very end stops the run instead of reading
  // past the arguments.
  const bool has_value = a + 1 < arguments.size();
  if (argument == "--out") {
    if (!has_value) {
      std::printf("\nError: Option '--out' needs a path.\n");
      kill_Quillmark();
    }
    options.out = arguments[++a];
    // An empty argument such as --out "" is refused, because an empty path would leave RESULT_FILE
    // in force.
    if (options.out.empty()) {
      std::printf("\nError: Option '--out' needs a path.\n");
      kill_Quillmark();
    }
    std::printf("Results outputed to '%s', in place of RESULT_FILE\n", options.out.c_str());
    return true;
  }
  if (argument == "--chunk") {
    // The same opening serves both errors; a malformed value is echoed after it.
    const char* needs = "\nError: Option '--chunk' needs I/N, chunk I of N chunks with 1 <= I <= N";
    if (!has_value) {
      std::printf("%s.\n", needs);
      kill_Quillmark();
    }
    const std::string& value = arguments[++a];
    if (!parse_chunk(value, options.chunk_index, options.chunk_count)) {
      std::printf("%s, not '%s'.\n", needs, value.c_str());
      kill_Quillmark();
    }
    options.chunked = true;
    std::printf("Probes of chunk %d of %d analysed\n", options.chunk_index, options.chunk_count);
    return true;
  }
  if (argument == "--resume") {
    options.resume = true;
    std::printf("Interrupted run resumed\n");
    return true;
  }
  return false;
}

void apply_cluster_options(const ClusterOptions& options, OPTION& option) {
  // Empty means --out was not given, so the specification file's path stays.
  if (options.out.empty()) return;
  option.result_file = options.out;
  option.given.add(Setting::kResultFile);
}

ProbeRange chunk_range(long num_probes, int chunk_index, int chunk_count) {
  // The products fit a long long: probes and chunk numbers are each below 2^31.
  const auto boundary = [&](long long index) {
    return static_cast<long>(index * num_probes / chunk_count);
  };
  ProbeRange range;
  range.first = boundary(chunk_index - 1);
  range.count = boundary(chunk_index) - range.first;
  return range;
}

}  // namespace quillmark
