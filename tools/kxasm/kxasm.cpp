#include "kxasm.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "command_info.h"
#include "commands/command_rows.h"
#include "engine/bytecode.h"
#include "kx_builder.h"

namespace kxasm {
namespace {

// The commands the checks after assembling look for, by their names in the list.
constexpr int OpcodeOf(const char* name) {
#define KXASM_OPCODE_OF(op, n, Handler, layout) \
  if (std::string_view(#n) == name) return op;
  KRIX_COMMANDS(KXASM_OPCODE_OF)
#undef KXASM_OPCODE_OF
  return -1;
}
constexpr int kOpEndThisScript = OpcodeOf("end_this_script");
constexpr int kOpEndScriptNamed = OpcodeOf("end_script_named");
constexpr int kOpGetScriptRecordNamed = OpcodeOf("get_script_record_named");
constexpr int kOpCallScriptFunction = OpcodeOf("call_script_function");
constexpr int kOpReturnFromScriptFunction = OpcodeOf("return_from_script_function");
static_assert(kOpEndThisScript > 0 && kOpEndScriptNamed > 0 && kOpGetScriptRecordNamed > 0 &&
              kOpCallScriptFunction > 0 && kOpReturnFromScriptFunction > 0);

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
  bool bad = false;  // already reported by the tokenizer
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

bool IsValue(Kind k) { return k != Kind::kName && k != Kind::kEnd && k != Kind::kByte; }
bool IsVariable(Kind k) { return k == Kind::kGlobal || k == Kind::kLocal; }

// Edit distance with adjacent swaps counted once, for "did you mean".
size_t Distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// What the checks after assembling need to know of one command or .byte line.
struct Instr {
  size_t offset;
  size_t size;
  int line;
  int column;
  int opcode;          // -1 for .byte
  std::string target;  // label of a jump, jump_if_false, gosub or call_script_function
  int results = -1;    // call_script_function written by name: its result variables
  int returns = -1;    // return_from_script_function with an immediate count
};

class Assembler {
 public:
  Result Run(std::string_view source);

 private:
  bool Error(int line, int column, std::string message);
  void Warn(int line, int column, std::string message);
  bool Full() const { return result_.errors.size() >= kMaxErrors; }
  void Tokenize(std::string_view line, int lineNo, std::vector<Token>* tokens);
  void Line(std::string_view line, int lineNo);
  bool Command(const Token& t, int lineNo, int* opcode, bool* negate, std::string* layout, bool* checked);
  bool CheckLayout(const Token& command, const std::string& layout, const std::vector<Item>& items, int lineNo);
  bool Operand(const Token& t, int lineNo, bool rawByte, Item* item);
  bool Ranged(const Token& t, int lineNo, std::string_view digits, int64_t lo, int64_t hi, const char* what,
              int64_t* out);
  void Emit(int opcode, bool negate, const std::vector<Item>& items, int lineNo, int column, bool named);
  void ResolveTargets();
  void DefineOpcode(const std::vector<Token>& tokens, size_t k, bool negate, int lineNo);
  void CheckFlow();
  std::vector<size_t> Successors(size_t i, bool enterCalls) const;
  bool Known(size_t i) const;
  size_t IndexAt(size_t offset) const;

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
  struct BareWord {
    size_t error;  // index into result_.errors
    std::string name;
  };

  Result result_;
  kx::Script script_;
  std::map<std::string, LabelDef> labels_;
  std::vector<LabelRef> refs_;
  std::map<std::string, size_t> defined_;  // .opcode names -> index into result_.opcodes
  std::vector<BareWord> bareWords_;
  std::vector<Instr> instrs_;
};

// ".opcode NAME NUMBER [LAYOUT...]" names one of the game's own opcodes for the rest
// of the file; with a layout, uses of the name are checked against it like KRIX's
// commands, and the disassembler decodes with it.
void Assembler::DefineOpcode(const std::vector<Token>& tokens, size_t k, bool negate, int lineNo) {
  const Token& directive = tokens[k];
  if (negate) {
    Error(lineNo, directive.column, "'.opcode' cannot be negated");
    return;
  }
  if (tokens.size() < k + 3) {
    Error(lineNo, directive.column, "'.opcode' takes a name and an opcode number, and then may give the operand layout");
    return;
  }
  const Token& name = tokens[k + 1];
  const Token& number = tokens[k + 2];
  bool good = true;
  if (!IsIdentifier(name.text) || name.text[0] == '.') {
    good = Error(lineNo, name.column, "bad command name " + Shown(name.text));
  } else {
    std::string key(name.text);
    if (OpcodeForName(key) >= 0 || defined_.count(key) || key == "not" || key == "end")
      good = Error(lineNo, name.column, "command name " + Shown(key) + " is already taken");
  }
  int64_t v = 0;
  if (!Ranged(number, lineNo, number.text, 0, krix::kOpcodeMask, "opcode", &v)) good = false;
  std::string layout;
  for (size_t i = k + 3; i < tokens.size(); ++i) {
    if (!layout.empty()) layout += ' ';
    layout.append(tokens[i].text);
  }
  std::vector<LayoutWord> words;
  std::string why;
  if (!ParseLayout(layout, &words, &why)) good = Error(lineNo, tokens[k + 3].column, "bad operand layout: " + why);
  if (!good) return;
  defined_[std::string(name.text)] = result_.opcodes.size();
  result_.opcodes.push_back({std::string(name.text), static_cast<uint16_t>(v), layout, k + 3 < tokens.size(), lineNo});
}

bool Assembler::Error(int line, int column, std::string message) {
  if (!Full()) result_.errors.push_back({line, column, std::move(message)});
  return false;
}

void Assembler::Warn(int line, int column, std::string message) {
  result_.warnings.push_back({line, column, std::move(message), true});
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
      if (j == std::string_view::npos) {
        Error(lineNo, column, "name has no closing '\"'");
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
    i = j;
  }
}

// A command by name or number. *checked tells whether its operands are to be held to
// *layout: they are for a name that has a layout, never for a number.
bool Assembler::Command(const Token& t, int lineNo, int* opcode, bool* negate, std::string* layout, bool* checked) {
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
    if (n == Number::kTooBig || v > krix::kOpcodeMask)
      return Error(lineNo, column, "opcode " + std::string(text) + " is out of range 0-32767");
    *opcode = static_cast<int>(v);
    return true;
  }
  if (const CommandInfo* c = FindCommand(text)) {
    *opcode = c->opcode;
    *layout = c->layout;
    *checked = true;
    return true;
  }
  auto it = defined_.find(std::string(text));
  if (it != defined_.end()) {
    const OpcodeDef& def = result_.opcodes[it->second];
    *opcode = def.opcode;
    *layout = def.layout;
    *checked = def.hasLayout;
    return true;
  }
  // The nearest known name, when it is near enough to be what was meant.
  std::string best;
  size_t bestDistance = std::string::npos;
  auto consider = [&](std::string_view name) {
    size_t d = Distance(text, name);
    if (d < bestDistance) bestDistance = d, best = std::string(name);
  };
  if (text.size() <= 64) {  // no name is longer; a long word is not a slip of the finger
    for (const CommandInfo& c : Commands()) consider(c.name);
    for (const auto& [name, index] : defined_) consider(name);
  }
  size_t allowed = text.size() <= 4 ? 1 : text.size() <= 12 ? 2 : 3;
  std::string hint = bestDistance <= allowed ? "; did you mean '" + best + "'?" : "";
  return Error(lineNo, column, "unknown command " + Shown(text) + hint);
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
  if (!numeric) {
    // A bare word may be a label that lacks its '@'; that is only known at the end.
    if (IsIdentifier(s) && !Full()) bareWords_.push_back({result_.errors.size(), std::string(s)});
    return Error(lineNo, t.column,
                 "unexpected " + Shown(s) + ": expected an operand (number, g:N, l:N, u8:N, u16:N, @label, \"name\" or end)");
  }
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


void Assembler::Emit(int opcode, bool negate, const std::vector<Item>& items, int lineNo, int column, bool named) {
  Instr instr{script_.size(), 0, lineNo, column, opcode, {}, -1, -1};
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
  instr.size = script_.size() - instr.offset;
  if (instr.size == 0) return;
  bool flow = opcode == krix::kOpJump || opcode == krix::kOpJumpIfFalse || opcode == krix::kOpGosub ||
              opcode == kOpCallScriptFunction;
  if (flow && !items.empty() && items[0].kind == Kind::kTarget) instr.target = items[0].text;
  if (named && opcode == kOpCallScriptFunction && items.size() >= 2 && items[1].kind != Kind::kGlobal &&
      items[1].kind != Kind::kLocal && items[1].kind != Kind::kFloat) {
    // label, n, n arguments, then the results up to the end
    size_t at = 2 + static_cast<size_t>(std::max<int64_t>(0, static_cast<int32_t>(items[1].value)));
    int results = 0;
    for (; at < items.size() && items[at].kind != Kind::kEnd; ++at) ++results;
    instr.results = results;
  }
  if (opcode == kOpReturnFromScriptFunction && !items.empty() &&
      (items[0].kind == Kind::kInt32 || items[0].kind == Kind::kU8 || items[0].kind == Kind::kU16))
    instr.returns = std::max(0, static_cast<int32_t>(items[0].value));
  if (named && (opcode == kOpEndScriptNamed || opcode == kOpGetScriptRecordNamed)) {
    for (const Item& item : items) {
      if (item.kind == Kind::kName && item.text.size() == static_cast<size_t>(krix::kNameSize))
        Warn(lineNo, item.column,
             "name " + Shown(item.text) + " has 8 characters and never matches: a script's name is the first " +
                 std::to_string(krix::kNameSize - 1) + " characters of its file name");
    }
  }
  result_.lineMap.push_back({static_cast<uint32_t>(instr.offset), lineNo});
  instrs_.push_back(std::move(instr));
}

void Assembler::Line(std::string_view line, int lineNo) {
  std::vector<Token> tokens;
  Tokenize(line, lineNo, &tokens);
  size_t k = 0;
  bool good = true;
  for (; k < tokens.size(); ++k) {
    std::string_view s = tokens[k].text;
    if (tokens[k].bad || s.size() < 2 || s.back() != ':' || s[0] == '"') break;
    std::string_view name = s.substr(0, s.size() - 1);
    if (!IsIdentifier(name)) {
      good = Error(lineNo, tokens[k].column, "bad label name " + Shown(name));
      continue;
    }
    auto [it, fresh] = labels_.emplace(std::string(name), LabelDef{script_.size(), lineNo, tokens[k].column});
    if (!fresh) {
      good = Error(lineNo, tokens[k].column,
                   "label " + Shown(name) + " is already defined at line " + std::to_string(it->second.line));
      continue;
    }
    script_.label(std::string(name));
  }
  if (k == tokens.size()) return;

  int opcode = -1;
  bool negate = false;
  bool rawBytes = false;
  std::string layout;
  bool checked = false;
  if (tokens[k].bad) return;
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
  } else if (tokens[k].bad || !Command(tokens[k], lineNo, &opcode, &negate, &layout, &checked)) {
    good = false;
  }
  const Token& command = tokens[k];
  std::vector<Item> items;
  for (++k; k < tokens.size() && !Full(); ++k) {
    Item item{};
    if (tokens[k].bad || !Operand(tokens[k], lineNo, rawBytes, &item)) {
      good = false;
      continue;
    }
    items.push_back(std::move(item));
  }
  if (good && checked) good = CheckLayout(command, layout, items, lineNo);
  if (good) Emit(opcode, negate, items, lineNo, command.column, checked);
}

// Holds a named command to its operand layout, so that a missing operand, an
// immediate where a result goes, or a list without its end is caught here and not
// by a script that runs off its command boundaries in the game. Every operand of the
// wrong kind is reported; once one is, a missing or surplus operand is not, since
// that follows from it.
bool Assembler::CheckLayout(const Token& command, const std::string& layout, const std::vector<Item>& items,
                            int lineNo) {
  std::vector<LayoutWord> words;
  std::string why;
  if (!ParseLayout(layout, &words, &why)) return Error(lineNo, command.column, why);
  std::string name(command.text[0] == '!' ? command.text.substr(1) : command.text);
  std::string usage = name;
  for (const LayoutWord& w : words) usage += ' ' + w.label;
  size_t at = 0;
  int64_t count = -1;  // the number of counted values, once known
  bool good = true;
  auto missing = [&](std::string_view what) {
    return good ? Error(lineNo, command.column, name + ": missing " + std::string(what) + " (" + usage + ")") : false;
  };
  auto wrong = [&](const Item& item, std::string_view what, const std::string& want) {
    good = Error(lineNo, item.column, name + ": " + std::string(what) + " must be " + want);
  };
  for (const LayoutWord& w : words) {
    if (w.kind == 'a') {
      if (count < 0) return good;  // a count in a variable: the rest cannot be told apart
      std::string one = w.label.size() > 1 && w.label.back() == 's' ? w.label.substr(0, w.label.size() - 1) : w.label;
      for (int64_t k = 0; k < count; ++k, ++at) {
        std::string which = one + " " + std::to_string(k + 1);
        if (at >= items.size()) return missing(which + " of " + std::to_string(count));
        if (!IsValue(items[at].kind)) wrong(items[at], which, "a value");
      }
      continue;
    }
    if (w.kind == 'l' || w.kind == 'r') {
      for (; at < items.size() && items[at].kind != Kind::kEnd; ++at) {
        if (w.kind == 'l' && !IsValue(items[at].kind)) wrong(items[at], "a list item", "a value");
        if (w.kind == 'r' && !IsVariable(items[at].kind)) wrong(items[at], "a result", "a variable (g:N or l:N)");
      }
      if (at >= items.size()) return missing("the end that closes the list");
      ++at;
      continue;
    }
    if (at >= items.size()) return missing("'" + w.label + "'");
    const Item& item = items[at++];
    std::string what = "'" + w.label + "'";
    switch (w.kind) {
      case 'N':
        if (item.kind != Kind::kName) wrong(item, what, "a name in quotes");
        break;
      case 'V':
        if (!IsVariable(item.kind)) wrong(item, what, "a variable (g:N or l:N)");
        break;
      case 'f':
        if (!IsValue(item.kind))
          wrong(item, what, "a value");
        else if ((item.kind == Kind::kInt32 && !item.typed) || item.kind == Kind::kU8 || item.kind == Kind::kU16)
          wrong(item, what, "a float: write " + std::to_string(item.value) + ".0 (or i32:" +
                                std::to_string(item.value) + " for the integer's bits)");
        break;
      case 'n':
        if (!IsValue(item.kind)) wrong(item, what, "a value");
        else if (item.kind == Kind::kInt32 || item.kind == Kind::kU8 || item.kind == Kind::kU16)
          count = std::max<int64_t>(0, static_cast<int32_t>(static_cast<uint32_t>(item.value)));
        break;
      default:
        if (!IsValue(item.kind)) wrong(item, what, "a value");
        break;
    }
  }
  if (good && at < items.size())
    return Error(lineNo, items[at].column, name + ": too many operands (" + usage + ")");
  return good;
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
  for (const BareWord& w : bareWords_) {
    if (labels_.count(w.name) && w.error < result_.errors.size())
      result_.errors[w.error].message = Shown(w.name) + " is a label: write @" + w.name + " for its offset";
  }
}

// The commands that may come next after instruction i, by index; instrs_.size()
// stands for "past the last byte". A game opcode or data is taken to go on with the
// next command (most do, and what it does is not known here). With enterCalls
// false, a call_script_function goes on after itself only, as when its function has
// returned.
std::vector<size_t> Assembler::Successors(size_t i, bool enterCalls) const {
  const Instr& in = instrs_[i];
  std::vector<size_t> next;
  bool jumps = in.opcode == krix::kOpJump || in.opcode == krix::kOpJumpIfFalse || in.opcode == krix::kOpGosub ||
               (enterCalls && in.opcode == kOpCallScriptFunction);
  auto label = in.target.empty() ? labels_.end() : labels_.find(in.target);
  if (jumps && label != labels_.end()) {
    size_t k = IndexAt(label->second.offset);
    if (k < instrs_.size() || label->second.offset >= script_.size()) next.push_back(k);
  }
  bool ends = in.opcode == krix::kOpJump || in.opcode == kOpEndThisScript || in.opcode == kOpReturnFromScriptFunction;
  if (!ends) next.push_back(i + 1);
  return next;
}

// The instruction that starts at offset, or instrs_.size() for none; they stand in
// ascending order of offset.
size_t Assembler::IndexAt(size_t offset) const {
  auto it = std::lower_bound(instrs_.begin(), instrs_.end(), offset,
                             [](const Instr& in, size_t at) { return in.offset < at; });
  return it != instrs_.end() && it->offset == offset ? static_cast<size_t>(it - instrs_.begin()) : instrs_.size();
}

// Whether running on after instruction i is what the command does, not a guess: a
// game opcode or data at the end may well end the script's turn or jump.
bool Assembler::Known(size_t i) const {
  int op = instrs_[i].opcode;
  return op >= 0 && FindCommand(op) != nullptr;
}

// Checks that need the whole script: code that can run past its last byte, and the
// result counts of script-function calls against the returns their functions reach.
void Assembler::CheckFlow() {
  if (instrs_.empty()) return;
  std::vector<bool> seen(instrs_.size() + 1);
  std::vector<size_t> work = {0};
  std::vector<size_t> runsOff;
  while (!work.empty()) {
    size_t i = work.back();
    work.pop_back();
    if (seen[i] || i >= instrs_.size()) continue;
    seen[i] = true;
    for (size_t n : Successors(i, true)) {
      if (n >= instrs_.size() && Known(i)) runsOff.push_back(i);
      work.push_back(n);
    }
  }
  std::sort(runsOff.begin(), runsOff.end());
  runsOff.erase(std::unique(runsOff.begin(), runsOff.end()), runsOff.end());
  for (size_t i : runsOff) {
    const Instr& in = instrs_[i];
    bool jump = !in.target.empty() && i + 1 < instrs_.size();
    Warn(in.line, in.column,
         jump ? "jumps to the end of the code: the script runs past its last byte there"
              : "the script can run past its last byte after this command: end it with end_this_script or a jump");
  }

  // The returns a function can reach, found once per function.
  struct Returns {
    std::vector<const Instr*> known;
    bool unknown = false;  // a return whose count is a variable
  };
  std::map<size_t, Returns> byFunction;
  auto reach = [&](size_t start) -> const Returns& {
    auto [it, fresh] = byFunction.try_emplace(start);
    if (!fresh) return it->second;
    std::vector<bool> visited(instrs_.size() + 1);
    std::vector<size_t> stack = {start};
    while (!stack.empty()) {
      size_t i = stack.back();
      stack.pop_back();
      if (i >= instrs_.size() || visited[i]) continue;
      visited[i] = true;
      const Instr& in = instrs_[i];
      if (in.opcode == kOpReturnFromScriptFunction) {
        if (in.returns < 0) it->second.unknown = true;
        else it->second.known.push_back(&in);
        continue;
      }
      for (size_t n : Successors(i, false)) stack.push_back(n);
    }
    return it->second;
  };
  for (const Instr& call : instrs_) {
    if (call.opcode != kOpCallScriptFunction || call.results < 0 || call.target.empty()) continue;
    auto label = labels_.find(call.target);
    if (label == labels_.end()) continue;
    const Returns& returns = reach(IndexAt(label->second.offset));
    std::vector<const Instr*> agree, differ;
    for (const Instr* r : returns.known) (r->returns == call.results ? agree : differ).push_back(r);
    bool unknownReturn = returns.unknown;
    std::sort(differ.begin(), differ.end(), [](const Instr* a, const Instr* b) { return a->offset < b->offset; });
    // When every return the function can reach gives another count, the bytes after
    // the call are wrong whichever return runs.
    bool certain = !differ.empty() && agree.empty() && !unknownReturn;
    for (const Instr* r : differ) {
      std::string message = "call_script_function has " + std::to_string(call.results) + " result variable" +
                            (call.results == 1 ? "" : "s") + ", but its function can return " +
                            std::to_string(r->returns) + " value" + (r->returns == 1 ? "" : "s") + " at line " +
                            std::to_string(r->line);
      if (certain) Error(call.line, call.column, message);
      else Warn(call.line, call.column, message);
    }
  }
}

Result Assembler::Run(std::string_view source) {
  // A byte-order mark, as some editors write at the start of a UTF-8 file.
  if (source.substr(0, 3) == "\xEF\xBB\xBF") source.remove_prefix(3);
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
  if (result_.errors.empty()) CheckFlow();
  auto byPlace = [](const Diagnostic& a, const Diagnostic& b) {
    return a.line != b.line ? a.line < b.line : a.column < b.column;
  };
  std::stable_sort(result_.errors.begin(), result_.errors.end(), byPlace);
  std::stable_sort(result_.warnings.begin(), result_.warnings.end(), byPlace);
  if (result_.errors.empty() && !script_.ok()) result_.errors.push_back({1, 1, script_.error()});
  result_.ok = result_.errors.empty();
  if (result_.ok) {
    result_.code = script_.bytes();
  } else {
    result_.lineMap.clear();
  }
  return std::move(result_);
}

}  // namespace

const char* OperandLayout(int opcode) {
  const CommandInfo* c = FindCommand(opcode);
  return c ? c->layout : nullptr;
}

int OpcodeForName(std::string_view name) {
  const CommandInfo* c = FindCommand(name);
  return c ? c->opcode : -1;
}

Result Assemble(std::string_view source) { return Assembler().Run(source); }

std::string FormatDiagnostic(std::string_view file, const Diagnostic& d) {
  return std::string(file) + ":" + std::to_string(d.line) + ":" + std::to_string(d.column) +
         (d.warning ? ": warning: " : ": error: ") + d.message;
}

std::string Listing(std::string_view source, const Result& result) {
  static const char kHex[] = "0123456789ABCDEF";
  if (source.substr(0, 3) == "\xEF\xBB\xBF") source.remove_prefix(3);
  std::string out;
  size_t entry = 0;
  int lineNo = 0;
  size_t pos = 0;
  while (pos <= source.size()) {
    size_t eol = source.find('\n', pos);
    if (eol == std::string_view::npos) eol = source.size();
    std::string_view text = source.substr(pos, eol - pos);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    ++lineNo;
    pos = eol + 1;
    if (pos > source.size() && text.empty()) break;  // the end of the last line
    size_t from = 0, to = 0;
    bool has = entry < result.lineMap.size() && result.lineMap[entry].line == lineNo;
    if (has) {
      from = result.lineMap[entry].offset;
      to = entry + 1 < result.lineMap.size() ? result.lineMap[entry + 1].offset : result.code.size();
      ++entry;
    }
    // Rows of at most 8 bytes; the source text stands on the first.
    size_t at = from;
    do {
      std::string cell;
      if (has) {
        for (int shift = 20; shift >= 0; shift -= 4) cell += kHex[(at >> shift) & 15];
      } else {
        cell = "      ";
      }
      std::string bytes;
      for (size_t k = at; k < to && k < at + 8 && k < result.code.size(); ++k) {
        bytes += kHex[result.code[k] >> 4];
        bytes += kHex[result.code[k] & 15];
        bytes += ' ';
      }
      bytes.resize(24, ' ');
      out += cell + "  " + bytes + (at == from ? std::string(text) : std::string()) + "\n";
      at += 8;
    } while (has && at < to);
  }
  return out;
}

std::string LineMapText(std::string_view file, const Result& result) {
  std::string out = "# kxasm line map\n";
  for (const LineEntry& e : result.lineMap)
    out += std::to_string(e.offset) + " " + std::string(file) + ":" + std::to_string(e.line) + "\n";
  return out;
}

bool ParseLineMap(std::string_view text, std::vector<MapLine>* out, std::string* error) {
  out->clear();
  int lineNo = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text.substr(pos, eol - pos);
    pos = eol + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto fail = [&](const std::string& why) {
      *error = "line " + std::to_string(lineNo) + ": " + why;
      out->clear();
      return false;
    };
    if (lineNo == 1) {
      if (line != "# kxasm line map") return fail("not a kxasm line map (no '# kxasm line map' first)");
      continue;
    }
    // '#' lines after the head belong to other readers (the compiler's variables and
    // functions), so one map file serves the runner and a debugger alike.
    if (line.empty() || line[0] == '#') continue;
    size_t space = line.find(' ');
    size_t colon = line.rfind(':');
    if (space == std::string_view::npos || colon == std::string_view::npos || colon < space)
      return fail("expected 'OFFSET FILE:LINE'");
    int64_t offset, source;
    if (!IsDecimalInteger(line.substr(0, space)) || ParseInteger(line.substr(0, space), &offset) != Number::kOk ||
        offset < 0 || offset > UINT32_MAX)
      return fail("bad offset");
    if (!IsDecimalInteger(line.substr(colon + 1)) || ParseInteger(line.substr(colon + 1), &source) != Number::kOk ||
        source < 1 || source > 0x7FFFFFFF)
      return fail("bad line number");
    if (!out->empty() && out->back().offset >= offset) return fail("offsets must ascend");
    out->push_back({static_cast<uint32_t>(offset), std::string(line.substr(space + 1, colon - space - 1)),
                    static_cast<int>(source)});
  }
  if (lineNo == 0) {
    *error = "line 1: not a kxasm line map (empty)";
    return false;
  }
  return true;
}

std::string MapPathFor(const std::string& outputPath) {
  size_t slash = outputPath.find_last_of("/\\");
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  if (outputPath.size() >= start + 3 && outputPath.compare(outputPath.size() - 3, 3, ".kx") == 0)
    return outputPath.substr(0, outputPath.size() - 3) + ".map";
  return outputPath + ".map";
}

}  // namespace kxasm
