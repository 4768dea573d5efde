#include "kxasm.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "commands/command_table.h"
#include "kx_builder.h"

namespace kxasm {
namespace {

struct NameEntry {
  const char* name;
  uint16_t opcode;
};

// Only the names and opcodes of the command list are taken, not the handlers, so the
// assembler links none of the library's code.
#define KXASM_NAME_ENTRY(op, name, Handler, layout) {#name, op},
constexpr NameEntry kExtendedNames[] = {KRIX_COMMANDS(KXASM_NAME_ENTRY)};
#undef KXASM_NAME_ENTRY

// The host opcodes that the library performs itself, so that add-on scripts can use
// their own labels with them.
constexpr NameEntry kControlFlowNames[] = {{"jump", 2}, {"jump_if_false", 77}, {"gosub", 80}};

constexpr int32_t kLocalSlotCount = 18;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool IsSeparator(char c) { return IsSpace(c) || c == ','; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '.'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || IsDigit(c); }
bool CommentStarts(std::string_view line, size_t i) {
  return line[i] == ';' || (line[i] == '/' && i + 1 < line.size() && line[i + 1] == '/');
}

bool IsIdentifier(std::string_view s) {
  if (s.empty() || !IsIdentStart(s[0])) return false;
  return std::all_of(s.begin(), s.end(), IsIdentChar);
}

// A token as it may be shown in a message: unprintable bytes escaped, long ones cut.
std::string Shown(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  size_t n = std::min<size_t>(s.size(), 40);
  for (size_t i = 0; i < n; ++i) {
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

enum class Number { kOk, kBad, kTooBig };

// Decimal or 0x hex, with an optional sign. Values are kept in 64 bits; anything
// past 2^36 is reported as too big without being accumulated further.
Number ParseInteger(std::string_view s, int64_t* out) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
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
    if (!big) v = v * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    if (v > (uint64_t{1} << 36)) big = true;
  }
  if (big) return Number::kTooBig;
  *out = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  return Number::kOk;
}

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
  if (std::isinf(v) || std::isnan(v)) return Number::kTooBig;
  *out = v;
  return Number::kOk;
}

struct Token {
  std::string_view text;
  int column;
};

enum class Kind { kInt32, kFloat, kGlobal, kLocal, kU8, kU16, kTarget, kName, kEnd, kByte };

struct Item {
  Kind kind;
  int64_t value = 0;
  float f = 0;
  std::string text;
  int column = 0;
  bool typed = false;  // written with i32: or f32:, so taken as meant
};

// Operand layouts of the named commands, one word per operand in code order:
//   NAME:v  a value (any typed operand)      NAME:f  a value meant as a float
//   NAME:V  a variable (g: or l:)            NAME:N  a name field in quotes
//   NAME:n  a count; when written as a number it fixes how many values NAME:a takes
//   NAME:a  that many values                 list     values, then end
//   results variables, then end
// A command written by number, or named with .opcode, is not checked.
struct Layout {
  uint16_t opcode;
  const char* operands;
};
constexpr Layout kLayouts[] = {
    {2, "target:v"},
    {77, "target:v"},
    {80, "target:v"},
    {1500, ""},
    {1501, "name:N"},
    {1502, "name:N list"},
    {1503, "address:v size:v value:v protect:v"},
    {1504, "address:v size:v protect:v result:V"},
    {1505, "address:v n:n pops:v arguments:a list"},
    {1506, "address:v n:n pops:v arguments:a result:V list"},
    {1507, "address:v object:v n:n pops:v arguments:a list"},
    {1508, "address:v object:v n:n pops:v arguments:a result:V list"},
    {1509, "build:V"},
    {1510, "handle:v address:V"},
    {1511, "handle:v address:V"},
    {1512, "handle:v address:V"},
    {1513, "address:v handle:V"},
    {1514, "address:v handle:V"},
    {1515, "address:v handle:V"},
    {1516, "record:V"},
    {1517, "name:N record:V"},
    {1518, "key:v"},
    {1519, "x:f y:f z:f radius:f continue:v exclude:v handle:V"},
    {1520, "x:f y:f z:f radius:f continue:v exclude:v handle:V"},
    {1521, "x:f y:f z:f radius:f continue:v handle:V"},
    {1522, "result:V"},
    {1523, "base:f exponent:f result:V"},
    {1524, "number:f base:f result:V"},
    {1525, "label:v n:n arguments:a results"},
    {1526, "m:n values:a"},
};

const char* LayoutFor(int opcode) {
  for (const Layout& l : kLayouts)
    if (l.opcode == opcode) return l.operands;
  return nullptr;
}

bool IsValue(Kind k) { return k != Kind::kName && k != Kind::kEnd && k != Kind::kByte; }
bool IsVariable(Kind k) { return k == Kind::kGlobal || k == Kind::kLocal; }

std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = s.find(' ', i);
    if (j == std::string_view::npos) j = s.size();
    if (j > i) words.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  return words;
}

