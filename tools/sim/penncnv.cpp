// Writing the PennCNV form of a simulated set. The signal files are
// sample-major while probes are simulated one at a time, so probes are made in
// blocks held as text and each block is appended to every subject's file: the
// memory is one block, and only one signal file is open at a time.
#include "sim/penncnv.h"

#include <htslib/vcf.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillmark {

namespace {

// Closes a FILE when a File is dropped without close_file, for example while an exception unwinds;
// the result of that close is not checked.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File open_file(const std::string& path, const char* mode) {
  File f(std::fopen(path.c_str(), mode));
  if (!f) throw std::runtime_error("cannot create '" + path + "'");
  return f;
}

// Empty text is skipped. A short write of non-empty text throws an error naming the path.
void write_text(std::FILE* f, const std::string& text, const std::string& path) {
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), f) != text.size())
    throw std::runtime_error("cannot write '" + path + "'");
}

// Releases the pointer before closing so the deleter cannot close it again. It also checks fclose,
// because fclose flushes buffered data and can be the first to report a failed write.
void close_file(File& f, const std::string& path) {
  if (std::fclose(f.release()) != 0) throw std::runtime_error("cannot write '" + path + "'");
}

// Fixed notation with exactly decimals digits, appended without padding: -0.5 with 4 decimals
// gives "-0.5000".
void append_fixed(std::string& out, double v, int decimals) {
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, decimals);
  out.append(buffer, result.ptr);
}

// PennCNV writes call lengths with thousands separators.
std::string with_commas(long long v) {
  // A comma goes before each digit that has a multiple of three digits to its right: 12345 has
  // five digits, so one comma goes before the '3', giving "12,345".
  std::string digits = std::to_string(v);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// The call a subject is in, if any: a run of probes with one called copy number below 2.
struct OpenCall {
  int cn = 2;  // 2: no open call
  int chr = 0;
  // start and end are the positions of the run's first and last probe; probes counts the probes in
  // between, both ends included.
  int start = 0;
  int end = 0;
  int probes = 0;
  std::string start_name;
  std::string end_name;
};

// Turns each probe's called copy numbers into runs per subject and writes each run, once it is
// closed, to calls.rawcnv and calls.cnv. Probes must be passed to add_probe in file order, and
// finish must be called last. The text is buffered and written in pieces of about a megabyte.
class CallWriter {
 public:
  CallWriter(const std::filesystem::path& dir, std::vector<std::string> ids,
             std::vector<std::string> signal_paths)
      : rawcnv_path_((dir / "calls.rawcnv").string()),
        cnv_path_((dir / "calls.cnv").string()),
        rawcnv_(open_file(rawcnv_path_, "wb")),
        cnv_(open_file(cnv_path_, "wb")),
        ids_(std::move(ids)),
        signal_paths_(std::move(signal_paths)),
        open_(ids_.size()) {
    // Only the PLINK file gets a header line.
    write_text(cnv_.get(), "FID IID CHR BP1 BP2 TYPE SCORE SITES\n", cnv_path_);
  }

  // The called copy numbers of one probe, in subject order.
  void add_probe(const SimProbe& p) {
    for (std::size_t i = 0; i < open_.size(); ++i) {
      OpenCall& call = open_[i];
      const int cn = p.called_cn[i];
      // An open run ends when the copy number or the chromosome changes, before the current probe
      // is looked at. For one subject, calls 2,1,1,0,2 give a two-probe run with cn=1, then a
      // one-probe run with cn=0 that the final 2 closes.
      if (call.cn != 2 && (call.cn != cn || call.chr != p.chr)) close_call(i);
      // Values of 2 and above never open a run, so only losses are called.
      if (cn >= 2) continue;
      if (call.cn == 2) {
        call.cn = cn;
        call.chr = p.chr;
        call.start = p.pos;
        // probes is reset here and counted below, so the first probe of a run is counted once.
        call.probes = 0;
        call.start_name = p.name;
      }
      call.end = p.pos;
      call.end_name = p.name;
      ++call.probes;
    }
  }

  void finish() {
    for (std::size_t i = 0; i < open_.size(); ++i)
      if (open_[i].cn != 2) close_call(i);
    flush();
    close_file(rawcnv_, rawcnv_path_);
    close_file(cnv_, cnv_path_);
  }

 private:
  void close_call(std::size_t i) {
    OpenCall& c = open_[i];
    // PennCNV's hidden states: state1 is cn=0, state2 is cn=1.
    char line[256];
    // The length counts both ends: start 1000 and end 2499 give 1500, written "1,500".
    std::snprintf(line, sizeof line, "chr%d:%d-%d numsnp=%d length=%s state%d,cn=%d ", c.chr, c.start,
                  c.end, c.probes, with_commas(static_cast<long long>(c.end) - c.start + 1).c_str(),
                  c.cn + 1, c.cn);
    rawcnv_text_ += line;
    rawcnv_text_ += signal_paths_[i];
    rawcnv_text_ += " startsnp=" + c.start_name + " endsnp=" + c.end_name + "\n";
    // The PLINK columns are the ID as both FID and IID, then chromosome, start, end, the copy
    // number as TYPE, score 0 and the probe count as SITES.
    std::snprintf(line, sizeof line, " %d %d %d %d 0 %d\n", c.chr, c.start, c.end, c.cn, c.probes);
    cnv_text_ += ids_[i] + " " + ids_[i] + line;
    // Marking the run closed lets the same subject start a new run on this same probe.
    c.cn = 2;
    // Only the rawcnv buffer is measured, because its lines are longer than the cnv lines added
    // with them.
    if (rawcnv_text_.size() > (1u << 20)) flush();
  }

  void flush() {
    write_text(rawcnv_.get(), rawcnv_text_, rawcnv_path_);
    write_text(cnv_.get(), cnv_text_, cnv_path_);
    rawcnv_text_.clear();
    cnv_text_.clear();
  }

  std::string rawcnv_path_, cnv_path_;
  File rawcnv_, cnv_;
  std::vector<std::string> ids_, signal_paths_;
  std::vector<OpenCall> open_;
  std::string rawcnv_text_, cnv_text_;
};

void write_sample_sheet(const SimSettings& s, const SimSubjects& subjects,
                        const std::vector<std::string>& ids, const std::string& path) {
  std::string text = "ID status";
  for (const auto& name : subjects.covariate_names) text += " " + name;
  text += "\n";
  const std::size_t numeric = static_cast<std::size_t>(s.num_numeric_covariates);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    text += ids[i] + " " + std::to_string(subjects.status[i]);
    const auto& row = subjects.covariates[i];
    for (std::size_t j = 0; j < row.size(); ++j) {
      text += ' ';
      // The first num_numeric_covariates columns are numeric and keep their decimals. Any columns
      // after them are written as rounded integers.
      if (j < numeric) append_fixed(text, row[j], s.decimals);
      else text += std::to_string(std::lround(row[j]));  // levels and dependent values
    }
    text += "\n";
  }
  File f = open_file(path, "wb");
  write_text(f.get(), text, path);
  close_file(f, path);
}

