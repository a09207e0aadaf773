// Reading the per-probe data files: one intensity line of n values (4 decimals, as the
// simulator writes them) split into tokens and parsed,
//  - ParseIntensityLine: the line already in memory (tokenizer and number parsing only);
//  - ReadIntensityLine:  the line read from a file through LineReader, then parsed;
//  - ReadProbeData:      the driver's reader for a whole SNP probe (the called-CN line and
//                        the R and B lines) from a simulated input set.
// Files live in a temporary folder made for the run and removed after it.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <vector>

#include <htslib/bgzf.h>

#include "bench_setup.h"
#include "driver/input/program_input.h"
#include "io/tokens.h"
#include "driver/input/readers.h"

namespace quillmark {

namespace {

// The parse benchmark cycles through this many lines, the read benchmark reopens its file after
// this many, and ReadProbeData simulates this many probes.
constexpr int kLinesInFile = 16;

// A folder of its own under the system's temporary folder, removed with the object.
class ScratchFolder {
 public:
  // The process id and the caller's name keep apart the folders of concurrent runs and of
  // different benchmark arguments. create_directories throws if the folder cannot be made.
  explicit ScratchFolder(const std::string& name)
      : path_(std::filesystem::temp_directory_path() /
              ("quillmark_bench_" + std::to_string(::getpid()) + "_" + name)) {
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    // The error_code overload does not throw, so a failed removal leaves the folder behind instead
    // of ending the program from a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // Copying is deleted so that only one object ever removes the folder.
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// R lines of successive simulated probes.
std::vector<std::string> intensity_lines(int n, int count) {
  // The fixed seed gives every caller the same lines for a given n.
  const SimSettings settings = bench_settings("CN", n, 0, 21);
  const SimSubjects subjects = make_subjects(settings);
  std::vector<std::string> lines;
  SimProbe probe;
  for (int p = 0; p < count; ++p) {
    // A single SimProbe is refilled for each probe instead of a new one being built each time.
    fill_probe(probe, settings, subjects, p);
    lines.push_back(intensity_line(probe.r, settings.decimals));
  }
  return lines;
}

// read_numbers reads from pos to the end of the line into values. Any stop other than kNumber ends
// the process, so no timing is ever reported for a line that did not parse.
void parse_line(std::string_view line, std::vector<double>& values) {
  std::size_t pos = 0;
  if (read_numbers(line, pos, values).stop != NumberToken::kNumber) {
    std::fprintf(stderr, "bad intensity line\n");
    std::exit(1);
  }
}

// Times only the tokenizer and number parsing, on lines already in memory.
void BM_ParseIntensityLine(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<std::string> lines = intensity_lines(n, kLinesInFile);
  std::vector<double> values(static_cast<std::size_t>(n));
  // next cycles through the pool, so successive iterations parse different lines. bytes counts the
  // newline the file would hold, which keeps the byte rate comparable with ReadIntensityLine.
  std::size_t next = 0;
  long long bytes = 0;
  for (auto _ : state) {
    const std::string& line = lines[next];
    next = (next + 1) % lines.size();
    parse_line(line, values);
    benchmark::DoNotOptimize(values.data());
    bytes += static_cast<long long>(line.size()) + 1;
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.SetBytesProcessed(bytes);
}

// Times LineReader together with the parse, over a file of kLinesInFile lines.
void BM_ReadIntensityLine(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const ScratchFolder folder("lines" + std::to_string(n));
  const std::string path = (folder.path() / "raw.dat").string();
  {
    std::ofstream out(path);
    for (const std::string& line : intensity_lines(n, kLinesInFile)) out << line << '\n';
  }
  LineReader reader(kProgramInput);
  if (!reader.open(path)) {
    state.SkipWithError("cannot open the intensity file");
    return;
  }
  std::vector<double> values(static_cast<std::size_t>(n));
  std::string_view line;
  long long bytes = 0;
  for (auto _ : state) {
    // At the end of the file the reader is reopened, and the reopen and its first read fall inside
    // the timed loop.
    if (!reader.next_line(line)) {
      reader.open(path);  // back to the first line; part of the cost every kLinesInFile lines
      reader.next_line(line);
    }
    parse_line(line, values);
    benchmark::DoNotOptimize(values.data());
    bytes += static_cast<long long>(line.size()) + 1;
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.SetBytesProcessed(bytes);
}

// Times the driver's whole read of one SNP probe from a written input set.
void BM_ReadProbeData(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const ScratchFolder folder("set" + std::to_string(n));
  SimSettings settings = bench_settings("SNP", n, 0, 31);
  // The set holds kLinesInFile probes, which is how many the loop reads before it starts over.
  settings.num_probes = kLinesInFile;
  write_input_set(settings, folder.path().string());

  OPTION option;
  set_default_options(option);
  option.probe_type = ProbeType::kSnp;
  option.called_cn_info_file = (folder.path() / "CN.info").string();
  option.called_cn_dat_file = (folder.path() / "CN.dat").string();
  option.raw_intensity_dat_file = (folder.path() / "raw.dat").string();
  DATA data;
  data.num_subjects = n;
  data.called_cn.assign(static_cast<std::size_t>(n), 0);
  data.intensity_r.assign(static_cast<std::size_t>(n), 0.0);
  // DATA gets vectors of the subject count, ready for read_probe_data to fill.
  data.intensity_b.assign(static_cast<std::size_t>(n), 0.0);

  ProbeSource source;
  open_probe_source(source, option, n, -1, "");
  ProbeInfo info;
  for (auto _ : state) {
    // When the probe list runs out, a fresh ProbeSource replaces the old one and is reopened. That
    // cost is timed once every kLinesInFile probes.
    if (!next_probe_info(source, info)) {
      source = ProbeSource();
      open_probe_source(source, option, n, -1, "");
      next_probe_info(source, info);
    }
    read_probe_data(source, info, data);
    benchmark::DoNotOptimize(data.intensity_b.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("items = probes (1 call line + 2 intensity lines)");
}

// Reading a 40 MB intensity file whole through LineReader, as plain text, gzip and bgzip
// (bgzip decompressed on 1 or 2 threads): MB/s of the uncompressed text.
enum class Compression { kPlain, kGzip, kBgzip };

// Every form reads the same text, and the byte count is the uncompressed size, so the three rates
// can be compared.
void BM_ReadCompressed(benchmark::State& state) {
  const auto compression = static_cast<Compression>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  const ScratchFolder folder("compressed" + std::to_string(state.range(0)) + "_" +
                             std::to_string(threads));
  const std::string plain = (folder.path() / "raw.dat").string();
  long long size = 0;
  {
    std::ofstream out(plain);
    const std::vector<std::string> lines = intensity_lines(20000, kLinesInFile);
    // Whole passes of the 16 lines are written until at least 40,000,000 bytes are out, so the
    // file ends slightly past that. size holds the exact total.
    for (int copy = 0; size < 40'000'000; ++copy)
      for (const std::string& line : lines) {
        out << line << '\n';
        size += static_cast<long long>(line.size()) + 1;
      }
  }
  std::string path = plain;
  if (compression == Compression::kGzip) {
    path = plain + ".gz";
    // gzip is run through the shell, and any nonzero exit status skips the benchmark.
    if (std::system(("gzip -c '" + plain + "' > '" + path + "'").c_str()) != 0) {
      state.SkipWithError("gzip failed");
      return;
    }
  } else if (compression == Compression::kBgzip) {
    path = plain + ".bgz";
    BGZF* out = bgzf_open(path.c_str(), "w");
    std::ifstream in(plain, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    bool written = out != nullptr;
    // read fails on a short last chunk, but gcount is still above zero, so that chunk is still
    // written. The loop stops at the first short write.
    while (written &&
           (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0))
      written = bgzf_write(out, buffer.data(), static_cast<std::size_t>(in.gcount())) == in.gcount();
    // Closing out also flushes the last block, so a failed close counts as a failed compression.
    if (out == nullptr || bgzf_close(out) != 0 || !written) {
      state.SkipWithError("bgzip failed");
      return;
    }
  }
  // Each iteration opens a new reader and reads the whole file, counting bytes only, so the time
  // is reading plus decompression.
  for (auto _ : state) {
    LineReader reader(kProgramInput);
    reader.open(path, threads);
    std::string_view line;
    long long bytes = 0;
    while (reader.next_line(line)) bytes += static_cast<long long>(line.size()) + 1;
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(state.iterations() * size);
  // The names follow the order of Compression, which is also the order of state.range(0).
  static const char* const kNames[] = {"plain", "gzip", "bgzip"};
  state.SetLabel(std::string(kNames[state.range(0)]) + ", " + std::to_string(threads) + " thread(s)");
}

}  // namespace

// The argument pairs are (compression, threads): plain, gzip, and bgzip on 1 and on 2 threads.
// Real time is used so that the two-thread row is timed by the wall clock.
BENCHMARK(BM_ReadCompressed)->Name("ReadCompressed")
    ->Args({0, 1})->Args({1, 1})->Args({2, 1})->Args({2, 2})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
// A line of 2000 values and one of 20000 values.
BENCHMARK(BM_ParseIntensityLine)->Name("ParseIntensityLine")->Arg(2000)->Arg(20000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadIntensityLine)->Name("ReadIntensityLine")->Arg(2000)->Arg(20000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadProbeData)->Name("ReadProbeData/SNP")->Arg(2000)->Arg(20000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace quillmark