class Assembler {
 public:
  Result Run(std::string_view source);

 private:
  bool Error(int line, int column, std::string message);
  bool Full() const { return result_.errors.size() >= kMaxErrors; }
  bool Tokenize(std::string_view line, int lineNo, std::vector<Token>* tokens);
  void Line(std::string_view line, int lineNo);
  bool Command(const Token& t, int lineNo, int* opcode, bool* negate, bool* named);
  bool CheckLayout(const Token& command, int opcode, const std::vector<Item>& items, int lineNo);
  bool Operand(const Token& t, int lineNo, bool rawByte, Item* item);
  bool Ranged(const Token& t, int lineNo, std::string_view digits, int64_t lo, int64_t hi, const char* what,
              int64_t* out);
  void Emit(int opcode, bool negate, const std::vector<Item>& items, int lineNo);
  void ResolveTargets();
  void DefineOpcode(const std::vector<Token>& tokens, size_t k, bool negate, int lineNo);

  struct LabelDef {
    size_t offset;
    int line;
    int column;
  };
  struct LabelRef {
    std::string name;
    int line;
    int column;
  };

  Result result_;
  kx::Script script_;
  std::map<std::string, LabelDef> labels_;
  std::vector<LabelRef> refs_;
  std::map<std::string, int> defined_;  // names given to other opcodes by .opcode
};

// ".opcode NAME NUMBER" names one of the game's own opcodes for the rest of the file.
void Assembler::DefineOpcode(const std::vector<Token>& tokens, size_t k, bool negate, int lineNo) {
  const Token& directive = tokens[k];
  if (negate) {
    Error(lineNo, directive.column, "'.opcode' cannot be negated");
    return;
  }
  if (tokens.size() != k + 3) {
    Error(lineNo, directive.column, "'.opcode' takes a name and an opcode number");
    return;
  }
  const Token& name = tokens[k + 1];
  const Token& number = tokens[k + 2];
  if (!IsIdentifier(name.text) || name.text[0] == '.') {
    Error(lineNo, name.column, "bad command name " + Shown(name.text));
    return;
  }
  std::string key(name.text);
  if (OpcodeForName(key) >= 0 || defined_.count(key) || key == "not" || key == "end") {
    Error(lineNo, name.column, "command name " + Shown(key) + " is already taken");
    return;
  }
  int64_t v;
  if (!Ranged(number, lineNo, number.text, 0, 0x7FFF, "opcode", &v)) return;
  defined_[key] = static_cast<int>(v);
}

bool Assembler::Error(int line, int column, std::string message) {
  if (!Full()) result_.errors.push_back({line, column, std::move(message)});
  return false;
}

bool Assembler::Tokenize(std::string_view line, int lineNo, std::vector<Token>* tokens) {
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
      if (j == std::string_view::npos) return Error(lineNo, column, "name has no closing '\"'");
      ++j;
      if (j < line.size() && !IsSeparator(line[j]) && !CommentStarts(line, j))
        return Error(lineNo, static_cast<int>(j + 1), "unexpected " + Shown(line.substr(j, 1)) +
                                                          " after the closing '\"' of a name");
    } else {
      while (j < line.size() && !IsSeparator(line[j]) && line[j] != '"' && !CommentStarts(line, j)) ++j;
    }
    tokens->push_back({line.substr(i, j - i), column});
    i = j;
  }
  return true;
}