// The same values as a BCF file, one record per probe.
class BcfWriter {
 public:
  // The header has contigs 1 to 22 to match the probes' chr numbers, and FORMAT/LRR and FORMAT/BAF
  // as single Floats, as read_vcf requires. Samples follow ids in order.
  BcfWriter(const std::string& path, const std::vector<std::string>& ids) : path_(path) {
    file_ = hts_open(path.c_str(), "wb");
    if (!file_) throw std::runtime_error("cannot create '" + path + "'");
    header_ = bcf_hdr_init("w");
    bcf_hdr_append(header_, "##source=quillmark-sim");
    for (int chr = 1; chr <= 22; ++chr) bcf_hdr_append(header_, ("##contig=<ID=" + std::to_string(chr) + ">").c_str());
    bcf_hdr_append(header_, "##FORMAT=<ID=LRR,Number=1,Type=Float,Description=\"Log R ratio\">");
    bcf_hdr_append(header_, "##FORMAT=<ID=BAF,Number=1,Type=Float,Description=\"B allele frequency\">");
    for (const auto& id : ids) bcf_hdr_add_sample(header_, id.c_str());
    // A null name makes htslib sync its sample list, which must happen before the header is
    // written.
    bcf_hdr_add_sample(header_, nullptr);
    if (bcf_hdr_write(file_, header_) != 0) throw std::runtime_error("cannot write '" + path + "'");
    record_ = bcf_init();
  }
  // Each handle is freed only if it is set. close() clears file_, so the file is never closed
  // twice.
  ~BcfWriter() {
    if (record_) bcf_destroy(record_);
    if (header_) bcf_hdr_destroy(header_);
    if (file_) hts_close(file_);
  }
  // One probe: its values as the signal files write them (decimals digits).
  void add(const SimProbe& p, bool snp, int decimals) {
    bcf_clear(record_);
    // The contig id is looked up by name, so chr must be one of the 22 contigs in the header.
    record_->rid = bcf_hdr_name2id(header_, std::to_string(p.chr).c_str());
    record_->pos = p.pos - 1;
    bcf_update_id(header_, record_, p.name.c_str());
    bcf_update_alleles_str(header_, record_, "A,B");
    const std::size_t n = p.r.size();
    lrr_.resize(n);
    baf_.resize(n);
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
      text.clear();
      append_fixed(text, p.r[i], decimals);
      // Values go through the same fixed-decimal text as the signal files, so the BCF holds the
      // rounded numbers: 0.123456 with 4 decimals becomes 0.1235 before it is turned into a float.
      lrr_[i] = std::strtof(text.c_str(), nullptr);
      if (snp) {
        text.clear();
        append_fixed(text, p.b[i], decimals);
        baf_[i] = std::strtof(text.c_str(), nullptr);
      } else {
        // CN probes still get a BAF field, with every value missing, which read_vcf turns into
        // NaN.
        bcf_float_set_missing(baf_[i]);
      }
    }
    bcf_update_format_float(header_, record_, "LRR", lrr_.data(), static_cast<int>(n));
    bcf_update_format_float(header_, record_, "BAF", baf_.data(), static_cast<int>(n));
    if (bcf_write(file_, header_, record_) != 0) throw std::runtime_error("cannot write '" + path_ + "'");
  }
  void close() {
    const int status = hts_close(file_);
    file_ = nullptr;
    if (status != 0) throw std::runtime_error("cannot write '" + path_ + "'");
  }

 private:
  std::string path_;
  htsFile* file_ = nullptr;
  bcf_hdr_t* header_ = nullptr;
  bcf1_t* record_ = nullptr;
  std::vector<float> lrr_, baf_;
};

