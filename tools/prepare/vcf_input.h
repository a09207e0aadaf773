// VCF or BCF files with array intensities: per-sample FORMAT/LRR and FORMAT/BAF, read
// through htslib (plain, bgzipped or BCF). Records are probes, so the data arrive
// probe-major and need no turning.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark {

// One record: a probe and every sample's values (NaN where missing).
struct VcfProbe {
  std::string_view name;        // ID, or "chrom:pos" when the ID is '.'
  std::string_view chromosome;  // CHROM as written
  std::int64_t position = 0;    // POS (1-based)
  const float* lrr = nullptr;   // one per sample
  const float* baf = nullptr;   // one per sample; null when the record has no BAF
  long record = 0;              // 1-based record number, for messages
};

// Reads path: passes the sample names of the header to samples, then every record to
// take, in file order. Throws InputError when the file cannot be read, the header does
// not define FORMAT/LRR as a Float, a record lacks LRR, or values per sample are not one.
void read_vcf(const std::string& path, const std::function<void(const std::vector<std::string>&)>& samples,
              const std::function<void(const VcfProbe&)>& take);

}  // namespace quillmark