bool Assembler::Command(const Token& t, int lineNo, int* opcode, bool* negate, bool* named) {
  std::string_view text = t.text;
  int column = t.column;
  if (!text.empty() && text[0] == '!') {
    if (*negate) return Error(lineNo, column, "command is negated twice");
    *negate = true;
    text.remove_prefix(1);
    ++column;
    if (text.empty()) return Error(lineNo, t.column, "'!' must stand directly before a command name");
  }
  if (IsDigit(text[0])) {
    int64_t v;
    Number n = ParseInteger(text, &v);
    if (n == Number::kBad) return Error(lineNo, column, "bad opcode number " + Shown(text));
    if (n == Number::kTooBig || v > 0x7FFF)
      return Error(lineNo, column, "opcode " + std::string(text) + " is out of range 0-32767");
    *opcode = static_cast<int>(v);
    return true;
  }
  int op = OpcodeForName(text);
  *named = op >= 0;
  if (op < 0) {
    auto it = defined_.find(std::string(text));
    if (it != defined_.end()) op = it->second;
  }
  if (op < 0) return Error(lineNo, column, "unknown command " + Shown(text));
  *opcode = op;
  return true;
}

bool Assembler::Ranged(const Token& t, int lineNo, std::string_view digits, int64_t lo, int64_t hi,
                       const char* what, int64_t* out) {
  Number n = ParseInteger(digits, out);
  if (n == Number::kBad) return Error(lineNo, t.column, "bad number in " + Shown(t.text));
  if (n == Number::kTooBig || *out < lo || *out > hi)
    return Error(lineNo, t.column,
                 std::string(what) + " " + std::string(digits) + " is out of range " + std::to_string(lo) + "-" +
                     std::to_string(hi));
  return true;
}

