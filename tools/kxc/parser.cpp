/*
 * Turns source text into a syntax tree in two passes. Lex cuts the text into tokens that end with
 * kEof, and Parse runs a recursive-descent parser over them that returns a Block of statements.
 * Statements are chosen by their first token, while expressions go through a table of prefix and
 * infix rules with binding powers. Both passes append to one error list and carry on after a
 * mistake, so the tree may hold half-filled statements and null expressions whenever that list is
 * not empty. Token and expression texts point into the source, which has to outlive them.
 */
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ast.h"

namespace krs {

namespace {

struct Keyword {
  std::string_view text;  // a literal: data() ends with a NUL
  Tok tok;
};
// Read both ways: Lex goes from a word to its token, TokName from a token to its word. Lex looks
// up only words of two to eight letters that start in lower case, so a longer keyword added here
// also needs that test widened.
constexpr Keyword kKeywords[] = {
    {"include", Tok::kInclude}, {"const", Tok::kConst},     {"global", Tok::kGlobal},   {"var", Tok::kVar},
    {"params", Tok::kParams},   {"function", Tok::kFunction}, {"native", Tok::kNative}, {"opcode", Tok::kOpcode},
    {"role", Tok::kRole},       {"return", Tok::kReturn},   {"if", Tok::kIf},           {"then", Tok::kThen},
    {"elseif", Tok::kElseif},   {"else", Tok::kElse},       {"end", Tok::kEnd},         {"while", Tok::kWhile},
    {"do", Tok::kDo},           {"loop", Tok::kLoop},       {"break", Tok::kBreak},     {"continue", Tok::kContinue},
    {"wait", Tok::kWait},       {"not", Tok::kNot},         {"and", Tok::kAnd},         {"or", Tok::kOr},
    {"at", Tok::kAt},           {"start", Tok::kStart},     {"stop", Tok::kStop},       {"int", Tok::kIntType},
    {"float", Tok::kFloatType}, {"any", Tok::kAnyType},     {"out", Tok::kOut},         {"text", Tok::kText},
    {"list", Tok::kList},       {"test", Tok::kTest},       {"cdecl", Tok::kCdecl},     {"stdcall", Tok::kStdcall},
    {"thiscall", Tok::kThiscall},
};

// Plain ASCII ranges, independent of the locale. A byte of 0x80 or more is no part of a name, so
// each byte of an accented letter gets its own error from Lex.
bool IsIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdent(char c) { return IsIdentStart(c) || IsDigit(c); }

}  // namespace

// Gives the wording for messages. Keywords come back bare and operators already in quotes, a
// difference Describe relies on when it adds quotes of its own.
const char* TokName(Tok t) {
  for (const Keyword& k : kKeywords)
    if (k.tok == t) return k.text.data();
  switch (t) {
    case Tok::kEof: return "the end of the file";
    case Tok::kError: return "a bad token";
    case Tok::kName: return "a name";
    case Tok::kInt: return "an integer";
    case Tok::kFloat: return "a float";
    case Tok::kString: return "a string";
    case Tok::kPlus: return "'+'";
    case Tok::kMinus: return "'-'";
    case Tok::kStar: return "'*'";
    case Tok::kSlash: return "'/'";
    case Tok::kPercent: return "'%'";
    case Tok::kEq: return "'=='";
    case Tok::kNe: return "'!='";
    case Tok::kLt: return "'<'";
    case Tok::kLe: return "'<='";
    case Tok::kGt: return "'>'";
    case Tok::kGe: return "'>='";
    case Tok::kAssign: return "'='";
    case Tok::kPlusAssign: return "'+='";
    case Tok::kMinusAssign: return "'-='";
    case Tok::kStarAssign: return "'*='";
    case Tok::kSlashAssign: return "'/='";
    case Tok::kArrow: return "'->'";
    case Tok::kComma: return "','";
    case Tok::kColon: return "':'";
    case Tok::kLParen: return "'('";
    case Tok::kRParen: return "')'";
    default: return "?";
  }
}

// The result always ends with one kEof token, even for empty input, and the parser relies on that
// to stop and to index safely. A bad piece of text becomes a kError token with its message added
// here, so the parser stays silent when it meets one.
std::vector<Token> Lex(std::string_view s, int file, std::vector<Diagnostic>* errors) {
  std::vector<Token> out;
  out.reserve(s.size() / 3 + 1);
  size_t i = 0;
  int line = 1;
  size_t lineStart = 0;
  // A UTF-8 byte order mark is stepped over and lineStart moves with it, so the first character of
  // the file is still at column 1.
  if (s.size() >= 3 && static_cast<unsigned char>(s[0]) == 0xEF && static_cast<unsigned char>(s[1]) == 0xBB &&
      static_cast<unsigned char>(s[2]) == 0xBF)
    i = lineStart = 3;
  auto error = [&](Span at, std::string m) { errors->push_back({at, std::move(m), false}); };
  while (true) {
    while (i < s.size()) {
      char c = s[i];
      if (c == '\n') {
        ++line;
        // lineStart is the offset just after the newline. A '\r' before it is skipped as a blank,
        // so a CRLF pair counts as one line.
        lineStart = ++i;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++i;
      } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
        while (i < s.size() && s[i] != '\n') ++i;
      } else {
        break;
      }
    }
    // The place is taken before any byte of the token is read. Columns start at 1 and count bytes:
    // a tab counts one, and a token at offset 14 on a line that starts at offset 10 is in column
    // 5.
    Token t{Tok::kEof, {file, line, static_cast<int>(i - lineStart) + 1}, {}};
    if (i >= s.size()) {
      out.push_back(t);
      return out;
    }
    size_t b = i;
    char c = s[i];
    if (IsIdentStart(c)) {
      while (i < s.size() && IsIdent(s[i])) ++i;
      t.text = s.substr(b, i - b);
      t.kind = Tok::kName;
      // Words of two to eight letters only, in lower case: most names end the search
      // at the first comparison of a length or a letter.
      if (t.text.size() >= 2 && t.text.size() <= 8 && t.text[0] >= 'a')
        for (const Keyword& k : kKeywords)
          if (k.text.size() == t.text.size() && k.text[0] == t.text[0] && k.text == t.text) {
            t.kind = k.tok;
            break;
          }
    } else if (IsDigit(c)) {
      bool hex = c == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X');
      bool isFloat = false;
      if (hex) {
        i += 2;
        while (i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i]))) ++i;
      } else {
        while (i < s.size() && IsDigit(s[i])) ++i;
        // A dot belongs to the number only when a digit follows: '1.5' is one float, while '1.' is
        // the integer 1 and then an unexpected '.'.
        if (i + 1 < s.size() && s[i] == '.' && IsDigit(s[i + 1])) {
          isFloat = true;
          ++i;
          while (i < s.size() && IsDigit(s[i])) ++i;
        }
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
          // j looks ahead so that i moves only once a digit is seen. '2e+3' is a float; in '2e+x'
          // the exponent is not taken, and the 'e' then makes '2e' a bad number.
          size_t j = i + 1;
          if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
          if (j < s.size() && IsDigit(s[j])) {
            isFloat = true;
            i = j;
            while (i < s.size() && IsDigit(s[i])) ++i;
          }
        }
      }
      t.text = s.substr(b, i - b);
      // Letters or digits stuck to a number are taken in with it, so that '12ab' gives one error
      // instead of an integer followed by a stray name.
      if (i < s.size() && IsIdent(s[i])) {
        while (i < s.size() && IsIdent(s[i])) ++i;
        t.text = s.substr(b, i - b);
        error(t.at, "'" + std::string(t.text) + "' is not a number");
        t.kind = Tok::kError;
      } else if (isFloat) {
        t.kind = Tok::kFloat;
        // strtod needs a terminating NUL, which a view into the source does not have, hence the
        // copy.
        t.fval = std::strtod(std::string(t.text).c_str(), nullptr);
      } else {
        t.kind = Tok::kInt;
        std::string digits(hex ? t.text.substr(2) : t.text);
        // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
        // otherwise refuse a good number.
        errno = 0;
        unsigned long long v = digits.empty() ? 0 : std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
        // A bare '0x' has no digits and is refused here as well. Decimals up to 4294967295 pass
        // this check and keep their positive value in ival.
        if (digits.empty() || errno == ERANGE || v > 0xFFFFFFFFull) {
          error(t.at, "'" + std::string(t.text) + "' does not fit in 32 bits");
          t.kind = Tok::kError;
        }
        // Hex spells bit patterns: 0xFFFFFFFF is -1; decimal above INT_MAX only after '-'.
        t.ival = hex ? static_cast<int32_t>(static_cast<uint32_t>(v)) : static_cast<int64_t>(v);
      }
    } else if (c == '"') {
      ++i;
      while (i < s.size() && s[i] != '"' && s[i] != '\n') ++i;
      // A string ends at its line. The newline is left unread, so a missing quote costs the rest
      // of that line only and the line count stays right. There are no escapes: a backslash is an
      // ordinary character.
      if (i >= s.size() || s[i] != '"') {
        error(t.at, "a string with no closing quote");
        t.kind = Tok::kError;
      } else {
        t.kind = Tok::kString;
        // The text leaves out both quotes. Parser::Close adds the closing one back when a string
        // is the last token of an expression.
        t.text = s.substr(b + 1, i - b - 1);
        ++i;
      }
    } else {
      auto two = [&](char next) { return i + 1 < s.size() && s[i + 1] == next; };
      Tok k = Tok::kError;
      int len = 1;
      switch (c) {
        // The comma operator sets len to 2 before giving the token. The longer operator is tried
        // first, so '+=' does not become '+' and '='.
        case '+': k = two('=') ? (len = 2, Tok::kPlusAssign) : Tok::kPlus; break;
        case '-': k = two('=') ? (len = 2, Tok::kMinusAssign) : two('>') ? (len = 2, Tok::kArrow) : Tok::kMinus; break;
        case '*': k = two('=') ? (len = 2, Tok::kStarAssign) : Tok::kStar; break;
        case '/': k = two('=') ? (len = 2, Tok::kSlashAssign) : Tok::kSlash; break;
        case '%': k = Tok::kPercent; break;
        case '=': k = two('=') ? (len = 2, Tok::kEq) : Tok::kAssign; break;
        case '!': k = two('=') ? (len = 2, Tok::kNe) : Tok::kError; break;
        case '<': k = two('=') ? (len = 2, Tok::kLe) : Tok::kLt; break;
        case '>': k = two('=') ? (len = 2, Tok::kGe) : Tok::kGt; break;
        case ',': k = Tok::kComma; break;
        case ':': k = Tok::kColon; break;
        case '(': k = Tok::kLParen; break;
        case ')': k = Tok::kRParen; break;
        default: break;
      }
      // len is at least 1 even for an unknown byte, which keeps the outer loop moving.
      i += len;
      t.kind = k;
      t.text = s.substr(b, len);
      if (k == Tok::kError) {
        unsigned char u = static_cast<unsigned char>(c);
        char buf[48];
        if (u >= 0x20 && u < 0x7F) std::snprintf(buf, sizeof buf, "unexpected character '%c'", c);
        else std::snprintf(buf, sizeof buf, "unexpected byte 0x%02X", u);
        error(t.at, buf);
      }
    }
    out.push_back(t);
  }
}

