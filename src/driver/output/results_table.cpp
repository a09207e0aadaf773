/*
 * Writes the tab-separated extended results table and checks rows of an earlier run for --resume.
 * results_table_header and results_table_row build their columns in the same order, so a row's
 * field count matches the header for the same terms. create_results_table stores those terms on
 * the ResultsTable, and every later write_table_row uses them. table_row_rest_problem splits a row
 * by tabs, finds CHISQ through the header, and confirms LOG10P from CHISQ and DF with tail_agrees.
 */
#include "driver/output/results_table.h"

#include <cmath>
#include <limits>
#include <string_view>

#include "io/tokens.h"
#include "driver/output/results.h"
#include "driver/stop.h"
#include "numeric/chi_square_tail.h"
#include "wald/wald.h"

namespace quillmark {

namespace {

// The 97.5% point of the standard normal, for 95% intervals.
constexpr double kZ975 = 1.959963984540054;
// Below this a p-value is written from its logarithm: the tail as a double loses digits
// near the smallest normal number and is 0 beyond it.
constexpr double kSmallestPrinted = 1e-300;
const std::string kNA = "NA";

std::string number(double value, const char* pattern = "%.6g") {
  if (!std::isfinite(value)) return kNA;
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// 10^-minus_log10_p in scientific notation, e.g. "3.16228e-437", for any size.
std::string p_from_log10(double minus_log10_p) {
  // Splits 10^-x into mantissa times 10^exponent, with the exponent rounded down so the mantissa
  // lies in [1, 10).
  double exponent = std::floor(-minus_log10_p);
  double mantissa = std::pow(10.0, -minus_log10_p - exponent);
  char text[64];
  std::snprintf(text, sizeof text, "%.5f", mantissa);
  // Example: x = 400.0000001 gives exponent -401 and mantissa 9.9999977, which prints as 10.00000.
  // The mantissa then becomes about 1 and the exponent -400, so the result is written as 1e-400.
  if (text[0] == '1' && text[1] == '0') {  // rounded up to 10
    mantissa /= 10.0;
    exponent += 1.0;
  }
  // %+03.0f keeps a sign and at least two digits, as printf's own exponents do, e.g. -5 prints as
  // -05.
  std::snprintf(text, sizeof text, "%.6ge%+03.0f", mantissa, exponent);
  return text;
}

// True when the outcome's stage is past kStart; this decides whether ITER is printed.
bool fitted(Outcome outcome) { return describe(outcome).stage != OutcomeStage::kStart; }

[[noreturn]] void write_failed(const ResultsTable& table) {
  std::printf("\nError: Cannot write to results table '%s'.\n", table.path.c_str());
  kill_Quillmark();
}

// Each row is flushed and checked at once, so a failed write stops the run before another row
// follows.
void put_line(ResultsTable& table, const std::string& line) {
  if (std::fprintf(table.file.get(), "%s\n", line.c_str()) < 0 ||
      std::fflush(table.file.get()) != 0 || std::ferror(table.file.get()))
    write_failed(table);
}

}  // namespace

std::vector<std::string> tested_terms(const PARA& para) {
  std::vector<std::string> terms;
  // Keeps the design's order, which sets the column blocks of the header and of every row.
  for (const DiseaseCoefficient& c : para.design().coefficients)
    if (c.flag == EffectFlag::kTested) terms.push_back(c.name);
  return terms;
}

namespace {
// Appends a tab and the field.
void append_field(std::string& line, std::string_view field) {
  line += '\t';
  line += field;
}
}  // namespace

std::string results_table_header(const std::vector<std::string>& terms) {
  std::string header = "CHROM\tPOS\tID\tPFB\tN_CASES\tN_CONTROLS";
  for (const std::string& term : terms)
    for (const char* column : {"BETA", "SE", "OR", "OR_L95", "OR_U95"}) {
      append_field(header, column);
      // A single term keeps the bare names, e.g. BETA. With terms a and b, the columns run BETA_a
      // through OR_U95_a, then BETA_b through OR_U95_b.
      if (terms.size() > 1) {
        header += '_';
        header += term;
      }
    }
  header += "\tCHISQ\tDF\tP\tLOG10P\tOUTCOME\tPATH\tITER\tLOGLIK\tRESCUE_OUTCOME";
  header += "\tN_MISSING\tN_UNMODELLED\tN_CLEANED\tN_CALLED_0\tN_CALLED_1\tN_CALLED_GE3";
  header += "\tCALLS_BETA\tCALLS_SE\tCALLS_P\tCASE_SHIFT_P";
  return header;
}

double probe_minus_log10_p(const ProbeResult& result) {
  // NaN for every outcome other than kOk, which number() prints as NA.
  if (result.outcome != Outcome::kOk) return std::numeric_limits<double>::quiet_NaN();
  return chi_square_tail(result.statistic, result.degrees_of_freedom).minus_log10_p();
}

std::string results_table_line_start(const ProbeInfo& info) {
  // Ends with a tab so the row goes on with N_CASES; table_row_rest_problem receives the text
  // after this start.
  return std::to_string(info.chromosome) + "\t" + std::to_string(info.position) + "\t" + info.name +
         "\t" + number(info.pfb) + "\t";
}

std::string results_table_row(const std::vector<std::string>& terms, const ProbeInfo& info,
                              const ProbeResult& result) {
  const bool ok = result.outcome == Outcome::kOk;
  std::string row = results_table_line_start(info);
  row += std::to_string(result.num_cases);
  append_field(row, std::to_string(result.num_controls));
  for (const std::string& term : terms) {
    const TestedEffect* effect = nullptr;
    // If two effects share the term's name, the last one is used.
    for (const TestedEffect& e : result.tested)
      if (e.name == term) effect = &e;
    // An unsuccessful probe or a missing effect fills all five columns of the term with NA.
    if (!ok || effect == nullptr) {
      row += "\tNA\tNA\tNA\tNA\tNA";
      continue;
    }
    const double b = effect->beta;
    const double se = effect->se;
    // OR is exp(beta), with 95% bounds exp(beta minus or plus 1.96 SE); e.g. beta 0.5 and SE 0.1
    // give OR 1.64872 and bounds of about 1.355 and 2.006.
    for (const double value : {b, se, std::exp(b), std::exp(b - kZ975 * se), std::exp(b + kZ975 * se)})
      append_field(row, number(value));
  }
  if (ok) {
    const double log10p = probe_minus_log10_p(result);
    append_field(row, number(result.statistic, "%.4f"));
    append_field(row, std::to_string(result.degrees_of_freedom));
    // Below 1e-300 the double p-value has lost digits or is 0, so P is rebuilt from LOG10P
    // instead.
    append_field(row, result.p_value >= kSmallestPrinted ? number(result.p_value) : p_from_log10(log10p));
    // LOG10P holds -log10 p to ten significant digits, and table_row_rest_problem checks it
    // against CHISQ and DF.
    append_field(row, number(log10p, "%.10g"));
  } else {
    row += "\tNA\tNA\tNA\tNA";
  }
  append_field(row, describe(result.outcome).code);
  const bool fit_ran = fitted(result.outcome);
  // The route to the reported result: an NA probe has none, whatever its fits did.
  append_field(row, ok ? path_code(result.path) : kNA);
  // ITER is printed whenever a fit started, even for an NA probe.
  append_field(row, fit_ran ? std::to_string(result.iterations) : kNA);
  // Besides kOk, only kTestCovariance keeps its log-likelihood.
  const bool has_loglik = ok || result.outcome == Outcome::kTestCovariance;
  append_field(row, has_loglik ? number(result.loglik, "%.10g") : kNA);
  // Where the stated path's NA stands after the rescue from the robust start was turned
  // down too: the code that turned down its last attempt.
  const bool rescue_failed = !ok && result.rescue_outcome != Outcome::kOk;
  append_field(row, rescue_failed ? describe(result.rescue_outcome).code : kNA);
  // The six counts are printed for every outcome.
  for (const int count : {result.left_missing, result.left_unmodelled, result.left_cleaned,
                          result.called_zero, result.called_one, result.called_more})
    append_field(row, std::to_string(count));
  // The calls-only test stands on every row, whatever the latent-class model made of it.
  if (result.calls.ok()) {
    append_field(row, number(result.calls.beta));
    append_field(row, number(result.calls.se));
    // The calls-only test is read on one degree of freedom, so a tiny p-value is rebuilt from the
    // 1-df tail of its statistic.
    append_field(row, result.calls.p_value >= kSmallestPrinted
                          ? number(result.calls.p_value)
                          : p_from_log10(chi_square_tail(result.calls.statistic, 1).minus_log10_p()));
  } else {
    row += "\tNA\tNA\tNA";
  }
  append_field(row, ok ? number(result.case_shift_p) : kNA);
  return row;
}

std::string table_row_rest_problem(std::string_view rest, const std::vector<std::string>& terms) {
  // Splits on every tab and keeps empty fields; "a\t\tb" gives three fields, the middle one empty.
  const auto split = [](std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
      const std::size_t tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
      if (tab == std::string_view::npos) return fields;
      start = tab + 1;
    }
  };
  const std::vector<std::string_view> fields = split(rest);
  const std::string header = results_table_header(terms);
  const std::vector<std::string_view> names = split(header);
  // The row's start holds CHROM, POS, ID and PFB.
  constexpr std::size_t kStartFields = 4;
  // rest starts after PFB, so it lacks the four start fields that the header names.
  if (fields.size() + kStartFields != names.size()) {
    return "it holds " + std::to_string(fields.size() + kStartFields) +
           " fields where the header names " + std::to_string(names.size());
  }
  // results_table_header always holds CHISQ, so this search ends; subtracting kStartFields then
  // turns the header position into an index into fields.
  std::size_t chisq = 0;
  while (names[chisq] != "CHISQ") ++chisq;
  chisq -= kStartFields;
  // DF, P and LOG10P follow CHISQ in that order, with OUTCOME fourth after it.
  const std::string_view outcome = fields[chisq + 4];
  // P is not read: an NA row is recognised by its CHISQ, DF and LOG10P alone.
  if (fields[chisq] == kNA && fields[chisq + 1] == kNA && fields[chisq + 3] == kNA) {
    if (outcome == describe(Outcome::kOk).code) return "an analysed probe has no statistic";
    return "";
  }
  double statistic = 0.0;
  double minus_log10_p = 0.0;
  int df = 0;
  // A row with numbers needs the kOk outcome and a LOG10P within about 4.3e-7 of what its
  // statistic gives, which suits the ten digits LOG10P is printed with.
  if (outcome != describe(Outcome::kOk).code || !parse_double(fields[chisq], statistic) ||
      !parse_int(fields[chisq + 1], df) || !parse_double(fields[chisq + 3], minus_log10_p) ||
      !tail_agrees(statistic, df, minus_log10_p, 1e-6)) {
    return "its CHISQ, DF and LOG10P do not agree";
  }
  return "";
}

void create_results_table(ResultsTable& table, const std::string& path,
                          const std::vector<std::string>& terms) {
  table.path = path;
  // Stored so that every row written later has the header's columns.
  table.tested_terms = terms;
  table.file.reset(std::fopen(path.c_str(), "w"));
  if (!table.file) {
    std::printf("\nError: Results table '%s' cannot be created.\n", path.c_str());
    kill_Quillmark();
  }
  put_line(table, results_table_header(terms));
}

void append_to_results_table(ResultsTable& table, const std::string& path,
                             const std::vector<std::string>& terms) {
  table.path = path;
  table.tested_terms = terms;
  // Append mode writes no header, so the one prepare_resume kept stays first.
  table.file.reset(std::fopen(path.c_str(), "a"));
  if (!table.file) {
    std::printf("\nError: Results table '%s' cannot be created.\n", path.c_str());
    kill_Quillmark();
  }
}

void write_table_row(ResultsTable& table, const ProbeInfo& info, const ProbeResult& result) {
  put_line(table, results_table_row(table.tested_terms, info, result));
}

void close_results_table(ResultsTable& table) {
  std::FILE* file = table.file.release();
  const bool had_error = std::ferror(file) != 0;
  // ferror is read before fclose because a closed stream cannot be queried, and release keeps the
  // deleter from closing it again.
  if (std::fclose(file) != 0 || had_error) write_failed(table);
}

}  // namespace quillmark