bool Assembler::Operand(const Token& t, int lineNo, bool rawByte, Item* item) {
  std::string_view s = t.text;
  item->column = t.column;
  if (rawByte) {
    item->kind = Kind::kByte;
    return Ranged(t, lineNo, s, 0, 255, "byte", &item->value);
  }
  if (s == "end") {
    item->kind = Kind::kEnd;
    return true;
  }
  if (s[0] == '"') {
    std::string_view inner = s.substr(1, s.size() - 2);
    if (inner.size() > 8)
      return Error(lineNo, t.column,
                   "name " + Shown(inner) + " is " + std::to_string(inner.size()) +
                       " bytes long; a name field holds at most 8");
    item->kind = Kind::kName;
    item->text = std::string(inner);
    return true;
  }
  if (s[0] == '@') {
    std::string_view label = s.substr(1);
    if (!IsIdentifier(label)) return Error(lineNo, t.column, "bad label name " + Shown(label) + " after '@'");
    item->kind = Kind::kTarget;
    item->text = std::string(label);
    return true;
  }
  size_t colon = s.find(':');
  if (colon != std::string_view::npos) {
    std::string_view prefix = s.substr(0, colon), value = s.substr(colon + 1);
    bool known = prefix == "g" || prefix == "l" || prefix == "u8" || prefix == "u16" || prefix == "i32" ||
                 prefix == "f32";
    if (!known && value.empty() && IsIdentifier(prefix))
      return Error(lineNo, t.column, "label " + Shown(prefix) + " must stand at the start of its line");
    if (known && value.empty()) return Error(lineNo, t.column, "missing value after " + Shown(s));
    if (prefix == "g") {
      item->kind = Kind::kGlobal;
      return Ranged(t, lineNo, value, 0, 0xFFFF, "global offset", &item->value);
    }
    if (prefix == "l") {
      item->kind = Kind::kLocal;
      return Ranged(t, lineNo, value, 0, kLocalSlotCount - 1, "local index", &item->value);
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
      item->typed = true;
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
  bool numeric = IsDigit(s[0]) || ((s[0] == '-' || s[0] == '+' || s[0] == '.') && s.size() > 1 &&
                                   (IsDigit(s[1]) || s[1] == '.'));
  if (!numeric)
    return Error(lineNo, t.column,
                 "unexpected " + Shown(s) + ": expected an operand (number, g:N, l:N, u8:N, u16:N, @label, \"name\" or end)");
  if (LooksLikeFloat(s)) {
    item->kind = Kind::kFloat;
    if (ParseFloat(s, &item->f) != Number::kOk)
      return Error(lineNo, t.column, "float " + std::string(s) + " is out of range");
    return true;
  }
  item->kind = Kind::kInt32;
  Number n = ParseInteger(s, &item->value);
  if (n == Number::kBad) return Error(lineNo, t.column, "bad number " + Shown(s));
  if (n == Number::kTooBig || item->value < INT32_MIN || item->value > UINT32_MAX)
    return Error(lineNo, t.column, "integer " + std::string(s) + " does not fit 32 bits");
  return true;
}

void Assembler::Emit(int opcode, bool negate, const std::vector<Item>& items, int lineNo) {
  if (opcode >= 0) script_.op(static_cast<uint16_t>(opcode), negate);
  for (const Item& item : items) {
    switch (item.kind) {
      case Kind::kInt32: script_.i32(static_cast<int32_t>(static_cast<uint32_t>(item.value))); break;
      case Kind::kFloat: script_.f32(item.f); break;
      case Kind::kGlobal: script_.gvar(static_cast<uint16_t>(item.value)); break;
      case Kind::kLocal: script_.lvar(static_cast<uint16_t>(item.value)); break;
      case Kind::kU8: script_.i8(static_cast<uint8_t>(item.value)); break;
      case Kind::kU16: script_.i16(static_cast<uint16_t>(item.value)); break;
      case Kind::kName: script_.name(item.text.c_str()); break;
      case Kind::kEnd: script_.end(); break;
      case Kind::kByte: script_.raw({static_cast<uint8_t>(item.value)}); break;
      case Kind::kTarget:
        refs_.push_back({item.text, lineNo, item.column});
        script_.target(item.text);
        break;
    }
  }
}

void Assembler::Line(std::string_view line, int lineNo) {
  std::vector<Token> tokens;
  if (!Tokenize(line, lineNo, &tokens)) return;
  size_t k = 0;
  for (; k < tokens.size(); ++k) {
    std::string_view s = tokens[k].text;
    if (s.size() < 2 || s.back() != ':' || s[0] == '"') break;
    std::string_view name = s.substr(0, s.size() - 1);
    if (!IsIdentifier(name)) {
      Error(lineNo, tokens[k].column, "bad label name " + Shown(name));
      return;
    }
    auto [it, fresh] = labels_.emplace(std::string(name), LabelDef{script_.size(), lineNo, tokens[k].column});
    if (!fresh) {
      Error(lineNo, tokens[k].column,
            "label " + Shown(name) + " is already defined at line " + std::to_string(it->second.line));
      return;
    }
    script_.label(std::string(name));
  }
  if (k == tokens.size()) return;

  int opcode = -1;
  bool negate = false;
  bool rawBytes = false;
  bool named = false;
  if (tokens[k].text == "not") {
    negate = true;
    if (++k == tokens.size()) {
      Error(lineNo, tokens[k - 1].column, "'not' needs a command after it");
      return;
    }
  }
  if (tokens[k].text == ".opcode") {
    DefineOpcode(tokens, k, negate, lineNo);
    return;
  }
  if (tokens[k].text == ".byte") {
    if (negate) {
      Error(lineNo, tokens[k].column, "'.byte' cannot be negated");
      return;
    }
    rawBytes = true;
  } else if (!Command(tokens[k], lineNo, &opcode, &negate, &named)) {
    return;
  }
  const Token& command = tokens[k];
  std::vector<Item> items;
  bool good = true;
  for (++k; k < tokens.size() && !Full(); ++k) {
    Item item{};
    if (!Operand(tokens[k], lineNo, rawBytes, &item)) {
      good = false;
      continue;
    }
    items.push_back(std::move(item));
  }
  if (good && named) good = CheckLayout(command, opcode, items, lineNo);
  if (good) Emit(opcode, negate, items, lineNo);
}

// Holds a named command to its operand layout, so that a missing operand, an
// immediate where a result goes, or a list without its end is caught here and not
// by a script that runs off its command boundaries in the game.
bool Assembler::CheckLayout(const Token& command, int opcode, const std::vector<Item>& items, int lineNo) {
  const char* layout = LayoutFor(opcode);
  if (!layout) return true;
  std::string name(command.text[0] == '!' ? command.text.substr(1) : command.text);
  std::string usage = name;
  for (std::string_view w : Words(layout)) {
    usage += ' ';
    usage.append(w.substr(0, w.find(':')));
  }
  size_t at = 0;
  int64_t count = -1;  // the number of args, once known
  auto missing = [&](std::string_view what) {
    return Error(lineNo, command.column, name + ": missing " + std::string(what) + " (" + usage + ")");
  };
  auto wrong = [&](const Item& item, std::string_view what, const std::string& want) {
    return Error(lineNo, item.column, name + ": " + std::string(what) + " must be " + want);
  };
  for (std::string_view w : Words(layout)) {
    size_t colon = w.find(':');
    std::string_view label = w.substr(0, colon);
    char kind = colon == std::string_view::npos ? 0 : w[colon + 1];
    if (kind == 'a') {
      if (count < 0) return true;  // a count in a variable: the rest cannot be told apart
      std::string one(label.substr(0, label.size() - 1));  // "arguments" -> "argument"
      for (int64_t k = 0; k < count; ++k, ++at) {
        std::string which = one + " " + std::to_string(k + 1);
        if (at >= items.size()) return missing(which + " of " + std::to_string(count));
        if (!IsValue(items[at].kind)) return wrong(items[at], which, "a value");
      }
      continue;
    }
    if (w == "list" || w == "results") {
      for (; at < items.size() && items[at].kind != Kind::kEnd; ++at) {
        if (w == "list" && !IsValue(items[at].kind)) return wrong(items[at], "a list item", "a value");
        if (w == "results" && !IsVariable(items[at].kind))
          return wrong(items[at], "a result", "a variable (g:N or l:N)");
      }
      if (at >= items.size()) return missing("the end that closes the list");
      ++at;
      continue;
    }
    if (at >= items.size()) return missing("'" + std::string(label) + "'");
    const Item& item = items[at++];
    std::string what = "'" + std::string(label) + "'";
    switch (kind) {
      case 'N':
        if (item.kind != Kind::kName) return wrong(item, what, "a name in quotes");
        break;
      case 'V':
        if (!IsVariable(item.kind)) return wrong(item, what, "a variable (g:N or l:N)");
        break;
      case 'f':
        if (!IsValue(item.kind)) return wrong(item, what, "a value");
        if ((item.kind == Kind::kInt32 && !item.typed) || item.kind == Kind::kU8 || item.kind == Kind::kU16)
          return wrong(item, what, "a float: write " + std::to_string(item.value) + ".0 (or i32:" +
                                       std::to_string(item.value) + " for the integer's bits)");
        break;
      case 'n':
        if (!IsValue(item.kind)) return wrong(item, what, "a value");
        if (item.kind == Kind::kInt32 || item.kind == Kind::kU8 || item.kind == Kind::kU16)
          count = std::max<int64_t>(0, static_cast<int32_t>(static_cast<uint32_t>(item.value)));
        break;
      default:
        if (!IsValue(item.kind)) return wrong(item, what, "a value");
        break;
    }
  }
  if (at < items.size())
    return Error(lineNo, items[at].column, name + ": too many operands (" + usage + ")");
  return true;
}

void Assembler::ResolveTargets() {
  for (const LabelRef& ref : refs_) {
    auto it = labels_.find(ref.name);
    if (it == labels_.end()) {
      Error(ref.line, ref.column, "unknown label " + Shown(ref.name));
    } else if (it->second.offset == 0) {
      Error(ref.line, ref.column,
            "label " + Shown(ref.name) +
                " is at byte 0 and cannot be a target (-0 is the absolute offset 0); put a command before it");
    }
  }
}

Result Assembler::Run(std::string_view source) {
  int lineNo = 0;
  size_t pos = 0;
  while (pos <= source.size() && !Full()) {
    size_t eol = source.find('\n', pos);
    if (eol == std::string_view::npos) eol = source.size();
    if (lineNo < 0x7FFFFFFF) ++lineNo;
    Line(source.substr(pos, eol - pos), lineNo);
    pos = eol + 1;
  }
  ResolveTargets();
  std::stable_sort(result_.errors.begin(), result_.errors.end(), [](const Diagnostic& a, const Diagnostic& b) {
    return a.line != b.line ? a.line < b.line : a.column < b.column;
  });
  if (result_.errors.empty() && !script_.ok()) result_.errors.push_back({1, 1, script_.error()});
  result_.ok = result_.errors.empty();
  if (result_.ok) result_.code = script_.bytes();
  return std::move(result_);
}

}  // namespace

const char* OperandLayout(int opcode) { return LayoutFor(opcode); }

int OpcodeForName(std::string_view name) {
  for (const NameEntry& e : kExtendedNames)
    if (name == e.name) return e.opcode;
  for (const NameEntry& e : kControlFlowNames)
    if (name == e.name) return e.opcode;
  return -1;
}

Result Assemble(std::string_view source) { return Assembler().Run(source); }

std::string FormatDiagnostic(std::string_view file, const Diagnostic& d) {
  return std::string(file) + ":" + std::to_string(d.line) + ":" + std::to_string(d.column) + ": error: " + d.message;
}

}  // namespace kxasm
