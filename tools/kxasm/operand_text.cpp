/*
 * Turns one token into an Item with its kind, column and value. Operand tries the forms in a fixed
 * order: raw byte, "end", quoted name, '@' label, prefixed value, plain number. Integers with a
 * stated range go through Ranged. Mistakes are reported at the token's column, and the item may by
 * then be partly filled, so it is usable only when the result is true.
 */
#include "assembler.h"

#include <cstdint>

#include "engine/bytecode.h"

namespace kxasm::detail {

// `digits` is the part of the token to parse, while `t` gives the column and the text to show;
// both limits are inclusive.
bool Assembler::Ranged(const Token& t, int lineNo, std::string_view digits, int64_t lo, int64_t hi,
                       const char* what, int64_t* out) {
  Number n = ParseInteger(digits, out);
  if (n == Number::kBad) return Error(lineNo, t.column, "bad number in " + Shown(t.text));
  // kTooBig must be tested first, since *out is not written in that case.
  if (n == Number::kTooBig || *out < lo || *out > hi)
    return Error(lineNo, t.column,
                 std::string(what) + " " + std::string(digits) + " is out of range " + std::to_string(lo) + "-" +
                     std::to_string(hi));
  return true;
}
bool Assembler::Operand(const Token& t, int lineNo, bool rawByte, Item* item) {
  std::string_view s = t.text;
  item->column = t.column;
  // Only a bare number will do here: "end" or "u8:5" is a bad number as a raw byte.
  if (rawByte) {
    item->kind = Kind::kByte;
    return Ranged(t, lineNo, s, 0, 255, "byte", &item->value);
  }
  if (s == "end") {
    item->kind = Kind::kEnd;
    return true;
  }
  // The token still has both its quotes. It must not be empty, as its first character is read
  // unchecked.
  if (s[0] == '"') {
    std::string_view inner = s.substr(1, s.size() - 2);
    if (inner.size() > static_cast<size_t>(krix::kNameSize))
      return Error(lineNo, t.column,
                   "name " + Shown(inner) + " is " + std::to_string(inner.size()) +
                       " bytes long; a name field holds at most " + std::to_string(krix::kNameSize));
    item->kind = Kind::kName;
    item->text = std::string(inner);
    return true;
  }
  if (s[0] == '@') {
    std::string_view label = s.substr(1);
    if (!IsIdentifier(label)) return Error(lineNo, t.column, "bad label name " + Shown(label) + " after '@'");
    item->kind = Kind::kTarget;
    item->text = std::string(label);
    // The name's length is known but not whether the label exists; the column is one further on,
    // past the '@'.
    result_.symbols.labelUses.push_back({item->text, {lineNo, t.column + 1, static_cast<int>(label.size())}});
    return true;
  }
  size_t colon = s.find(':');
  if (colon != std::string_view::npos) {
    std::string_view prefix = s.substr(0, colon), value = s.substr(colon + 1);
    bool known = prefix == "g" || prefix == "l" || prefix == "u8" || prefix == "u16" || prefix == "i32" ||
                 prefix == "f32";
    // A word such as "loop:" among the operands is most likely a misplaced label, so it gets its
    // own message instead of the one for an unknown prefix.
    if (!known && value.empty() && IsIdentifier(prefix))
      return Error(lineNo, t.column, "label " + Shown(prefix) + " must stand at the start of its line");
    if (known && value.empty()) return Error(lineNo, t.column, "missing value after " + Shown(s));
    if (prefix == "g") {
      item->kind = Kind::kGlobal;
      return Ranged(t, lineNo, value, 0, 0xFFFF, "global offset", &item->value);
    }
    if (prefix == "l") {
      item->kind = Kind::kLocal;
      return Ranged(t, lineNo, value, 0, krix::kLocalSlots - 1, "local index", &item->value);
    }
    if (prefix == "u8") {
      item->kind = Kind::kU8;
      return Ranged(t, lineNo, value, 0, 0xFF, "u8 value", &item->value);
    }
    if (prefix == "u16") {
      item->kind = Kind::kU16;
      return Ranged(t, lineNo, value, 0, 0xFFFF, "u16 value", &item->value);
    }
    if (prefix == "i32") {
      item->kind = Kind::kInt32;
      // `typed` tells CheckLayout that the bits are meant as written: i32:5 may stand where a
      // float is due, a plain 5 may not.
      item->typed = true;
      // Covers signed and unsigned 32-bit values, so -1 and 0xFFFFFFFF both pass.
      return Ranged(t, lineNo, value, INT32_MIN, UINT32_MAX, "i32 value", &item->value);
    }
    if (prefix == "f32") {
      item->kind = Kind::kFloat;
      item->typed = true;
      Number n = ParseFloat(value, &item->f);
      if (n == Number::kBad) return Error(lineNo, t.column, "bad float in " + Shown(s));
      if (n == Number::kTooBig) return Error(lineNo, t.column, "float " + std::string(value) + " is out of range");
      return true;
    }
    return Error(lineNo, t.column, "unknown operand prefix " + Shown(s.substr(0, colon + 1)));
  }
  // A sign or point counts only with a digit or point after it, so "-" and "-x" are not numbers
  // but "-.5" is.
  bool numeric = IsDigit(s[0]) || ((s[0] == '-' || s[0] == '+' || s[0] == '.') && s.size() > 1 &&
                                   (IsDigit(s[1]) || s[1] == '.'));
  // The word is stored with the error count before Error adds its message, which makes that count
  // the message's index.
  if (!numeric) {
    // A bare word may be a label that lacks its '@'; that is only known at the end.
    if (IsIdentifier(s) && !Full()) bareWords_.push_back({result_.errors.size(), std::string(s)});
    return Error(lineNo, t.column,
                 "unexpected " + Shown(s) + ": expected an operand (number, g:N, l:N, u8:N, u16:N, @label, \"name\" or end)");
  }
  // Must come before the integer branch, where "1.5" would be a bad number.
  if (LooksLikeFloat(s)) {
    item->kind = Kind::kFloat;
    item->text = std::string(s);
    if (ParseFloat(s, &item->f) != Number::kOk)
      return Error(lineNo, t.column, "float " + std::string(s) + " is out of range");
    return true;
  }
  item->kind = Kind::kInt32;
  item->text = std::string(s);
  Number n = ParseInteger(s, &item->value);
  if (n == Number::kBad) return Error(lineNo, t.column, "bad number " + Shown(s));
  if (n == Number::kTooBig || item->value < INT32_MIN || item->value > UINT32_MAX)
    return Error(lineNo, t.column, "integer " + std::string(s) + " does not fit 32 bits");
  return true;
}


}  // namespace kxasm::detail
