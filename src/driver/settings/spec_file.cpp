/*
 * Reads the specification file into OPTION, and at the first setting it cannot take stops the run,
 * naming the file's line with a hint. read_spec_file reads every line once and rejects any line of
 * fewer than three tokens before taking anything. It then hands the lines in order to take_line,
 * which dispatches on the keyword. PHENOTYPE_FILE rebuilds the name table from the phenotype
 * header, so it must come before CATEGORICAL, DEPENDENT, EFFECT and TEST, which mark covariates or
 * fill the effect table over that table. At the end the effect table is made symmetric and the
 * array type, the probe type and L are checked against each other.
 */
#include "driver/settings/spec_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "driver/input/program_input.h"
#include "io/tokens.h"
#include "driver/stop.h"

namespace quillmark {

namespace {

using Tokens = std::vector<std::string>;

// A line of the specification file that holds tokens, with its number from 1.
struct SpecLine {
  // It is counted over every line read, blank ones included, so it is the line's number in the
  // file.
  long number = 0;
  Tokens tokens;
};

// These serve only the hints for an unknown keyword; take_line compares keywords itself.
constexpr std::string_view kKeywords[] = {
    "PHENOTYPE_FILE", "RAW_INTENSITY_DAT_FILE", "RAW_INTENSITY_INFO_FILE", "CALLED_CN_DAT_FILE",
    "CALLED_CN_INFO_FILE", "RESULT_FILE", "DESIGN", "ARRAY_TYPE", "PROBE_TYPE", "EFFECT_MODE",
    "DIFFERENTIAL_MEASUREMENT_ERRORS", "CATEGORICAL", "DEPENDENT", "EFFECT", "TEST"};

std::string upper_case(std::string_view text) {
  std::string upper(text);
  // Only the ASCII letters a to z change; every other byte is kept.
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// The line with blanks around its first '=': "EFFECT=K age" gives "EFFECT = K age".
std::string with_blanks_around_equals(const Tokens& t) {
  // Every caller checks first that some token holds '='. Example: the tokens "EFFECT", "=K", "age"
  // join to "EFFECT =K age", and trimming the blanks on both sides of '=' gives "EFFECT = K age".
  std::string joined;
  for (const std::string& token : t) joined += (joined.empty() ? "" : " ") + token;
  const std::size_t equals = joined.find('=');
  std::string key = joined.substr(0, equals);
  std::string value = joined.substr(equals + 1);
  while (!key.empty() && key.back() == ' ') key.pop_back();
  while (!value.empty() && value.front() == ' ') value.erase(0, 1);
  return key + " = " + value;
}

// Whether a token holds '=' glued to other characters.
bool has_glued_equals(const Tokens& t) {
  for (const std::string& token : t) {
    if (token != "=" && token.find('=') != std::string::npos) return true;
  }
  return false;
}

// What is wrong with a line that is too short to be a setting.
std::string short_line_hint(const Tokens& t) {
  // The checks go in order, so a '#' line gets the comment hint even when it also holds a glued
  // '='. Example: "PHENOTYPE_FILE=p.dat" is one token, so it is short and gets "Put blanks on both
  // sides of '=': 'PHENOTYPE_FILE = p.dat'."
  if (t[0][0] == '#') {
    return "A specification file has no comments: delete the line or the '#'.";
  }
  if (has_glued_equals(t)) {
    return "Put blanks on both sides of '=': '" + with_blanks_around_equals(t) + "'.";
  }
  return "A setting is 'KEYWORD = value': the keyword, '=' and at least one value, "
         "separated by blanks.";
}

// What is wrong with a first token that is not a keyword.
std::string unknown_keyword_hint(const Tokens& t) {
  const std::string& key = t[0];
  if (key[0] == '#') {
    return "A specification file has no comments: delete the line or the '#'.";
  }
  if (key.find('=') != std::string::npos) {
    return "Put blanks on both sides of '=': '" + with_blanks_around_equals(t) + "'.";
  }
  // A keyword in another case is recognised only to say so: "effect" gives "Keywords are written
  // in capitals: 'EFFECT'". Any other word lists all the keywords.
  const std::string upper = upper_case(key);
  for (std::string_view keyword : kKeywords) {
    if (upper == keyword) {
      return "Keywords are written in capitals: '" + upper + "'.";
    }
  }
  std::string known;
  for (std::string_view keyword : kKeywords) known += (known.empty() ? "" : ", ") + std::string(keyword);
  return "The keywords are " + known + ".";
}

// Keyword lines seen so far that constrain the order of later lines.
struct SpecState {
  // PHENOTYPE_FILE clears the name table, so a second one would drop every name and mark taken so
  // far.
  bool phenotype_file_seen = false;
  bool names_used = false;  // a CATEGORICAL, DEPENDENT, EFFECT or TEST line was taken
};

[[noreturn]] void stop_with(const char* message) {
  std::printf("%s", message);
  kill_Quillmark();
}

bool file_opens(const std::string& path) {
  refuse_unless_regular(path);
  // The file is opened only to learn whether it can be read, and closed at once.
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

// A relative path is read from the directory where quillmark runs, not the specification
// file's: the commonest reason why a file that is there "does not exist".
void note_missing_file_hint(const std::string& path) {
  // An absolute path, or an empty one, gets no hint.
  if (!path.empty() && path[0] != '/') {
    note_error_hint("Relative paths are read from the directory quillmark runs in.");
  }
}

void check_exists(const std::string& path) {
  if (!file_opens(path)) {
    note_missing_file_hint(path);
    std::printf("\nError: '%s' does not exist.\n", path.c_str());
    kill_Quillmark();
  }
}

// Position of `name` among the first `count` entries of the name table, or -1.
int find_name(const OPTION& option, std::string_view name, int count) {
  // Only the first `count` names are searched. With num_covariates that means the covariates
  // alone, so K and L are not found; in the header check it means the columns before j, which
  // finds a repeated name.
  for (int j = 0; j < count; ++j) {
    if (option.variable_names[static_cast<std::size_t>(j)] == name) return j;
  }
  return -1;
}

int& effect(OPTION& option, int i, int j) {
  return option.effect_table[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
}

int num_names(const OPTION& option) { return option.num_covariates + option.num_genetic_names; }

// An input file named by one of the path keywords: it must exist when it is read.
void take_input_path(const Tokens& t, OPTION& option, Setting setting, std::string& field,
                     const char* report) {
  // t[1] is taken as the separator whatever it holds. The value is t[2], later tokens are ignored,
  // and the file must be readable at the moment this line is taken.
  check_exists(t[2]);
  option.given.add(setting);
  field = t[2];
  std::printf(report, field.c_str());
}

// A word keyword: the value must be one of `accepted`, else its message is written as
// a line and the run stops.
void check_word(const Tokens& t, const std::vector<std::string_view>& accepted, const char* error) {
  // Only t[2] is compared, exactly and in the case given, so "ARRAY_TYPE = i" is refused.
  for (std::string_view word : accepted) {
    if (t[2] == word) return;
  }
  std::printf("%s\n", error);
  kill_Quillmark();
}

void take_phenotype_file(OPTION& option, const Tokens& t, SpecState& state) {
  // The header replaces the name table, so this line after CATEGORICAL, DEPENDENT, EFFECT or TEST
  // would drop what those lines set.
  if (state.phenotype_file_seen) stop_with("\nError: PHENOTYPE_FILE is given more than once.\n");
  if (state.names_used) {
    stop_with(
        "\nError: PHENOTYPE_FILE must come before CATEGORICAL, DEPENDENT, EFFECT and TEST.\n");
  }
  const std::string& path = t[2];
  LineReader reader(kProgramInput);
  if (!reader.open(path)) {
    note_missing_file_hint(path);
    std::printf("\nError: '%s' does not exist.\n", path.c_str());
    kill_Quillmark();
  }
  state.phenotype_file_seen = true;
  option.given.add(Setting::kPhenotypeFile);
  option.phenotype_file = path;
  std::printf("        -- Phenotypes read from '%s'\n", path.c_str());

  // The header is the first line that holds a token; its first token names the disease
  // column and the rest are the covariate names.
  std::string_view line;
  const bool has_line = reader.next_nonblank_line(line);
  const std::vector<std::string_view> tokens =
      has_line ? split_tokens(line) : std::vector<std::string_view>{};
  // Errors of the header name its line in the phenotype file.
  note_error_location(path, has_line ? reader.line_number() : 0);
  // phenotype_header_missing is true when the first token reads as a finite number, meaning the
  // first line is already data. A file without a token has no header either.
  if (tokens.empty() || phenotype_header_missing(tokens[0])) {
    note_error_hint("Its first line names the columns: the disease status, then the covariates.");
    std::printf("\nError: Header line is missing in '%s'.\n", path.c_str());
    kill_Quillmark();
  }
  const int num_covariates = static_cast<int>(tokens.size()) - 1;
  // The first token names the disease column. A header of 21 tokens gives 20 covariates, which
  // with K make 21 variables and stop the run here, so at most 19 covariates pass.
  if (num_covariates + 1 > kMaxVariables) {
    std::printf(
        "\nError: '%s' names %d covariates; at most %d are allowed (%d variables with the "
        "genetic variables).\n",
        path.c_str(), num_covariates, kMaxVariables - 1, kMaxVariables);
    kill_Quillmark();
  }
  option.clear_variables();
  for (int j = 0; j < num_covariates; ++j) {
    const std::string name(tokens[static_cast<std::size_t>(j) + 1]);
    // K and L are the genetic variables named in EFFECT and TEST, so a covariate with either name
    // could not be told apart from them.
    if (name == "K" || name == "L") {
      std::printf("\nError: Column name '%s' in '%s' is reserved for a genetic variable.\n",
                  name.c_str(), path.c_str());
      kill_Quillmark();
    }
    if (find_name(option, name, j) >= 0) {
      std::printf("\nError: Column name '%s' appears more than once in '%s'.\n", name.c_str(),
                  path.c_str());
      kill_Quillmark();
    }
    option.add_variable(name);
  }
  option.num_covariates = num_covariates;
  option.num_genetic_names = 1;
  // K follows the covariates at position num_covariates, with its main effect in the model and
  // tested; L is added only when EFFECT names it.
  option.add_variable("K");
  effect(option, num_covariates, num_covariates) = 2;
}

// CATEGORICAL and DEPENDENT: each value must be a covariate name.
template <typename Mark>
void take_covariate_list(OPTION& option, const Tokens& t, const char* head, const char* error,
                         Mark mark) {
  std::printf("%s", head);
  for (std::size_t v = 2; v < t.size(); ++v) {
    // The search covers covariates only, so K and L are refused. Without a PHENOTYPE_FILE line
    // there are no covariates, so every name is refused and the message names
    // option.phenotype_file.
    const int j = find_name(option, t[v], option.num_covariates);
    if (j < 0) {
      std::printf(error, option.phenotype_file.c_str());
      kill_Quillmark();
    }
    mark(j);
    std::printf(" '%s'", t[v].c_str());
  }
}

// An EFFECT name: a known variable, or K or L, which are added to the genetic variables.
int resolve_effect_name(OPTION& option, const std::string& name) {
  // When the table came from set_default_options or a phenotype header, K is already in it, so
  // only L is appended here. Example: with covariates age and sex, K is at 2, and "EFFECT = K L"
  // puts L at 3 and raises num_genetic_names to 2.
  int j = find_name(option, name, num_names(option));
  if (j >= 0) return j;
  if (name != "K" && name != "L") {
    std::printf("\nError: Unknown effect '%s' in EFFECT\n", name.c_str());
    kill_Quillmark();
  }
  j = num_names(option);
  // j is the number of names so far, so a 21st variable stops the run here.
  if (j >= kMaxVariables) {
    std::printf(
        "\nError: No room for '%s' in EFFECT: at most %d variables, covariates and genetic "
        "variables together.\n",
        name.c_str(), kMaxVariables);
    kill_Quillmark();
  }
  option.add_variable(name);
  ++option.num_genetic_names;
  return j;
}

void take_effect(OPTION& option, const Tokens& t) {
  // Every flag is zeroed first, so the last EFFECT line replaces any earlier one along with its
  // TEST marks. Names added earlier, such as L, stay in the table.
  for (std::vector<int>& row : option.effect_table) std::fill(row.begin(), row.end(), 0);
  std::printf("        -- Disease model includes effects:");
  for (std::size_t v = 2; v < t.size(); ++v) {
    const std::string& term = t[v];
    const std::size_t star = term.find('*');
    if (star == std::string::npos) {
      const int j = resolve_effect_name(option, term);
      effect(option, j, j) = 1;
    } else {
      const int i = resolve_effect_name(option, term.substr(0, star));
      const int j = resolve_effect_name(option, term.substr(star + 1));
      // A product is flagged on both sides of the diagonal; "age*age" sets the main effect of age.
      effect(option, i, j) = 1;
      effect(option, j, i) = 1;
    }
    std::printf(" '%s'", term.c_str());
  }
  // K's main effect, at position num_covariates, stays in the model and tested whether or not it
  // was named. Example: "EFFECT = age" gives age the flag 1 and K the flag 2.
  effect(option, option.num_covariates, option.num_covariates) = 2;
  option.given.add(Setting::kEffect);
  std::printf("\n");
}

int resolve_test_name(const OPTION& option, const std::string& name) {
  // TEST never adds names, so L must already have come from EFFECT.
  const int j = find_name(option, name, num_names(option));
  if (j < 0) {
    std::printf("\nError: Unknown effect '%s' in TEST\n", name.c_str());
    kill_Quillmark();
  }
  return j;
}

void take_test(OPTION& option, const Tokens& t) {
  std::printf("        -- Joint testing of effects:");
  for (std::size_t v = 2; v < t.size(); ++v) {
    const std::string& term = t[v];
    const std::size_t star = term.find('*');
    int i = 0;
    int j = 0;
    if (star == std::string::npos) {
      i = j = resolve_test_name(option, term);
    } else {
      i = resolve_test_name(option, term.substr(0, star));
      j = resolve_test_name(option, term.substr(star + 1));
    }
    // Only terms already in EFFECT can be tested, and earlier marks are kept, so several TEST
    // lines add up. Example: "EFFECT = age K" followed by "TEST = age" leaves both age and K at 2.
    if (effect(option, i, j) == 0) {
      std::printf("\nError: '%s' in TEST is not in EFFECT.\n", term.c_str());
      kill_Quillmark();
    }
    effect(option, i, j) = 2;
    effect(option, j, i) = 2;
    std::printf(" '%s'", term.c_str());
  }
  option.given.add(Setting::kTest);
  std::printf("\n");
}

void take_line(OPTION& option, const Tokens& t, SpecState& state) {
  const std::string& key = t[0];
  if (key == "PHENOTYPE_FILE") {
    take_phenotype_file(option, t, state);
  } else if (key == "RAW_INTENSITY_DAT_FILE") {
    take_input_path(t, option, Setting::kRawIntensityDatFile, option.raw_intensity_dat_file,
                    "        -- Raw intensities read from '%s'\n");
  } else if (key == "RAW_INTENSITY_INFO_FILE") {
    take_input_path(t, option, Setting::kRawIntensityInfoFile, option.raw_intensity_info_file,
                    "        -- Information on raw intensities read from '%s'\n");
  } else if (key == "CALLED_CN_DAT_FILE") {
    take_input_path(t, option, Setting::kCalledCnDatFile, option.called_cn_dat_file,
                    "        -- Called CNs read from '%s'\n");
  } else if (key == "CALLED_CN_INFO_FILE") {
    take_input_path(t, option, Setting::kCalledCnInfoFile, option.called_cn_info_file,
                    "        -- Information on called CNs read from '%s'\n");
  } else if (key == "RESULT_FILE") {
    // The result file is written rather than read, so its existence is not checked.
    option.given.add(Setting::kResultFile);
    option.result_file = t[2];
    std::printf("        -- Results outputed to '%s'\n", option.result_file.c_str());
  } else if (key == "DESIGN") {
    check_word(t, {"case-control"},
               "\nError: DESIGN must be 'case-control' for the current version.");
    option.given.add(Setting::kDesign);
    option.design = t[2];
    std::printf("        -- Study design is '%s'\n", option.design.c_str());
  } else if (key == "ARRAY_TYPE") {
    check_word(t, {"I", "A", "T"}, "\nError: ARRAY_TYPE must be 'I', 'A' or 'T'.");
    option.given.add(Setting::kArrayType);
    // Only the first character of the accepted word is passed to array_type_of.
    option.array_type = array_type_of(t[2][0]);
    std::printf("        -- Raw intensities from array '%c'\n", letter_of(option.array_type));
  } else if (key == "PROBE_TYPE") {
    check_word(t, {"SNP", "CN"}, "\nError: PROBE_TYPE must be 'SNP' or 'CN'.");
    option.given.add(Setting::kProbeType);
    option.probe_type = t[2] == "CN" ? ProbeType::kCn : ProbeType::kSnp;
    std::printf("        -- Request analysis at probe '%s'\n", probe_type_name(option.probe_type));
  } else if (key == "EFFECT_MODE") {
    check_word(t, {"additive"}, "\nError: EFFECT_MODE must be 'additive' for this version.");
    option.given.add(Setting::kEffectMode);
    option.effect_mode = t[2];
    std::printf("        -- Effect mode set to be '%s'\n", option.effect_mode.c_str());
  } else if (key == "DIFFERENTIAL_MEASUREMENT_ERRORS") {
    check_word(t, {"1", "0"}, "\nError: DIFFERENTIAL_MEASUREMENT_ERRORS must be '1' or '0'.");
    option.given.add(Setting::kDifferentialMeasurementErrors);
    option.differential_measurement_errors = t[2] == "1" ? 1 : 0;
    std::printf("        -- DIFFERENTIAL_MEASUREMENT_ERRORS set to be '%s'\n", t[2].c_str());
  } else if (key == "CATEGORICAL") {
    state.names_used = true;
    // All marks are cleared first, so only the last CATEGORICAL line counts; DEPENDENT below does
    // the same with 'I'.
    std::fill(option.is_categorical.begin(), option.is_categorical.end(), 0);
    take_covariate_list(
        option, t, "        -- Categorical covariates:",
        "\nError: CATEGORICAL must take values among the column names of '%s'.\n",
        [&option](int j) { option.is_categorical[static_cast<std::size_t>(j)] = 1; });
    option.given.add(Setting::kCategorical);
    std::printf("\n");
  } else if (key == "DEPENDENT") {
    state.names_used = true;
    std::fill(option.dependence.begin(), option.dependence.end(), 'I');
    take_covariate_list(option, t, "        -- Covariates correlated with genetic effects:",
                        "\nError: DEPENDENT must take values among the column names of '%s'.\n",
                        [&option](int j) { option.dependence[static_cast<std::size_t>(j)] = 'D'; });
    option.given.add(Setting::kDependent);
    std::printf("\n");
  } else if (key == "EFFECT") {
    state.names_used = true;
    take_effect(option, t);
  } else if (key == "TEST") {
    state.names_used = true;
    take_test(option, t);
  } else {
    // This branch takes any first token not matched above, including a keyword in lower case.
    note_error_hint(unknown_keyword_hint(t));
    std::printf("\nError: Unknown KEYWORD '%s'.\n", key.c_str());
    kill_Quillmark();
  }
}

}  // namespace

bool phenotype_header_missing(std::string_view first_token) {
  // Only a finite number marks a data line; the missing-value words are names here.
  double value = 0.0;
  std::string_view digits = first_token;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  // The leading-character test keeps words such as NA, nan or inf from counting as numbers,
  // whatever parse_double makes of them. Example: "-0.5" or ".5" marks a data line, while "status"
  // is a header.
  if (digits.empty() || !((digits[0] >= '0' && digits[0] <= '9') || digits[0] == '.')) return false;
  return parse_double(first_token, value) && std::isfinite(value);
}

void read_spec_file(OPTION& option) {
  LineReader reader(kProgramInput);
  // Read once: a specification file may come from a pipe.
  if (!reader.open(option.spec_file, 1, true)) {
    // A path named with --spec_file gets the relative-path hint; the default path gets a pointer
    // to --spec_file instead.
    if (option.given.has(Setting::kSpecFile)) {
      note_missing_file_hint(option.spec_file);
    } else {
      note_error_hint("Name the specification file with --spec_file PATH (see 'quillmark --help').");
    }
    std::printf("\nError: '%s' does not exist.\n", option.spec_file.c_str());
    kill_Quillmark();
  }
  std::vector<SpecLine> lines;
  std::string_view line;
  for (long number = 1; reader.next_line(line); ++number) {
    const std::vector<std::string_view> tokens = split_tokens(line);
    // Lines without tokens are dropped, but they still count toward the numbers of later lines.
    if (!tokens.empty()) lines.push_back({number, Tokens(tokens.begin(), tokens.end())});
  }

  // Every keyword needs a separator and at least one value; this is checked before any
  // setting is taken.
  for (const SpecLine& l : lines) {
    // Example: "EFFECT =" holds two tokens and stops the run here, before any line has been taken.
    if (l.tokens.size() < 3) {
      note_error_location(option.spec_file, l.number);
      note_error_hint(short_line_hint(l.tokens));
      std::printf("\nError: '%s' cannot be empty.\n", l.tokens[0].c_str());
      kill_Quillmark();
    }
  }

  SpecState state;
  long array_type_line = 0;
  long probe_type_line = 0;
  for (const SpecLine& l : lines) {
    // The context is reset for each line so that a hint from the line before does not carry over;
    // any error while taking this line names it.
    clear_error_context();
    note_error_location(option.spec_file, l.number);
    // "EFFECT =K age" takes "=K" for the separator and K is lost: an error on this line
    // says so.
    if (l.tokens[1] != "=" && l.tokens[1].find('=') != std::string::npos) {
      note_error_hint("'" + l.tokens[1] + "' was taken for the separator: put blanks on both "
                      "sides of '=': '" + with_blanks_around_equals(l.tokens) + "'.");
    }
    take_line(option, l.tokens, state);
    // The last ARRAY_TYPE and PROBE_TYPE lines are the ones in effect, so their numbers are kept
    // for the errors below.
    if (l.tokens[0] == "ARRAY_TYPE") array_type_line = l.number;
    if (l.tokens[0] == "PROBE_TYPE") probe_type_line = l.number;
  }
  clear_error_context();

  const int n = num_names(option);
  // The upper triangle decides: a 1 or 2 there is copied below the diagonal, and any other value
  // clears both halves.
  for (int i = 0; i < n; ++i) {
    for (int j = i; j < n; ++j) {
      const int value = effect(option, i, j);
      if (value == 1 || value == 2) {
        effect(option, j, i) = value;
      } else {
        effect(option, i, j) = 0;
        effect(option, j, i) = 0;
      }
    }
  }

  if (option.array_type == ArrayType::kTotalOnly && option.probe_type == ProbeType::kSnp) {
    note_error_location(option.spec_file, array_type_line);
    // The hint points to the PROBE_TYPE line when one was given; otherwise it says that SNP is the
    // default.
    note_error_hint(probe_type_line > 0
                        ? "Array type T has CN probes only: set PROBE_TYPE = CN (line " +
                              std::to_string(probe_type_line) + ") or another ARRAY_TYPE."
                        : "Array type T has CN probes only: add PROBE_TYPE = CN (SNP is the "
                          "default) or set another ARRAY_TYPE.");
    std::printf("\nError: Probe type 'SNP' not allowed when 'ARRAY_TYPE = T'");
    kill_Quillmark();
  }
  // find_name gives -1 when L is absent, which is below num_covariates. Since no covariate may be
  // named L, finding it anywhere means EFFECT put it in the name table.
  if (option.probe_type == ProbeType::kCn && find_name(option, "L", n) >= option.num_covariates) {
    note_error_location(option.spec_file, probe_type_line);
    note_error_hint("L, the B allele copies, exists at SNP probes only: take L out of EFFECT and "
                    "TEST, or set PROBE_TYPE = SNP.");
    std::printf("\nError: Effect 'L' not allowed when 'PROBE_TYPE = CN'\n");
    kill_Quillmark();
  }
}

}  // namespace quillmark
