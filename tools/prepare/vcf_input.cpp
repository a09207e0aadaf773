/*
 * Reads a VCF or BCF file through htslib and passes it to two callbacks: first the header's sample
 * names, then one VcfProbe per record, in file order. The header must define FORMAT/LRR as a
 * single Float. FORMAT/BAF is read only when the header defines it the same way. The htslib
 * buffers and the per-sample value vectors are reused from record to record, so a probe's name and
 * value pointers hold only during its call to take.
 */
#include "prepare/vcf_input.h"

#include <htslib/vcf.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include "prepare/text_io.h"

namespace quillmark {

namespace {

// Lets one deleter type serve the file, header and record handles, each freed with its own htslib
// call.
struct HtsCloser {
  void operator()(htsFile* f) const { hts_close(f); }
  void operator()(bcf_hdr_t* h) const { bcf_hdr_destroy(h); }
  void operator()(bcf1_t* r) const { bcf_destroy(r); }
};

// Is FORMAT/tag defined as a Float with one value?
bool float_format(const bcf_hdr_t* header, const char* tag) {
  // An unknown tag gives a negative id, and bcf_hdr_idinfo_exists rejects a negative id before any
  // type is looked up.
  const int id = bcf_hdr_id2int(header, BCF_DT_ID, tag);
  return bcf_hdr_idinfo_exists(header, BCF_HL_FMT, id) && bcf_hdr_id2type(header, BCF_HL_FMT, id) == BCF_HT_REAL;
}

}  // namespace

void read_vcf(const std::string& path, const std::function<void(const std::vector<std::string>&)>& samples,
              const std::function<void(const VcfProbe&)>& take) {
  // htslib reads standard input for the name "-"; here it names a file, as every input does.
  std::unique_ptr<htsFile, HtsCloser> file(hts_open(path == "-" ? "./-" : path.c_str(), "r"));
  if (!file) input_error(path, 0, "cannot be opened");
  const htsFormat* format = hts_get_format(file.get());
  // The variant_data category covers VCF and BCF, plain or compressed; any other format htslib
  // recognises is refused here.
  if (format->category != variant_data)
    input_error(path, 0, "is not a VCF or BCF file");
  std::unique_ptr<bcf_hdr_t, HtsCloser> header(bcf_hdr_read(file.get()));
  if (!header) input_error(path, 0, "has no readable VCF header");
  if (!float_format(header.get(), "LRR"))
    input_error(path, 0, "the header defines no FORMAT/LRR of Type=Float (the log R ratio)");
  const bool has_baf = float_format(header.get(), "BAF");
  const int n = bcf_hdr_nsamples(header.get());
  if (n <= 0) input_error(path, 0, "the header names no samples");
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.emplace_back(header->samples[i]);
  samples(names);

  std::unique_ptr<bcf1_t, HtsCloser> record(bcf_init());
  struct FreeBuffer {
    void operator()(float* p) const { std::free(p); }
  };
  // htslib grows these buffers with realloc as needed, and lrr_size and baf_size keep their
  // capacity between records.
  float* lrr = nullptr;
  float* baf = nullptr;
  int lrr_size = 0, baf_size = 0;
  std::unique_ptr<float, FreeBuffer> own_lrr, own_baf;
  std::vector<float> lrr_values(static_cast<std::size_t>(n)), baf_values(static_cast<std::size_t>(n));
  std::string name;
  long count = 0;
  while (true) {
    const int status = bcf_read(file.get(), header.get(), record.get());
    // -1 is the normal end of the file; lower values are read errors and are reported below with
    // the record number.
    if (status == -1) break;
    ++count;
    const std::string where = "record " + std::to_string(count);
    if (status < -1 || record->errcode)
      input_error(path, 0, where + " cannot be read (a damaged or malformed record)");
    bcf_unpack(record.get(), BCF_UN_STR | BCF_UN_FMT);
    const char* chrom = bcf_seqname(header.get(), record.get());
    if (!chrom) input_error(path, 0, where + " names no known contig");
    VcfProbe probe;
    probe.chromosome = chrom;
    // htslib keeps POS 0-based, so adding 1 gives the position as written: 999 becomes 1000.
    probe.position = static_cast<std::int64_t>(record->pos) + 1;
    const char* id = record->d.id;
    // An absent, '.' or empty ID becomes chrom:pos, e.g. "1:1000". name lives outside the loop, so
    // probe.name, a view of it, stays valid while take runs.
    if (!id || std::string_view(id) == "." || *id == '\0') name = std::string(chrom) + ":" + std::to_string(probe.position);
    else name = id;
    probe.name = name;
    probe.record = count;
    const std::string at = where + " (" + shown_value(name) + ")";

    auto values = [&](const char* tag, float*& buffer, int& size, std::unique_ptr<float, FreeBuffer>& owner,
                      std::vector<float>& out) -> bool {
      const int got = bcf_get_format_float(header.get(), record.get(), tag, &buffer, &size);
      // The call may have reallocated the buffer, so the old pointer is dropped without being
      // freed and the new one is adopted; the buffer is then freed once, when the function ends.
      owner.release();
      owner.reset(buffer);
      if (got == -3) return false;  // the record does not carry the tag
      if (got < 0) input_error(path, 0, at + ": FORMAT/" + tag + " cannot be read");
      if (got != n) input_error(path, 0, at + ": FORMAT/" + tag + " holds " + std::to_string(got) + " values for " +
                                              std::to_string(n) + " samples; one value per sample is needed");
      for (int i = 0; i < n; ++i) {
        const float v = buffer[i];
        // htslib's missing and vector-end markers and NaN all count as missing; only infinities
        // are errors.
        const bool missing = bcf_float_is_missing(v) || bcf_float_is_vector_end(v) || std::isnan(v);
        if (!missing && !std::isfinite(v))
          input_error(path, 0, at + ": FORMAT/" + tag + " of sample '" + names[static_cast<std::size_t>(i)] + "' is not finite");
        out[static_cast<std::size_t>(i)] = missing ? std::numeric_limits<float>::quiet_NaN() : v;
      }
      return true;
    };
    if (!values("LRR", lrr, lrr_size, own_lrr, lrr_values))
      input_error(path, 0, at + " has no FORMAT/LRR");
    probe.lrr = lrr_values.data();
    // If the header has BAF but a record lacks it, probe.baf stays null, as it does when the
    // header has no BAF.
    if (has_baf && values("BAF", baf, baf_size, own_baf, baf_values)) probe.baf = baf_values.data();
    take(probe);
  }
}

}  // namespace quillmark
