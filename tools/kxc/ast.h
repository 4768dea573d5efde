// The syntax tree of a .krs file, and the lexer and parser that build it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "krs.h"

namespace krs {

enum class Tok : uint8_t {
  kEof, kError, kName, kInt, kFloat, kString,
  // keywords
  kInclude, kConst, kGlobal, kVar, kParams, kFunction, kNative, kOpcode, kRole, kReturn, kIf, kThen, kElseif,
  kElse, kEnd, kWhile, kDo, kLoop, kBreak, kContinue, kWait, kNot, kAnd, kOr, kAt, kStart, kStop, kIntType,
  kFloatType, kAnyType, kOut, kText, kList, kTest, kCdecl, kStdcall, kThiscall,
  // punctuation
  kPlus, kMinus, kStar, kSlash, kPercent, kEq, kNe, kLt, kLe, kGt, kGe, kAssign, kPlusAssign, kMinusAssign,
  kStarAssign, kSlashAssign, kArrow, kComma, kColon, kLParen, kRParen,
  kCount
};

struct Token {
  Tok kind;
  Span at;
  std::string_view text;
  union {
    int64_t ival = 0;  // kInt
    double fval;       // kFloat
  };
};

// Tokens of a whole file; the last is kEof. Bad characters become kError tokens with
// their message in `text`'s place (see LexError).
std::vector<Token> Lex(std::string_view source, int file, std::vector<Diagnostic>* errors);
const char* TokName(Tok t);

struct Expr;
using ExprP = std::unique_ptr<Expr>;
struct Expr {
  enum Kind : uint8_t { kInt, kFloat, kString, kName, kNeg, kBinary, kCompare, kNot, kAnd, kOr, kCall } kind;
  Span at;
  Tok op = Tok::kEof;  // kBinary, kCompare
  int64_t ival = 0;
  double fval = 0;
  std::string name;  // kName, kCall (callee), kString
  std::vector<ExprP> kids;
  std::string_view text;  // the source text, for messages
};

struct Param {
  std::string name;
  Span at;
  Type type = Type::kInt;
  bool out = false;
  enum Form : uint8_t { kValue, kText, kList } form = kValue;
};

struct Stmt;
using StmtP = std::unique_ptr<Stmt>;
using Block = std::vector<StmtP>;

struct Stmt {
  enum Kind : uint8_t {
    kVar, kAssign, kIf, kWhile, kLoop, kBreak, kContinue, kWait, kCall, kStart, kStop, kReturn,
    // declarations
    kInclude, kConst, kGlobal, kParams, kFunction, kNative, kOpcode
  } kind;
  Span at;
  std::vector<std::string> names;  // kVar, kAssign targets, kConst, kGlobal
  std::vector<Span> nameAt;
  std::vector<Type> types;         // declared types (kNone: from the initialiser)
  Tok op = Tok::kAssign;           // kAssign: = += -= *= /=
  std::vector<ExprP> exprs;        // values, conditions, arguments
  std::vector<Block> blocks;       // kIf: one per condition, then else; loops: body
  bool hasElse = false;
  std::string text;                // kStart/kStop name, kInclude path
  Span textAt;
  // declarations
  std::vector<Param> params;
  std::vector<Type> results;
  int64_t number = 0;              // global offset, opcode number
  ExprP address;                   // native
  Tok convention = Tok::kCdecl;
  bool test = false;
  std::vector<std::string> role;   // words after "role"
  Span roleAt;
};

// Parses a file into statements; every error goes to `errors`, and parsing goes on
// at the next statement.
Block Parse(const std::vector<Token>& tokens, std::vector<Diagnostic>* errors);

}  // namespace krs