namespace {

// Binding powers, lowest first.
enum Prec : uint8_t { kPrecNone, kPrecOr, kPrecAnd, kPrecNot, kPrecCompare, kPrecTerm, kPrecFactor, kPrecUnary };

// Declared ahead because the member pointer types used by Rule need the class name before the
// class body.
class Parser;
using PrefixFn = ExprP (Parser::*)();
using InfixFn = ExprP (Parser::*)(ExprP left);
// What a token does in an expression: prefix runs when the token starts one, infix when it follows
// a finished left side. prec is the strength of the infix use only, so '-' is listed with
// kPrecTerm and Unary asks for kPrecUnary by itself. An empty row means that the token ends or
// cannot start an expression.
struct Rule {
  PrefixFn prefix;
  InfixFn infix;
  Prec prec;
};

// Walks the tokens forward with a single position. A method that returns early hands back what it
// has read so far, and leaves the token it did not want for its caller.
class Parser {
 public:
  Parser(const std::vector<Token>& t, std::vector<Diagnostic>* e) : t_(t), errors_(e) {}

  Block File() {
    Block out;
    while (Peek().kind != Tok::kEof) StatementInto(&out, true);
    return out;
  }

  // min is the weakest infix operator this call may take. The default kPrecOr lets in every one of
  // them.
  ExprP Expression(Prec min = kPrecOr);

