/*
 * Parses the text inputs of a prepare run: the .pfb probe table, calls in PennCNV or PLINK form,
 * the sample sheet and the tab-separated header of a signal file. Readers take lines from
 * open_input and next_nonblank, split them into string_view tokens, and throw through input_error
 * with the path and line number at the first malformed line. read_pfb and read_sample_sheet return
 * whole tables; read_calls instead passes each parsed CallLine to a callback, whose sample field
 * is a view into the split line rather than a copy. chromosome_code and classify_intensity are
 * shared checks used by these readers and by their callers.
 */
#include "prepare/penncnv_input.h"

#include <charconv>
#include <cmath>
#include <unordered_set>

#include "prepare/text_io.h"

namespace quillmark {

namespace {

// Success needs the whole token consumed, so "12x", " 12" and "+12" fail, and a value out of range
// fails through ec.
bool parse_int64(std::string_view token, std::int64_t& value) {
  const auto result = std::from_chars(token.data(), token.data() + token.size(), value);
  return result.ec == std::errc() && result.ptr == token.data() + token.size();
}

bool parse_int(std::string_view token, int& value) {
  const auto result = std::from_chars(token.data(), token.data() + token.size(), value);
  return result.ec == std::errc() && result.ptr == token.data() + token.size();
}

// Folds only ASCII letters A to Z.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    const char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

// PennCNV writes call positions plainly and lengths with thousands separators.
// Positions beyond 10^12 are refused, so that sums and differences of positions cannot overflow.
bool parse_position(std::string_view token, std::int64_t& value) {
  // Negative positions are refused as well.
  return parse_int64(token, value) && value >= 0 && value <= 1'000'000'000'000;
}

// start equal to end is accepted, a one-base stretch.
void check_stretch(const std::string& path, long line, std::int64_t start, std::int64_t end) {
  if (end < start)
    input_error(path, line, "the call ends at " + std::to_string(end) + ", before its start " +
                                std::to_string(start));
}

// "chr1:1000-5000 numsnp=10 length=4,001 state2,cn=1 sample1.txt startsnp=rs1 endsnp=rs10"
void parse_rawcnv_line(const std::string& path, long line_number,
                       const std::vector<std::string_view>& t, CallLine& call) {
  if (t.size() < 5)
    input_error(path, line_number, "a PennCNV call needs at least 5 fields (region, numsnp, length, "
                                   "state and cn, sample); the line holds " + std::to_string(t.size()));
  const std::string_view region = t[0];
  const std::size_t colon = region.find(':');
  // For "chr1:1000-5000" the colon is at 4 and the dash at 9, giving start "1000" and end "5000";
  // searching from the colon keeps a dash in the chromosome name out of it.
  const std::size_t dash = region.find('-', colon == std::string_view::npos ? 0 : colon);
  if (colon == std::string_view::npos || dash == std::string_view::npos ||
      !parse_position(region.substr(colon + 1, dash - colon - 1), call.start) ||
      !parse_position(region.substr(dash + 1), call.end))
    input_error(path, line_number, "the region '" + std::string(region) + "' is not chr:start-end");
  // The chromosome is not checked here: an unknown name gives code 0.
  call.chromosome = chromosome_code(region.substr(0, colon));
  check_stretch(path, line_number, call.start, call.end);
  bool found = false;
  // Fields are scanned in any order for the first one starting with "state" and holding "cn=": in
  // "state2,cn=1" the "cn=" is at 7, so "1" is parsed.
  for (const std::string_view token : t) {
    const std::size_t at = token.find("cn=");
    if (at == std::string_view::npos || !token.starts_with("state")) continue;
    if (!parse_int(token.substr(at + 3), call.cn) || call.cn < 0)
      input_error(path, line_number, "the copy number in '" + std::string(token) + "' is not an integer of at least 0");
    found = true;
    break;
  }
  if (!found) input_error(path, line_number, "the call has no field 'stateN,cn=C'");
  // The fifth field is taken as the sample whatever its form.
  call.sample = t[4];
}

// "FID IID CHR BP1 BP2 TYPE SCORE SITES"
void parse_plink_line(const std::string& path, long line_number,
                      const std::vector<std::string_view>& t, CallLine& call) {
  if (t.size() < 6)
    input_error(path, line_number, "a PLINK call needs the fields FID IID CHR BP1 BP2 TYPE; the line holds " +
                                       std::to_string(t.size()));
  // FID is not read.
  call.sample = t[1];
  call.chromosome = chromosome_code(t[2]);
  if (!parse_position(t[3], call.start))
    input_error(path, line_number, "BP1 '" + std::string(t[3]) + "' is not a position");
  if (!parse_position(t[4], call.end))
    input_error(path, line_number, "BP2 '" + std::string(t[4]) + "' is not a position");
  check_stretch(path, line_number, call.start, call.end);
  // TYPE must be an integer, so "1.0" is refused.
  if (!parse_int(t[5], call.cn) || call.cn < 0)
    input_error(path, line_number, "TYPE '" + std::string(t[5]) + "' is not a copy number (an integer of at least 0)");
}

}  // namespace

int chromosome_code(std::string_view token) {
  // Requiring more than three characters keeps a bare "chr" from becoming empty; "chrX" becomes
  // "X".
  if (token.size() > 3 && iequals(token.substr(0, 3), "chr")) token.remove_prefix(3);
  int number = 0;
  // Numbers outside 1 to 26, such as "0" or "27", give 0; "23" gives the same code as "X".
  if (parse_int(token, number)) return number >= 1 && number <= 26 ? number : 0;
  if (iequals(token, "X")) return 23;
  if (iequals(token, "Y")) return 24;
  if (iequals(token, "XY")) return 25;
  if (iequals(token, "MT") || iequals(token, "M")) return 26;
  return 0;
}

bool PfbTable::add(std::string name, PfbProbe probe) {
  // The index entry is inserted first, so a repeated name leaves names and probes unchanged.
  if (!index.emplace(name, names.size()).second) return false;
  names.push_back(std::move(name));
  probes.push_back(std::move(probe));
  return true;
}

IntensityToken classify_intensity(std::string_view token) {
  // Checking empty first keeps the front() call below from reading an empty view.
  if (token.empty() || iequals(token, "NA") || iequals(token, "NaN")) return IntensityToken::Missing;
  std::string_view digits = token;
  // Only one '+' is stripped: "++1" passes the character filter, but from_chars reads no leading
  // '+' for doubles, so it is Invalid.
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return IntensityToken::Invalid;
  // Decimal digits, one point, an exponent: what from_chars reads in its general form,
  // less its words (inf, nan) and hexadecimal.
  for (const char c : digits)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
      return IntensityToken::Invalid;
  double value = 0.0;
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A value beyond double's range such as "1e999" fails through ec; isfinite also keeps out any
  // infinite result.
  if (result.ec != std::errc() || result.ptr != digits.data() + digits.size() || !std::isfinite(value))
    return IntensityToken::Invalid;
  return IntensityToken::Number;
}

std::string_view checked_intensity(std::string_view token, const std::string& path, long line,
                                   std::string_view probe, const char* what) {
  switch (classify_intensity(token)) {
    case IntensityToken::Number:
      // A number is returned as written, a leading '+' included, not reformatted.
      return token;
    case IntensityToken::Missing:
      // Every missing spelling is written as "NA".
      return "NA";
    case IntensityToken::Invalid:
      break;
  }
  // Reached only for Invalid; input_error throws, so nothing is returned here.
  input_error(path, line, std::string("the ") + what + " '" + shown_value(token) + "' of probe '" +
                              shown_value(probe) + "' is not a number (NA, NaN or an empty field mark a missing value)");
}

PfbTable read_pfb(const std::string& path) {
  LineReader in = open_input(path);
  PfbTable table;
  std::vector<std::string_view> t;
  std::string_view line;
  bool first = true;
  while (next_nonblank(in, line)) {
    split_blanks(line, t);
    // A header is recognised only on the first nonblank line, in any case.
    if (first && iequals(t[0], "Name")) {
      first = false;
      continue;
    }
    first = false;
    if (t.size() < 4)
      input_error(path, in.line_number(), "a .pfb line needs Name, Chr, Position and PFB; the line holds " +
                                              std::to_string(t.size()) + " fields");
    PfbProbe probe;
    probe.chromosome = chromosome_code(t[1]);
    if (!parse_position(t[2], probe.position))
      input_error(path, in.line_number(), "the position '" + std::string(t[2]) + "' of probe '" +
                                              std::string(t[0]) + "' is not an integer");
    double pfb = 0.0;
    const auto result = std::from_chars(t[3].data(), t[3].data() + t[3].size(), pfb);
    // The only value above 1 accepted is exactly 2.0, so "2.00" is a CN probe too.
    if (result.ec != std::errc() || result.ptr != t[3].data() + t[3].size() ||
        !((pfb >= 0.0 && pfb <= 1.0) || pfb == 2.0))
      input_error(path, in.line_number(), "the PFB '" + shown_value(t[3]) + "' of probe '" +
                                              shown_value(t[0]) + "' is not a number from 0 to 1, or 2");
    // Unplaced rows are still checked for position and PFB, but not for repeated names; only the
    // first 10 names are kept for messages.
    if (probe.chromosome == 0) {
      ++table.unplaced;
      if (table.unplaced_names.size() < 10) table.unplaced_names.emplace_back(t[0]);
      continue;
    }
    probe.cn_probe = pfb == 2.0;
    // The token is kept as written, so "0.500" stays "0.500" in the output.
    probe.pfb.assign(t[3]);
    if (!table.add(std::string(t[0]), std::move(probe)))
      input_error(path, in.line_number(), "probe '" + shown_value(t[0]) + "' is listed a second time");
  }
  return table;
}

CallFormat read_calls(const std::string& path, const std::function<void(const CallLine&)>& take) {
  LineReader in = open_input(path);
  std::vector<std::string_view> t;
  std::string_view line;
  CallFormat format = CallFormat::PennCnv;
  bool first = true;
  while (next_nonblank(in, line)) {
    split_blanks(line, t);
    if (first) {
      first = false;
      // The format is chosen from the first nonblank line alone: a colon in its first field marks
      // a PennCNV region; a PLINK file without a "FID" header is parsed from its first line.
      format = t[0].find(':') != std::string_view::npos ? CallFormat::PennCnv : CallFormat::Plink;
      if (format == CallFormat::Plink && t[0] == "FID") continue;
    }
    CallLine call;
    // The line number travels with the call so later checks can point at it.
    call.line = in.line_number();
    if (format == CallFormat::PennCnv) parse_rawcnv_line(path, in.line_number(), t, call);
    else parse_plink_line(path, in.line_number(), t, call);
    take(call);
  }
  return format;
}

SampleSheet read_sample_sheet(const std::string& path) {
  LineReader in = open_input(path);
  SampleSheet sheet;
  sheet.path = path;
  std::vector<std::string_view> t;
  std::string_view line;
  if (!next_nonblank(in, line)) input_error(path, 0, "the sample sheet is empty; it needs a header line (ID, status, covariates)");
  split_blanks(line, t);
  if (t.size() < 2)
    input_error(path, in.line_number(), "the header must name at least the ID and the status columns");
  // The ID column is kept among the columns, so each row's values hold one fewer entry than
  // columns.
  for (const auto token : t) sheet.columns.emplace_back(token);
  std::unordered_set<std::string> seen;
  while (next_nonblank(in, line)) {
    split_blanks(line, t);
    if (t.size() != sheet.columns.size())
      input_error(path, in.line_number(), "the line holds " + std::to_string(t.size()) +
                                              " values where the header names " +
                                              std::to_string(sheet.columns.size()) + " columns");
    SampleSheet::Row row;
    row.id.assign(t[0]);
    row.line = in.line_number();
    for (std::size_t j = 1; j < t.size(); ++j) row.values.emplace_back(t[j]);
    // IDs are compared exactly, so case variants count as different samples.
    if (!seen.insert(row.id).second)
      input_error(path, in.line_number(), "sample '" + row.id + "' is listed a second time");
    sheet.rows.push_back(std::move(row));
  }
  return sheet;
}

SignalColumns parse_signal_header(std::string_view header, const std::string& path,
                                  const std::string& fallback_id) {
  static constexpr std::string_view LRR = "Log R Ratio";
  static constexpr std::string_view BAF = "B Allele Freq";
  std::vector<std::string_view> fields;
  split_tabs(header, fields);
  SignalColumns columns;
  columns.count = static_cast<int>(fields.size());
  std::unordered_map<std::string, int> baf_of;
  for (std::size_t c = 0; c < fields.size(); ++c) {
    const std::string_view f = fields[c];
    const int column = static_cast<int>(c);
    // A bare suffix takes fallback_id; otherwise the suffix and the '.' before it are cut: "S1.Log
    // R Ratio" has 14 characters, the suffix 11, leaving "S1".
    auto id_of = [&](std::string_view suffix) {
      if (f == suffix) return fallback_id;
      return std::string(f.substr(0, f.size() - suffix.size() - 1));
    };
    if (f == "Name") {
      columns.name = column;
    } else if (f.ends_with(LRR) && (f.size() == LRR.size() || f[f.size() - LRR.size() - 1] == '.')) {
      columns.samples.push_back(SignalSample{id_of(LRR), column, -1});
    } else if (f.ends_with(BAF) && (f.size() == BAF.size() || f[f.size() - BAF.size() - 1] == '.')) {
      // A later B allele frequency column for the same ID replaces an earlier one, and one without
      // a log R ratio column is ignored.
      baf_of[id_of(BAF)] = column;
    }
  }
  if (columns.name < 0) input_error(path, 1, "the header has no column 'Name' (the columns must be tab-separated)");
  if (columns.samples.empty()) input_error(path, 1, "the header has no column '<sample>.Log R Ratio'");
  std::unordered_set<std::string> seen;
  // Samples keep the header order of their log R ratio columns.
  for (auto& s : columns.samples) {
    const auto it = baf_of.find(s.id);
    if (it == baf_of.end())
      input_error(path, 1, "sample '" + s.id + "' has a column '" + s.id + ".Log R Ratio' but no column '" +
                               s.id + ".B Allele Freq'");
    s.baf = it->second;
    if (!seen.insert(s.id).second) input_error(path, 1, "sample '" + s.id + "' has two columns 'Log R Ratio'");
  }
  return columns;
}

}  // namespace quillmark