// Puts the lines of text after byte `from` in a random order.
void shuffle_lines(std::string& text, std::size_t from, std::mt19937_64& rng) {
  std::vector<std::string_view> lines;
  const std::string_view all(text);
  for (std::size_t at = from; at < text.size();) {
    const std::size_t end = text.find('\n', at) + 1;
    lines.push_back(all.substr(at, end - at));
    at = end;
  }
  std::shuffle(lines.begin(), lines.end(), rng);
  std::string shuffled;
  shuffled.reserve(text.size() - from);
  for (const auto line : lines) shuffled += line;
  text.replace(from, std::string::npos, shuffled);
}

// The Final Report of the signal files: their rows, sample after sample.
void write_final_report(const std::vector<std::string>& ids, const std::vector<std::string>& files, int probes,
                        const std::string& path) {
  File f = open_file(path, "wb");
  std::string text = "[Header]\nGSGT Version\t2.0.4\nProcessing Date\t1/1/2026 12:00 PM\nNum SNPs\t" +
                     std::to_string(probes) + "\nTotal SNPs\t" + std::to_string(probes) + "\nNum Samples\t" +
                     std::to_string(ids.size()) + "\nTotal Samples\t" + std::to_string(ids.size()) +
                     "\n[Data]\nSample ID\tSNP Name\tChr\tPosition\tGType\tB Allele Freq\tLog R Ratio\n";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    std::ifstream in(files[i]);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      // Name Chr Position LRR BAF
      std::size_t at[4];
      std::size_t from = 0;
      // at collects the positions of the first four tabs, and each search starts just past the
      // previous tab.
      for (std::size_t& a : at) from = (a = line.find('\t', from)) + 1;
      // Reorders the columns: "p1\t1\t100\t-0.5\t0.5" for sample000001 becomes
      // "sample000001\tp1\t1\t100\tAB\t0.5\t-0.5", so BAF comes before LRR and every row gets the
      // same genotype.
      text += ids[i] + "\t" + line.substr(0, at[2]) + "\tAB\t" + line.substr(at[3] + 1) + "\t" +
              line.substr(at[2] + 1, at[3] - at[2] - 1) + "\n";
    }
    // The text is written once it passes a megabyte, checked after each sample, so memory holds
    // little more than one sample's rows beyond that.
    if (text.size() > (1u << 20)) {
      write_text(f.get(), text, path);
      text.clear();
    }
  }
  write_text(f.get(), text, path);
  close_file(f, path);
}

}  // namespace

std::string penncnv_sample_id(int index) {
  char id[32];
  // 1-based and zero-padded to six digits: index 0 gives "sample000001".
  std::snprintf(id, sizeof id, "sample%06d", index + 1);
  return id;
}