 private:
  static const Rule kRules[static_cast<int>(Tok::kCount)];
  const Rule& RuleOf(Tok t) const { return kRules[static_cast<int>(t)]; }

  // Clamped to the last token, so looking past the end sees kEof. The token list must not be
  // empty.
  const Token& Peek(size_t ahead = 0) const { return t_[std::min(pos_ + ahead, t_.size() - 1)]; }
  const Token& Next() {
    const Token& t = t_[pos_];
    // The position never passes the last token: at the end of the file, Next returns kEof again
    // and again, and loops have to test for it to stop.
    if (pos_ + 1 < t_.size()) ++pos_;
    return t;
  }
  bool Accept(Tok k) {
    if (Peek().kind != k) return false;
    Next();
    return true;
  }
  void Error(Span at, std::string m) {
    // The list already holds the lexer's errors, and they count toward this limit. Past it new
    // messages are dropped, but parsing goes on.
    if (errors_->size() < kMaxErrors * 2) errors_->push_back({at, std::move(m), false});
  }
  // On a mismatch nothing is read. Many callers ignore the result and go on as if the token had
  // been there, which lets one missing word pass without losing the rest of the statement.
  bool Expect(Tok k, const char* what) {
    if (Accept(k)) return true;
    const Token& t = Peek();
    // A bad token has been reported by the lexer already.
    if (t.kind != Tok::kError) Error(t.at, std::string("expected ") + what + ", found " + Describe(t));
    failed_ = true;
    return false;
  }
  // Names, numbers and strings are shown as written, other tokens by TokName. The first-letter
  // test keeps phrases such as 'the end of the file' unquoted, and the range test then puts quotes
  // on keywords that begin with the same letters, such as 'then' and 'at'.
  static std::string Describe(const Token& t) {
    if (t.kind == Tok::kName || t.kind == Tok::kInt || t.kind == Tok::kFloat) return "'" + std::string(t.text) + "'";
    if (t.kind == Tok::kString) return "\"" + std::string(t.text) + "\"";
    const char* n = TokName(t.kind);
    return n[0] == '\'' || n[0] == 'a' || n[0] == 't' ? (t.kind >= Tok::kInclude && t.kind <= Tok::kThiscall ? "'" + std::string(n) + "'" : n)
                                                      : "'" + std::string(n) + "'";
  }
  // Skips to a token that can start a statement.
  void Recover() {
    Next();
    while (Peek().kind != Tok::kEof && !StartsStatement(Peek().kind)) Next();
  }
  // A name is not in the list, although assignments and calls start with one. After a stray ')', a
  // following 'x = 1' is therefore skipped too, up to the next keyword listed here.
  static bool StartsStatement(Tok k) {
    switch (k) {
      case Tok::kInclude: case Tok::kConst: case Tok::kGlobal: case Tok::kVar: case Tok::kParams:
      case Tok::kFunction: case Tok::kNative: case Tok::kOpcode: case Tok::kReturn: case Tok::kIf:
      case Tok::kWhile: case Tok::kLoop: case Tok::kBreak: case Tok::kContinue: case Tok::kWait:
      case Tok::kStart: case Tok::kStop: case Tok::kEnd: case Tok::kElse: case Tok::kElseif:
        return true;
      default:
        return false;
    }
  }

