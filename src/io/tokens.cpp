/*
 * Splits lines into tokens separated by blanks and turns tokens into int and double values.
 * read_numbers is the readers' loop: it tries parse_plain_decimal at each token and falls back to
 * parse_double on the whole token. parse_double tries the plain form, then "na" in any case as
 * NaN, then std::from_chars, and leaves out-of-range results to strtod. with_thousands_separators
 * and shown_token format counts and long tokens for messages.
 */
#include "io/tokens.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace quillmark {

namespace {
// Only `a` is folded to lower case, so `b` must already be lower case, as "na" is.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

// std::from_chars takes neither a leading '+' nor white space; a sign after '+' is
// not a number.
std::string_view without_plus(std::string_view token) {
  if (token.size() >= 2 && token[0] == '+' && token[1] != '+' && token[1] != '-') {
    token.remove_prefix(1);
  }
  return token;
}
}  // namespace

std::string with_thousands_separators(std::size_t value) {
  std::string digits = std::to_string(value);
  // Inserting from the right keeps the earlier positions valid, e.g. 1234567 becomes "1234,567" at
  // 4, then "1,234,567" at 1.
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(static_cast<std::size_t>(at), ",");
  return digits;
}

std::string shown_token(std::string_view token) {
  constexpr std::size_t kShown = 40;
  if (token.size() <= kShown) return std::string(token);
  return std::string(token.substr(0, kShown)) + "... (" + with_thousands_separators(token.size()) +
         " characters)";
}

// `pos` moves past the token, so repeated calls walk a line's tokens in order; on false `pos` is
// at the line's end.
bool next_token(std::string_view line, std::size_t& pos, std::string_view& token) {
  while (pos < line.size() && is_blank_char(line[pos])) ++pos;
  if (pos >= line.size()) return false;
  const std::size_t start = pos;
  while (pos < line.size() && !is_blank_char(line[pos])) ++pos;
  token = line.substr(start, pos - start);
  return true;
}

bool has_token(std::string_view line) {
  for (char c : line) {
    if (!is_blank_char(c)) return true;
  }
  return false;
}

std::vector<std::string_view> split_tokens(std::string_view line) {
  std::vector<std::string_view> tokens;
  std::size_t pos = 0;
  std::string_view token;
  while (next_token(line, pos, token)) tokens.push_back(token);
  return tokens;
}

NumbersRead read_numbers(std::string_view line, std::size_t& pos, std::span<double> values) {
  const char* const begin = line.data();
  const char* const end = begin + line.size();
  const char* p = begin + pos;
  NumbersRead read;
  std::size_t i = 0;
  for (; i < values.size(); ++i) {
    while (p != end && is_blank_char(*p)) ++p;
    // The line ran out before `values` was filled: `count` says how many were read.
    if (p == end) {
      read.stop = NumberToken::kNone;
      break;
    }
    const char* stop = parse_plain_decimal(p, end, values[i]);
    // Forms the fast path refuses (exponents, "na", long mantissas) are re-read as a whole token;
    // `at` then lies just past it.
    if (stop == nullptr) [[unlikely]] {
      std::size_t at = static_cast<std::size_t>(p - begin);
      std::string_view token;
      next_token(line, at, token);
      if (!parse_double(token, values[i])) {
        read.stop = NumberToken::kNotNumber;
        read.token = token;
        break;
      }
      stop = begin + at;
    }
    p = stop;
  }
  read.count = i;
  // After a token that is not a number, `p` was never moved past it, so `pos` is left at that
  // token's start.
  pos = static_cast<std::size_t>(p - begin);
  return read;
}

bool parse_int(std::string_view token, int& value) {
  token = without_plus(token);
  const char* end = token.data() + token.size();
  const auto [ptr, ec] = std::from_chars(token.data(), end, value);
  return ec == std::errc() && ptr == end && !token.empty();
}

bool parse_double(std::string_view token, double& value) {
  const char* const token_end = token.data() + token.size();
  if (!token.empty() &&
      parse_plain_decimal(token.data(), token_end, value) == token_end)
    return true;
  if (equals_ignoring_case(token, "na")) {
    value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  token = without_plus(token);
  const char* end = token.data() + token.size();
  const auto [ptr, ec] = std::from_chars(token.data(), end, value, std::chars_format::general);
  if (ptr != end || token.empty()) return false;
  // from_chars gives no value when out of range; strtod rounds instead. "1e-400" becomes a tiny or
  // zero double, while "1e400" gives infinity and is refused.
  if (ec == std::errc::result_out_of_range) {
    // Overflow is not a value the run can use; underflow is taken as the nearest double.
    const std::string copy(token);
    const double rounded = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(rounded)) return false;
    value = rounded;
    return true;
  }
  return ec == std::errc();
}

}  // namespace quillmark
