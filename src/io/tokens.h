#pragma once
// Tokens of a text line: the white-space tokenizer, exact number parsing (the plain
// decimals of array exports in one pass) and tokens as messages show them.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "io/plain_decimal.h"

namespace quillmark {

// "1,234,567": a count as messages show it.
std::string with_thousands_separators(std::size_t value);

// A token as error messages show it: whole when short, else its start and its length,
// so that a line without breaks is never echoed whole.
std::string shown_token(std::string_view token);

// True for the white space that separates tokens: blank, tab, carriage return,
// vertical tab and form feed (line breaks never reach the tokenizer).
constexpr bool is_blank_char(char c) {
  return plain_decimal_detail::ends_token(c);
}

// Moves `pos` past the next token of `line` and returns it in `token`; false when no
// token is left.
bool next_token(std::string_view line, std::size_t& pos, std::string_view& token);
// True when `line` holds at least one token.
bool has_token(std::string_view line);
// All tokens of `line`, in order.
std::vector<std::string_view> split_tokens(std::string_view line);

// What next_number found at the position it was given.
enum class NumberToken {
  kNumber,     // a number, in `value`
  kNotNumber,  // a token that is not a number
  kNone,       // no token is left on the line
};

// The next token of `line` from `pos` and its value as parse_double reads it, in one
// pass over the characters for the plain decimals of array exports (the hot loop of the
// readers); `pos` moves past the token, and `token` is the token read (for messages).
inline NumberToken next_number(std::string_view line, std::size_t& pos, std::string_view& token,
                               double& value);

// Where read_numbers stopped.
struct NumbersRead {
  std::size_t count = 0;                     // numbers read, in values[0, count)
  NumberToken stop = NumberToken::kNumber;   // kNumber: every value was read; kNotNumber:
                                             // the next token is not a number; kNone: the
                                             // line ended first
  std::string_view token;                    // the token that is not a number
};

// The tokens of `line` from `pos`, in order, read into `values` as next_number reads
// them, until every value is read, a token is not a number or the line ends; `pos` moves
// past the last number read, or to the token or the line end where it stopped. The
// readers' loop over a line of intensities.
NumbersRead read_numbers(std::string_view line, std::size_t& pos, std::span<double> values);

// Parses the whole token as a decimal integer (an optional leading '+' or '-'); false
// when it is not one or does not fit an int.
bool parse_int(std::string_view token, int& value);
// Parses the whole token as a decimal floating-point number (an optional leading '+'
// or '-'). The missing-value words NA, NaN and nan and the words inf and infinity, in
// any case, give a non-finite value. False when the token is none of these.
bool parse_double(std::string_view token, double& value);

inline NumberToken next_number(std::string_view line, std::size_t& pos, std::string_view& token,
                               double& value) {
  const char* const begin = line.data();
  const char* const end = begin + line.size();
  const char* p = begin + pos;
  while (p != end && is_blank_char(*p)) ++p;
  if (p == end) [[unlikely]] {
    pos = line.size();
    return NumberToken::kNone;
  }
  if (const char* stop = parse_plain_decimal(p, end, value)) {
    token = std::string_view(p, static_cast<std::size_t>(stop - p));
    pos = static_cast<std::size_t>(stop - begin);
    return NumberToken::kNumber;
  }
  pos = static_cast<std::size_t>(p - begin);
  next_token(line, pos, token);
  return parse_double(token, value) ? NumberToken::kNumber : NumberToken::kNotNumber;
}

}  // namespace quillmark