  StmtP Make(Stmt::Kind k, Span at) {
    auto s = std::make_unique<Stmt>();
    s->kind = k;
    s->at = at;
    return s;
  }

  // Stops in front of an ender without reading it, so the caller can tell 'else' from 'end'. An
  // 'else' that is not among the enders goes on to Statement, which reports it as having nothing
  // to close.
  Block Body(std::initializer_list<Tok> enders) {
    Block b;
    while (true) {
      Tok k = Peek().kind;
      if (k == Tok::kEof) return b;
      for (Tok e : enders)
        if (k == e) return b;
      StatementInto(&b, false);
    }
  }

  // A statement that reads no token is a token nothing starts with: it is skipped, so
  // that every turn of the caller's loop moves on.
  void StatementInto(Block* b, bool top) {
    size_t before = pos_;
    StmtP s = Statement(top);
    if (s) b->push_back(std::move(s));
    // For example, a line that starts with ')' fails in Expression with nothing read. Without this
    // skip, File and Body would meet the same token forever.
    if (pos_ == before) Recover();
  }

  // EXPR {, EXPR}
  void ExpressionsInto(std::vector<ExprP>* out) {
    do out->push_back(Expression());
    while (Accept(Tok::kComma));
  }

  // NAME {, NAME}, each with ': TYPE' or none when `typed`; false when a name is missing.
  bool NamesInto(Stmt* s, bool typed) {
    do {
      if (Peek().kind != Tok::kName) {
        Expect(Tok::kName, "a variable name");
        return false;
      }
      // nameAt, names and, when typed, types grow together, so the same index describes one
      // variable. In 'var a, b: int' the types are kNone and kInt.
      s->nameAt.push_back(Peek().at);
      s->names.emplace_back(Next().text);
      if (typed) s->types.push_back(Accept(Tok::kColon) ? TypeName() : Type::kNone);
    } while (Accept(Tok::kComma));
    return true;
  }

  // A declaration's name. Its place is kept even when the name is missing: the
  // declaration then points at what stands there.
  bool DeclaredName(Stmt* s, bool anyWord, const char* what) {
    s->nameAt.push_back(Peek().at);
    // After a refusal names is empty while nameAt has one entry, so the name must not be read
    // without a check.
    if (!(anyWord ? IsWord(Peek()) : Peek().kind == Tok::kName)) {
      Expect(Tok::kName, what);
      return false;
    }
    s->names.emplace_back(Next().text);
    return true;
  }

  // NAME ( PARAMS ): the head that functions and natives share.
  bool Signature(Stmt* s, const char* what) {
    if (!DeclaredName(s, false, what) || !Expect(Tok::kLParen, "'('")) return false;
    s->params = Params(false);
    Expect(Tok::kRParen, "')'");
    return true;
  }

  // For blocks that only 'end' can close; the opening keyword and its head must have been read
  // already.
  void BlockToEnd(Stmt* s, const char* what, Span opened) {
    s->blocks.push_back(Body({Tok::kEnd}));
    ExpectEnd(what, opened);
  }

  // A file name in quotes, its place kept for the message about the file.
  void QuotedName(Stmt* s, const char* what) {
    s->textAt = Peek().at;
    if (Peek().kind == Tok::kString) s->text = std::string(Next().text);
    else Expect(Tok::kString, what);
  }

  // A failed read reports the error, takes no token and returns kNone, the same value NamesInto
  // stores for a variable written without a type.
  Type TypeName() {
    Tok k = Peek().kind;
    if (Accept(Tok::kIntType)) return Type::kInt;
    if (Accept(Tok::kFloatType)) return Type::kFloat;
    (void)k;
    Expect(Tok::kIntType, "a type (int or float)");
    return Type::kNone;
  }