void write_penncnv_set(const SimSettings& s, const std::string& directory) {
  // Checked here as well, because the function can be called without main's check.
  if (const std::string problem = validate_settings(s); !problem.empty())
    throw std::invalid_argument(problem);
  const std::filesystem::path dir(directory);
  std::filesystem::create_directories(dir / "signal");

  // The subjects are made once from the settings and shared by every probe.
  const SimSubjects subjects = make_subjects(s);
  const std::size_t n = subjects.status.size();
  std::vector<std::string> ids(n), files(n), listed(n);
  std::string list_text;
  for (std::size_t i = 0; i < n; ++i) {
    ids[i] = penncnv_sample_id(static_cast<int>(i));
    files[i] = (dir / "signal" / (ids[i] + ".txt")).string();
    // files are the paths this program writes to. listed keeps the directory as it was given, for
    // use in signal.list and in the rawcnv lines.
    listed[i] = directory + "/signal/" + ids[i] + ".txt";
    list_text += listed[i] + "\n";
  }
  {
    const std::string path = (dir / "signal.list").string();
    File f = open_file(path, "wb");
    write_text(f.get(), list_text, path);
    close_file(f, path);
  }
  write_sample_sheet(s, subjects, ids, (dir / "samples.txt").string());

  const std::string pfb_path = (dir / "probes.pfb").string();
  File pfb = open_file(pfb_path, "wb");
  std::string pfb_text = "Name\tChr\tPosition\tPFB\n";
  CallWriter calls(dir, ids, listed);

  // About 64 MB of signal text per block.
  const int block = std::max(1, static_cast<int>((std::size_t{1} << 26) / (40 * std::max<std::size_t>(n, 1))));
  const bool snp = s.probe_type == "SNP";
  std::vector<std::string> text(n);
  for (std::size_t i = 0; i < n; ++i)
    text[i] = "Name\tChr\tPosition\t" + ids[i] + ".Log R Ratio\t" + ids[i] + ".B Allele Freq\n";
  std::unique_ptr<BcfWriter> bcf;
  if (s.penncnv_bcf) bcf = std::make_unique<BcfWriter>((dir / "intensities.bcf").string(), ids);
  // Line order has its own generator, seeded from the seed, so equal seeds give equal orders.
  std::mt19937_64 order_rng(s.seed * 0x9E3779B97F4A7C15ull + 17);
  SimProbe p;
  // The first == 0 condition makes one pass even when there are no probes, so every signal file
  // and the pfb file still get their header.
  for (int first = 0; first < s.num_probes || first == 0; first += block) {
    const int last = std::min(s.num_probes, first + block);
    std::vector<std::size_t> block_start(n);
    // Shuffling starts at these offsets. The header line in the first block therefore stays on
    // top, and lines move only within their own block.
    for (std::size_t i = 0; i < n; ++i) block_start[i] = text[i].size();
    for (int index = first; index < last; ++index) {
      // p is reused for every probe. Its name, chr and pos start its line in every signal file and
      // in the pfb file.
      fill_probe(p, s, subjects, index);
      std::string head = p.name + "\t" + std::to_string(p.chr) + "\t" + std::to_string(p.pos) + "\t";
      for (std::size_t i = 0; i < n; ++i) {
        std::string& t = text[i];
        t += head;
        append_fixed(t, p.r[i], s.decimals);
        t += '\t';
        if (snp) append_fixed(t, p.b[i], s.decimals);
        else t += '2';  // CN probes have no B allele frequency; PennCNV files show 2
        t += '\n';
      }
      pfb_text += head;
      append_fixed(pfb_text, p.pfb, 4);
      pfb_text += '\n';
      calls.add_probe(p);
      if (bcf) bcf->add(p, snp, s.decimals);
    }
    if (s.penncnv_shuffled)
      for (std::size_t i = 0; i < n; ++i) shuffle_lines(text[i], block_start[i], order_rng);
    for (std::size_t i = 0; i < n; ++i) {
      // The first block creates each file and later blocks append to it, so only one signal file
      // is open at a time.
      File f = open_file(files[i], first == 0 ? "wb" : "ab");
      write_text(f.get(), text[i], files[i]);
      close_file(f, files[i]);
      text[i].clear();
    }
    write_text(pfb.get(), pfb_text, pfb_path);
    pfb_text.clear();
  }
  close_file(pfb, pfb_path);
  // finish closes the runs that reach the last probe and flushes the call files.
  calls.finish();
  if (bcf) bcf->close();
  // Runs last, because it reads the finished signal files back in.
  if (s.penncnv_final_report) write_final_report(ids, files, s.num_probes, (dir / "final_report.txt").string());
}

}  // namespace quillmark
