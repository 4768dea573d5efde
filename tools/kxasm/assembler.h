// The assembler's parts, shared by its files (not for the tools that call it, which
// read kxasm.h). Each file does one job:
//
//   lexer.cpp         the source's tokens, numbers and identifiers
//   operand_text.cpp  one operand token as the item it stands for
//   hints.cpp         "did you mean" for a misspelled command
//   opcode_lines.cpp  ".opcode NAME NUMBER [LAYOUT... or -]" lines
//   layout_check.cpp  a command's items held to its operand layout
//   emitter.cpp       items into bytes, and what the flow analysis needs of them
//   flow.cpp          checks over the whole script: running past the end, results
//   listing.cpp       the listing; line_map.cpp the line map file
//   kxasm.cpp         the line loop that drives them, and the public entry points
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "command_info.h"
#include "kx_builder.h"
#include "kxasm.h"

namespace kxasm::detail {

// ---- lexer.cpp ----
bool IsSpace(char c);
bool IsDigit(char c);
bool IsIdentifier(std::string_view s);
bool CommentStarts(std::string_view line, size_t i);
// A token as it may be shown in a message: unprintable bytes escaped, long ones cut.
std::string Shown(std::string_view s);

enum class Number { kOk, kBad, kTooBig };
// Decimal or 0x hex, with an optional sign.
Number ParseInteger(std::string_view s, int64_t* out);
bool LooksLikeFloat(std::string_view s);
bool IsDecimalInteger(std::string_view s);
// A float literal (or a plain decimal integer, for f32:), rounded once to single precision.
Number ParseFloat(std::string_view s, float* out);

struct Token {
  std::string_view text;
  int column;
  bool bad = false;  // already reported by the tokenizer
};

inline SourceSpan SpanOf(const Token& t, int lineNo) { return {lineNo, t.column, static_cast<int>(t.text.size())}; }

// ---- operands ----
enum class Kind { kInt32, kFloat, kGlobal, kLocal, kU8, kU16, kTarget, kName, kEnd, kByte };

struct Item {
  Kind kind;
  int64_t value = 0;
  float f = 0;
  std::string text;
  int column = 0;
  bool typed = false;  // written with i32: or f32:, so taken as meant
};

inline bool IsValue(Kind k) { return k != Kind::kName && k != Kind::kEnd && k != Kind::kByte; }
inline bool IsVariable(Kind k) { return k == Kind::kGlobal || k == Kind::kLocal; }

// ---- hints.cpp ----
// The nearest of `names` to `text`, when it is near enough to be what was meant; empty
// otherwise.
std::string NearestName(std::string_view text, const std::vector<std::string_view>& names);

// What a command's layout tells of its items, for the checks over the whole script.
struct LayoutFacts {
  int results = -1;     // result variables written after it; -1 when not known
  int count = -1;       // its count operand, when that is known (0 for a negative one)
  int counted = 0;      // values taken as counted by it
  int countColumn = 0;  // of the count operand
};

// What the checks after assembling need to know of one command or .byte line.
struct Instr {
  size_t offset;
  size_t size;
  int line;
  int column;
  int opcode;          // -1 for .byte
  uint16_t flags;      // krix::CommandFlag bits of its row; 0 for a game opcode
  bool known;          // a command of the table, whose flow its flags tell
  std::string target;  // the label of a command that takes one
  int results = -1;    // a script-function call written by name: its result variables
  int returns = -1;    // a return with a count that is known
  int count = -1;      // a call's argument count, when known
  int counted = 0;     // ... and the arguments written
  int countColumn = 0;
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
  bool CheckLayout(const Token& command, const std::string& layout, const std::vector<Item>& items, int lineNo,
                   bool report, LayoutFacts* facts);
  bool Operand(const Token& t, int lineNo, bool rawByte, Item* item);
  bool Ranged(const Token& t, int lineNo, std::string_view digits, int64_t lo, int64_t hi, const char* what,
              int64_t* out);
  void Emit(int opcode, bool negate, const std::vector<Item>& items, int lineNo, int column, bool named,
            const LayoutFacts& facts);
  void StandIn(int opcode, const std::vector<Item>& items, int lineNo, int column);
  void ResolveTargets();
  void DefineOpcode(const std::vector<Token>& tokens, size_t k, bool negate, int lineNo);
  void CheckFlow();
  struct LabelDef {
    size_t offset;
    int line;
    int column;
  };
  std::vector<size_t> Successors(size_t i, bool enterCalls) const;
  size_t IndexAt(const LabelDef& label) const;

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

}  // namespace kxasm::detail