  // Reads up to the closing parenthesis but leaves it to the caller, since a 'params' line has
  // none. After an error the parameters read before it are kept. With opcodeKinds set, 'out',
  // 'text', 'list' and 'any' are accepted as well, and keywords may serve as names.
  std::vector<Param> Params(bool opcodeKinds) {
    std::vector<Param> out;
    if (Peek().kind == Tok::kRParen) return out;
    do {
      Param p;
      p.at = Peek().at;
      if (!(opcodeKinds ? IsWord(Peek()) : Peek().kind == Tok::kName)) {
        Expect(Tok::kName, "a parameter name");
        return out;
      }
      p.name = std::string(Next().text);
      if (!Expect(Tok::kColon, "':' and a type")) return out;
      if (opcodeKinds) {
        p.out = Accept(Tok::kOut);
        // 'text' and 'list' are tried only without 'out', so 'out text' falls through to TypeName
        // and is refused there.
        if (!p.out && Accept(Tok::kText)) p.form = Param::kText;
        else if (!p.out && Accept(Tok::kList)) p.form = Param::kList;
        else if (Accept(Tok::kAnyType)) p.type = Type::kAny;
        else p.type = TypeName();
        if (p.form != Param::kValue) p.type = Type::kAny;
      } else {
        p.type = TypeName();
      }
      out.push_back(std::move(p));
    } while (Accept(Tok::kComma));
    return out;
  }

  // The opening parenthesis must already be read. A refused argument is stored as a null entry, so
  // code that walks the list has to expect nulls.
  std::vector<ExprP> Arguments() {
    std::vector<ExprP> out;
    if (Accept(Tok::kRParen)) return out;
    ExpressionsInto(&out);
    Expect(Tok::kRParen, "')'");
    return out;
  }

  // Picks the statement by its first token and returns null when there is nothing to keep. top is
  // true only for statements directly in a file, where declarations are allowed.
  StmtP Statement(bool top) {
    const Token& t = Peek();
    Span at = t.at;
    failed_ = false;
    switch (t.kind) {
      case Tok::kInclude: case Tok::kConst: case Tok::kGlobal: case Tok::kParams: case Tok::kFunction:
      case Tok::kNative: case Tok::kOpcode:
        if (!top) {
          Error(at, std::string("'") + TokName(t.kind) + "' belongs at the top level of a file, not inside a block");
        }
        // A misplaced declaration is still parsed after its error; otherwise its own words would
        // be reported as mistakes one after another.
        return Declaration();
      case Tok::kVar: {
        Next();
        auto s = Make(Stmt::kVar, at);
        if (NamesInto(s.get(), true) && Accept(Tok::kAssign)) ExpressionsInto(&s->exprs);
        return s;
      }
      case Tok::kIf: {
        auto s = Make(Stmt::kIf, at);
        // exprs[i] is the condition of blocks[i]. An 'else' adds a block without a condition: 'if
        // a', 'elseif b' and 'else' give two conditions and three blocks.
        do {  // the 'if', then each 'elseif'
          Next();
          s->exprs.push_back(Expression());
          Expect(Tok::kThen, "'then'");
          s->blocks.push_back(Body({Tok::kElseif, Tok::kElse, Tok::kEnd}));
        } while (Peek().kind == Tok::kElseif);
        if (Accept(Tok::kElse)) {
          s->hasElse = true;
          s->blocks.push_back(Body({Tok::kEnd}));
        }
        ExpectEnd("if", at);
        return s;
      }
      case Tok::kWhile: {
        Next();
        auto s = Make(Stmt::kWhile, at);
        s->exprs.push_back(Expression());
        Expect(Tok::kDo, "'do'");
        BlockToEnd(s.get(), "while", at);
        return s;
      }
      case Tok::kLoop: {
        Next();
        auto s = Make(Stmt::kLoop, at);
        BlockToEnd(s.get(), "loop", at);
        return s;
      }
      case Tok::kBreak: Next(); return Make(Stmt::kBreak, at);
      case Tok::kContinue: Next(); return Make(Stmt::kContinue, at);
      case Tok::kWait: {
        Next();
        auto s = Make(Stmt::kWait, at);
        if (Accept(Tok::kLParen)) s->exprs = Arguments();
        return s;
      }
      case Tok::kReturn: {
        Next();
        auto s = Make(Stmt::kReturn, at);
        // Values follow on the same line only, so that a bare return before the next
        // statement reads as one.
        if (Peek().at.line == at.line && CanStartExpression(Peek().kind)) ExpressionsInto(&s->exprs);
        return s;
      }
      case Tok::kStart: {
        Next();
        auto s = Make(Stmt::kStart, at);
        QuotedName(s.get(), "the started script's file name in quotes");
        if (Accept(Tok::kLParen)) s->exprs = Arguments();
        return s;
      }
      case Tok::kStop: {
        Next();
        auto s = Make(Stmt::kStop, at);
        // Only a string on the same line is taken as the script's name; a bare 'stop' leaves the
        // next line alone.
        if (Peek().kind == Tok::kString && Peek().at.line == at.line) {
          s->textAt = Peek().at;
          s->text = std::string(Next().text);
          s->hasElse = true;  // a name was given
        }
        return s;
      }
      case Tok::kEnd: case Tok::kElse: case Tok::kElseif:
        // The stray word is read here, so parsing resumes right behind it and StatementInto does
        // not skip any further.
        Error(at, std::string("'") + TokName(t.kind) + "' with nothing open to close");
        Next();
        return nullptr;
      default:
        break;
    }
    // An assignment or a call.
    if (t.kind == Tok::kName && (Peek(1).kind == Tok::kComma || IsAssignOp(Peek(1).kind))) {
      // One token after the name decides: a comma or an assignment operator means an assignment,
      // while 'f(1)' is left to Expression.
      auto s = Make(Stmt::kAssign, at);
      if (!NamesInto(s.get(), false)) return s;
      if (!IsAssignOp(Peek().kind)) {
        Expect(Tok::kAssign, "'='");
        return s;
      }
      // With several names only '=' fits: 'a, b += 1' is reported, but its values are still read
      // so that they do not start a new statement.
      s->op = Next().kind;
      if (s->op != Tok::kAssign && s->names.size() > 1)
        Error(s->at, std::string(TokName(s->op)) + " takes one variable");
      ExpressionsInto(&s->exprs);
      return s;
    }
    ExprP e = Expression();
    if (!e) return nullptr;
    // Only the outermost node counts. '(f())' passes because a group adds no node of its own,
    // while 'f() + 1' is a kBinary and is refused.
    if (e->kind != Expr::kCall) {
      Error(e->at, "this expression does nothing; write an assignment or a call");
      return nullptr;
    }
    auto s = Make(Stmt::kCall, at);
    s->exprs.push_back(std::move(e));
    return s;
  }

