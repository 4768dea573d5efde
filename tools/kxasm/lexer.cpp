/*
 * Cuts a source line into tokens and supplies the character tests and number parsing used on their
 * text. Tokenize decides only where a token starts and ends; what it means is settled later.
 * ParseInteger and ParseFloat answer with a Number code and write their output only on kOk, so a
 * caller must test the code before it reads the value.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "assembler.h"

namespace kxasm::detail {

namespace {
bool IsSeparator(char c) { return IsSpace(c) || c == ','; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '.'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || IsDigit(c); }
}  // namespace

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool CommentStarts(std::string_view line, size_t i) {
  return line[i] == ';' || (line[i] == '/' && i + 1 < line.size() && line[i + 1] == '/');
}

bool IsIdentifier(std::string_view s) {
  if (s.empty() || !IsIdentStart(s[0])) return false;
  return std::all_of(s.begin(), s.end(), IsIdentChar);
}

// Quotes text for a message, cut to its first 40 bytes; a tab shows as \x09.
std::string Shown(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  size_t n = std::min<size_t>(s.size(), 40);
  for (size_t i = 0; i < n; ++i) {
    // Unsigned, since a negative char would give a negative index into kHex.
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  if (s.size() > n) out += "...";
  return "'" + out + "'";
}

// Decimal or 0x hex, with an optional sign. Values are kept in 64 bits; anything
// past 2^36 is reported as too big without being accumulated further.
Number ParseInteger(std::string_view s, int64_t* out) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // Needs a digit after the prefix: a bare "0x" is read as decimal and fails at the 'x'.
  bool hex = s.size() - i > 2 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X');
  if (hex) i += 2;
  if (i >= s.size()) return Number::kBad;
  uint64_t v = 0;
  bool big = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    int digit;
    if (IsDigit(c)) {
      digit = c - '0';
    } else if (hex && IsHexDigit(c)) {
      digit = (c | 0x20) - 'a' + 10;
    } else {
      return Number::kBad;
    }
    // The digits after a too-big value are still checked, so a long number with a stray letter is
    // kBad, not kTooBig. Before the cut-off v is at most 2^36, so one more step cannot overflow 64
    // bits.
    if (!big) v = v * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    if (v > (uint64_t{1} << 36)) big = true;
  }
  if (big) return Number::kTooBig;
  *out = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  return Number::kOk;
}

// A digit before any exponent is required, and a point, exponent or 'f' must set it apart from an
// integer: "5.", ".5", "1e3" and "5f" pass, while "5", "." and "1e" do not. "0x1f" stops at the
// 'x' and so stays an integer.
bool LooksLikeFloat(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  bool point = false, exponent = false, suffix = false;
  while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    point = true;
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    exponent = true;
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  if (i < s.size() && (s[i] == 'f' || s[i] == 'F')) {
    suffix = true;
    ++i;
  }
  return i == s.size() && (point || exponent || suffix);
}

// Keeps out the hex that ParseInteger would take; a sign alone is refused.
bool IsDecimalInteger(std::string_view s) {
  size_t sign = !s.empty() && (s[0] == '+' || s[0] == '-');
  return s.size() > sign && std::all_of(s.begin() + sign, s.end(), IsDigit);
}

// A float literal (or a plain decimal integer, for f32:), rounded once to single
// precision by the C library's conversion.
Number ParseFloat(std::string_view s, float* out) {
  if (!LooksLikeFloat(s) && !IsDecimalInteger(s)) return Number::kBad;
  std::string text(s);
  if (text.back() == 'f' || text.back() == 'F') text.pop_back();
  float v = std::strtof(text.c_str(), nullptr);
  // 1e39 becomes infinity here and is refused.
  if (std::isinf(v) || std::isnan(v)) return Number::kTooBig;
  *out = v;
  return Number::kOk;
}

// Every token of the line; a mistake in one token is reported and the rest of the
// line is still read, so that all its mistakes are seen at once.
void Assembler::Tokenize(std::string_view line, int lineNo, std::vector<Token>* tokens) {
  size_t i = 0;
  while (i < line.size()) {
    if (IsSeparator(line[i])) {
      ++i;
      continue;
    }
    if (CommentStarts(line, i)) break;
    int column = static_cast<int>(std::min<size_t>(i + 1, 0x7FFFFFFF));
    size_t j = i;
    if (line[i] == '"') {
      j = line.find('"', i + 1);
      // Searching straight for the quote lets a name hold spaces, commas and ';'.
      if (j == std::string_view::npos) {
        Error(lineNo, column, "name has no closing '\"'");
        // Where the name was meant to end is unknown, so the rest of the line is given up.
        tokens->push_back({line.substr(i, 1), column, true});
        return;
      }
      ++j;
      if (j < line.size() && !IsSeparator(line[j]) && !CommentStarts(line, j)) {
        Error(lineNo, static_cast<int>(j + 1),
              "unexpected " + Shown(line.substr(j, 1)) + " after the closing '\"' of a name");
        tokens->push_back({line.substr(i, j - i), column, true});
        while (j < line.size() && !IsSeparator(line[j]) && !CommentStarts(line, j)) ++j;
        i = j;
        continue;
      }
    } else {
      while (j < line.size() && !IsSeparator(line[j]) && line[j] != '"' && !CommentStarts(line, j)) ++j;
    }
    tokens->push_back({line.substr(i, j - i), column});
    // Always moves on: line[i] was no separator, quote or comment start, so a word has at least
    // one character.
    i = j;
  }
}

}  // namespace kxasm::detail
