// Replays every seed and regression input of quillmark-prepare's fuzz targets through the
// entry points the fuzzers call (fuzz/prepare_entry_points.h): each must run to its end
// with every checked property holding.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/prepare_entry_points.h"

namespace quillmark {

namespace fs = std::filesystem;

TEST(PrepareFuzzReplay, SeedsAndRegressionsKeepEveryProperty) {
  using EntryPoint = std::string (*)(const std::uint8_t*, std::size_t);
  const std::pair<const char*, EntryPoint> targets[] = {
      {"prepare_signal_file", fuzz_prepare_signal_file},   {"prepare_pfb", fuzz_prepare_pfb},
      {"prepare_rawcnv", fuzz_prepare_rawcnv},             {"prepare_plink_cnv", fuzz_prepare_plink_cnv},
      {"prepare_sample_sheet", fuzz_prepare_sample_sheet}, {"prepare_final_report", fuzz_prepare_final_report},
      {"prepare_vcf", fuzz_prepare_vcf},
  };
  for (const auto& [name, entry] : targets) {
    int inputs = 0;
    for (const char* folder : {"corpus", "regressions"}) {
      const fs::path dir = fs::path(QUILLMARK_SOURCE_DIR) / "fuzz" / folder / name;
      if (!fs::is_directory(dir)) continue;
      for (const auto& file : fs::directory_iterator(dir)) {
        std::ifstream in(file.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), "")
            << name << ": " << file.path().filename();
        ++inputs;
      }
    }
    EXPECT_GT(inputs, 0) << "no seed for " << name;
  }
}

}  // namespace quillmark