  // A game's own names may be words the language keeps (wait, var): an opcode's name
  // and its parameters' names are taken as they stand.
  static bool IsWord(const Token& t) {
    // Depends on the keywords standing together in Tok, from kInclude to kThiscall. A keyword
    // placed outside that range would no longer be accepted as an opcode's name, and Describe
    // would treat it differently.
    return t.kind == Tok::kName || (t.kind >= Tok::kInclude && t.kind <= Tok::kThiscall);
  }
  static bool IsAssignOp(Tok k) {
    return k == Tok::kAssign || k == Tok::kPlusAssign || k == Tok::kMinusAssign || k == Tok::kStarAssign ||
           k == Tok::kSlashAssign;
  }
  // Asks the same table as Expression, so a 'return' looks for values exactly when Expression
  // could start reading one, as with '-' or '('.
  bool CanStartExpression(Tok k) const { return RuleOf(k).prefix != nullptr; }

  // Body stops only at an ender or at the end of the file, so a missing 'end' shows up there. The
  // message names the line that opened the block, since the place of the error is far from it.
  void ExpectEnd(const char* what, Span opened) {
    if (Accept(Tok::kEnd)) return;
    const Token& t = Peek();
    Error(t.at, std::string("expected 'end' to close the '") + what + "' of line " + std::to_string(opened.line) +
                    ", found " + Describe(t));
  }

  // Reads the keyword itself, so Statement must not do so first. Each early return gives a
  // statement with its later parts unset: a 'global' without 'at' has a type but no offset
  // expression.
  StmtP Declaration() {
    const Token& t = Next();
    Span at = t.at;
    switch (t.kind) {
      case Tok::kInclude: {
        auto s = Make(Stmt::kInclude, at);
        QuotedName(s.get(), "a file name in quotes");
        return s;
      }
      case Tok::kConst: {
        auto s = Make(Stmt::kConst, at);
        if (!DeclaredName(s.get(), false, "a constant's name")) return s;
        Expect(Tok::kAssign, "'='");
        s->exprs.push_back(Expression());
        return s;
      }
      case Tok::kGlobal: {
        auto s = Make(Stmt::kGlobal, at);
        if (!DeclaredName(s.get(), false, "a global's name") || !Expect(Tok::kColon, "':' and a type")) return s;
        s->types.push_back(TypeName());
        if (!Expect(Tok::kAt, "'at' and the global's byte offset (the compiler never picks one)")) return s;
        s->exprs.push_back(Expression());
        return s;
      }
      case Tok::kParams: {
        auto s = Make(Stmt::kParams, at);
        s->params = Params(false);
        return s;
      }
      case Tok::kFunction: {
        auto s = Make(Stmt::kFunction, at);
        if (!Signature(s.get(), "a function name")) return s;
        if (Accept(Tok::kArrow)) {
          do s->results.push_back(TypeName());
          while (Accept(Tok::kComma));
        }
        BlockToEnd(s.get(), "function", at);
        return s;
      }
      case Tok::kNative: {
        auto s = Make(Stmt::kNative, at);
        if (!Signature(s.get(), "a native function's name")) return s;
        if (Accept(Tok::kArrow)) s->results.push_back(TypeName());
        if (!Expect(Tok::kAt, "'at' and the function's address")) return s;
        s->address = Expression();
        Tok c = Peek().kind;
        if (c == Tok::kCdecl || c == Tok::kStdcall || c == Tok::kThiscall) s->convention = Next().kind;
        else Expect(Tok::kCdecl, "a calling convention (cdecl, stdcall or thiscall)");
        return s;
      }
      case Tok::kOpcode: {
        auto s = Make(Stmt::kOpcode, at);
        if (!DeclaredName(s.get(), true, "the opcode's name")) return s;
        // For an opcode, textAt holds the place of its number, not of a string.
        s->textAt = Peek().at;
        // The number must be a single integer token. A '-' or a constant's name is refused because
        // no expression is parsed here.
        if (Peek().kind != Tok::kInt) {
          Expect(Tok::kInt, "the opcode's number");
          return s;
        }
        s->number = Next().ival;
        if (!Expect(Tok::kLParen, "'(' and the parameters")) return s;
        s->params = Params(true);
        Expect(Tok::kRParen, "')'");
        s->test = Accept(Tok::kTest);
        if (Peek().kind == Tok::kRole) {
          int line = Peek().at.line;
          s->roleAt = Next().at;
          // A role's words end with its line.
          while (Peek().kind != Tok::kEof && Peek().at.line == line) s->role.emplace_back(Next().text);
        }
        return s;
      }
      default:
        return nullptr;
    }
  }

  // ---- expressions: the rules of the table below ----
  ExprP Leaf(Expr::Kind k, const Token& t) {
    auto e = std::make_unique<Expr>();
    e->kind = k;
    e->at = t.at;
    e->text = t.text;
    return e;
  }
  ExprP Number() {
    const Token& t = Next();
    ExprP e = Leaf(t.kind == Tok::kInt ? Expr::kInt : Expr::kFloat, t);
    if (t.kind == Tok::kInt) e->ival = t.ival;
    else e->fval = t.fval;
    return e;
  }
  ExprP String() {
    const Token& t = Next();
    ExprP e = Leaf(Expr::kString, t);
    e->name = std::string(t.text);
    return e;
  }
  ExprP Name() {
    const Token& t = Next();
    ExprP e = Leaf(Expr::kName, t);
    e->name = std::string(t.text);
    if (Accept(Tok::kLParen)) {
      e->kind = Expr::kCall;
      e->kids = Arguments();
      Close(e.get());
    }
    return e;
  }
  // int(x) and float(x): conversions, written like calls.
  ExprP Conversion() {
    const Token& t = Next();
    ExprP e = Leaf(Expr::kCall, t);
    e->name = std::string(t.text);
    if (!Expect(Tok::kLParen, "'(' after a conversion")) return e;
    e->kids = Arguments();
    Close(e.get());
    return e;
  }
  ExprP Group() {
    const Token& open = Next();
    ExprP e = Expression();
    Expect(Tok::kRParen, "')'");
    // Parentheses leave no node behind; they only widen the place and text of what is inside. In
    // '(a + b) * c' the product's text can therefore start at the '(' and not at 'a'.
    if (e) {
      e->at = open.at;
      Close(e.get(), open.text.data());
    }
    return e;
  }
  ExprP Unary() {
    const Token& t = Next();
    ExprP e = Leaf(t.kind == Tok::kMinus ? Expr::kNeg : Expr::kNot, t);
    // '-' binds tightest, so '-a * b' is (-a) * b. 'not' takes everything stronger than itself, so
    // 'not a == b and c' is (not (a == b)) and c.
    ExprP operand = Expression(t.kind == Tok::kMinus ? kPrecUnary : kPrecNot);
    if (!operand) return nullptr;
    e->kids.push_back(std::move(operand));
    Close(e.get());
    return e;
  }
  // Asks for a right side one step stronger than its own operator, which makes equal operators
  // group to the left. In 'a - b - c' the right side stops after b, and the loop in Expression
  // then subtracts c from (a - b). In 'a + b * c' the '*' is strong enough to go into the right
  // side.
  ExprP Binary(ExprP left) {
    const Token& t = Next();
    Prec p = RuleOf(t.kind).prec;
    auto e = std::make_unique<Expr>();
    e->at = t.at;
    e->op = t.kind;
    e->kind = t.kind == Tok::kAnd ? Expr::kAnd : t.kind == Tok::kOr ? Expr::kOr
              : p == kPrecCompare ? Expr::kCompare : Expr::kBinary;
    // Comparisons do not chain: a < b < c is a mistake, not (a < b) < c.
    ExprP right = Expression(static_cast<Prec>(p + 1));
    if (!right) return nullptr;
    // Read before left is moved into kids, because the pointer left is null after that. The
    // characters themselves belong to the source, so from stays valid.
    const char* from = left->text.data();
    e->at = left->at;  // messages point at the whole expression
    e->kids.push_back(std::move(left));
    e->kids.push_back(std::move(right));
    Close(e.get(), from);
    return e;
  }
  // The source text of an expression runs to the last token read.
  void Close(Expr* e, const char* from = nullptr) {
    // pos_ stands on the next unread token, so the one before it is the last one read. This also
    // holds at the end of the file, where pos_ rests on kEof.
    const Token& last = t_[pos_ > 0 ? pos_ - 1 : 0];
    const char* b = from ? from : e->text.data();
    const char* end = last.text.data() + last.text.size() + (last.kind == Tok::kString ? 1 : 0);
    // Leaves the text as it was when the last token has no text, as with an unclosed string, or
    // does not end past the start. For 'f(1, 2)' the text grows from 'f' to the whole call.
    if (b && end > b) e->text = std::string_view(b, static_cast<size_t>(end - b));
  }

  // Borrowed, not copied: the list must stay alive and unchanged while the parser runs, since
  // methods hold references to tokens across later reads.
  const std::vector<Token>& t_;
  std::vector<Diagnostic>* errors_;
  size_t pos_ = 0;
  // Calls of Expression now in progress. Every way out of that method has to count it down again.
  int depth_ = 0;
  bool failed_ = false;
};

// The grammar of expressions, one row per token, in Tok order.
const Rule Parser::kRules[static_cast<int>(Tok::kCount)] = {
    /* kEof */ {nullptr, nullptr, kPrecNone},
    /* kError */ {nullptr, nullptr, kPrecNone},
    /* kName */ {&Parser::Name, nullptr, kPrecNone},
    /* kInt */ {&Parser::Number, nullptr, kPrecNone},
    /* kFloat */ {&Parser::Number, nullptr, kPrecNone},
    /* kString */ {&Parser::String, nullptr, kPrecNone},
    /* kInclude .. kIf */ {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
    /* kThen kElseif kElse kEnd kWhile kDo kLoop kBreak kContinue kWait */ {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
    /* kNot */ {&Parser::Unary, nullptr, kPrecNone},
    /* kAnd */ {nullptr, &Parser::Binary, kPrecAnd},
    /* kOr */ {nullptr, &Parser::Binary, kPrecOr},
    /* kAt kStart kStop */ {}, {}, {},
    /* kIntType */ {&Parser::Conversion, nullptr, kPrecNone},
    /* kFloatType */ {&Parser::Conversion, nullptr, kPrecNone},
    /* kAnyType kOut kText kList kTest kCdecl kStdcall kThiscall */ {}, {}, {}, {}, {}, {}, {}, {},
    /* kPlus */ {nullptr, &Parser::Binary, kPrecTerm},
    /* kMinus */ {&Parser::Unary, &Parser::Binary, kPrecTerm},
    /* kStar */ {nullptr, &Parser::Binary, kPrecFactor},
    /* kSlash */ {nullptr, &Parser::Binary, kPrecFactor},
    /* kPercent */ {nullptr, &Parser::Binary, kPrecFactor},
    /* kEq kNe kLt kLe kGt kGe */
    {nullptr, &Parser::Binary, kPrecCompare}, {nullptr, &Parser::Binary, kPrecCompare},
    {nullptr, &Parser::Binary, kPrecCompare}, {nullptr, &Parser::Binary, kPrecCompare},
    {nullptr, &Parser::Binary, kPrecCompare}, {nullptr, &Parser::Binary, kPrecCompare},
    /* kAssign .. kColon */ {}, {}, {}, {}, {}, {}, {}, {},
    /* kLParen */ {&Parser::Group, nullptr, kPrecNone},
    /* kRParen */ {},
};
// Stops the build when a token is added after kRParen. One added in the middle does not trip this,
// so its row has to be put in the table at the same position, or the later tokens get the wrong
// rules.
static_assert(static_cast<int>(Tok::kRParen) + 1 == static_cast<int>(Tok::kCount));

// The prefix rule reads the first operand, then each infix rule takes the result so far as its
// left side, until an operator weaker than min or a token without an infix rule turns up. Returns
// null after an error.
ExprP Parser::Expression(Prec min) {
  // Groups, unary operators, arguments and right sides each nest one call deeper. 200 levels are
  // allowed and the next is refused, which bounds the use of the stack. A long chain such as 'a +
  // b + c' does not get deeper as it grows.
  if (++depth_ > 200) {
    Error(Peek().at, "expression nested too deeply");
    --depth_;
    failed_ = true;
    // Swallow the rest so that the error is told once.
    while (Peek().kind != Tok::kEof) Next();
    return nullptr;
  }
  const Token& t = Peek();
  PrefixFn prefix = RuleOf(t.kind).prefix;
  if (!prefix) {
    // The unexpected token stays unread, so a caller that expected an operand can still use it,
    // such as the ')' in 'f(1, )'.
    if (t.kind != Tok::kError) Error(t.at, "expected an expression, found " + Describe(t));
    failed_ = true;
    --depth_;
    return nullptr;
  }
  ExprP left = (this->*prefix)();
  // An infix rule returns null when its right side failed; the loop then ends and the whole
  // expression is dropped.
  while (left) {
    const Rule& r = RuleOf(Peek().kind);
    if (!r.infix || r.prec < min) break;
    left = (this->*r.infix)(std::move(left));
  }
  --depth_;
  return left;
}

}  // namespace

// Takes the list Lex returns, which must end with kEof. Pass the same error list to both so that
// the limit on errors covers them together, and look at it before trusting the tree, as a Block
// comes back in either case.
Block Parse(const std::vector<Token>& tokens, std::vector<Diagnostic>* errors) {
  Parser p(tokens, errors);
  return p.File();
}

}  // namespace krs
