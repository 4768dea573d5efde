// Checks and code generation. Expressions compile through descriptors (a constant, a
// variable, or a command still waiting for the variable it will write), so that the
// outermost operation of an assignment writes straight into its target and only inner
// ones take temporaries. Conditions compile to the game's condition groups where one
// group can hold them, joined by jumps where it cannot.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <unordered_map>

#include "ast.h"
#include "commands.h"
#include "engine/bytecode.h"

namespace krs {

// These words are dropped into the middle of messages and symbol details: CheckType builds "'x'
// takes int, and 'c' is a condition" from them. A new Type that gets no case here reads as
// "nothing" there.
const char* TypeName(Type t) {
  switch (t) {
    case Type::kInt: return "int";
    case Type::kFloat: return "float";
    case Type::kAny: return "any";
    case Type::kBool: return "a condition";
    default: return "nothing";
  }
}

namespace {

// Finish ORs kNegate into the 16-bit opcode word, so an opcode number has to stay below 0x8000 for
// the two to be told apart. The numbers from 1500 up are KRIX's own; Declare keeps the game's at
// 1499 or less, and CommandText and Finish rely on that border to decide whether a command is
// written by name or by number.
constexpr uint16_t kOpJump = 2, kOpJumpIfFalse = 77, kOpEndThis = 1500, kOpEndNamed = 1501, kOpStart = 1502,
                   kOpCallFn = 1505, kOpCallFnResult = 1506, kOpCallMethod = 1507, kOpCallMethodResult = 1508,
                   kOpFloatResult = 1522, kOpCallScript = 1525, kOpReturn = 1526, kNegate = 0x8000;
// The slot limits of a Frame. Generate picks one of them for the whole program, depending on
// whether it has any functions.
constexpr int kLocals = 16, kAllSlots = 18;

// A tagged value: `k` says which field counts. `i` holds an integer, a global's offset, a local's
// slot or a label's id, `f` a float, and `s` a name. A default Opnd is the integer 0, and the
// callers use it as the placeholder for a result until the real target replaces it.
struct Opnd {
  enum K : uint8_t { kInt, kFloat, kGlobal, kLocal, kLabel, kName, kEnd } k = kInt;
  int32_t i = 0;
  float f = 0;
  // A name field's text, in the syntax tree, which outlives the code.
  const std::string* s = nullptr;
  static Opnd Int(int32_t v) { Opnd o; o.k = kInt; o.i = v; return o; }
  static Opnd Flt(float v) { Opnd o; o.k = kFloat; o.f = v; return o; }
  static Opnd Local(int slot) { Opnd o; o.k = kLocal; o.i = slot; return o; }
  static Opnd Global(int off) { Opnd o; o.k = kGlobal; o.i = off; return o; }
  static Opnd Label(int id) { Opnd o; o.k = kLabel; o.i = id; return o; }
  static Opnd Name(const std::string& t) { Opnd o; o.k = kName; o.s = &t; return o; }
  static Opnd End() { Opnd o; o.k = kEnd; return o; }
  bool IsVar() const { return k == kGlobal || k == kLocal; }
  // Floats are compared by their bits, so 0.0 and -0.0 differ and a NaN equals itself. The text of
  // a name is not compared. Store is the one caller, and what it passes in is a variable, to see
  // whether a value already sits in its target.
  bool Same(const Opnd& o) const { return k == o.k && i == o.i && (k != kFloat || std::memcmp(&f, &o.f, 4) == 0); }
};

// A command's operands. Nearly every command has four or fewer: those live inline, so
// that a command costs no allocation; a long call's spill over into `more_`.
class Operands {
 public:
  Operands() = default;
  Operands(std::initializer_list<Opnd> l) {
    for (const Opnd& o : l) push_back(o);
  }
  // The first four operands go into the array and the rest into the vector, so index 4 is
  // more_[0]. The order of the calls is the order of the operands in the bytecode, and the result
  // positions kept in `dest` count on it.
  void push_back(const Opnd& o) {
    if (n_ < kInline) inline_[n_] = o;
    else more_.push_back(o);
    ++n_;
  }
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  // There is no bounds check: `i` has to be below size(). An index from size() to 3 would read a
  // leftover inline operand without any sign of trouble.
  Opnd& operator[](size_t i) { return i < kInline ? inline_[i] : more_[i - kInline]; }
  const Opnd& operator[](size_t i) const { return i < kInline ? inline_[i] : more_[i - kInline]; }

 private:
  static constexpr size_t kInline = 4;
  Opnd inline_[kInline];
  uint32_t n_ = 0;
  std::vector<Opnd> more_;
};

// A command while it is being put together, owning its operands so that it can wait inside a Desc
// or a Cond before it is emitted. Push flattens it into a Cmd and the shared operand array;
// TakeBack goes the other way.
struct Instr {
  int op = -1;  // -1: a label is placed here (label id in `label`)
  bool neg = false;
  Operands ops;
  Span at;
  int label = -1;
  // Points into the name of an element of opcodes_. It holds because declarations are finished
  // before Generate starts; an opcode added during code generation could move the vector's
  // elements and leave this pointer dangling.
  const char* comment = nullptr;  // the opcode's name, for the text form
};

// A command of the finished stream, its operands in the compiler's one array: the
// stream of a large script stays small and is never copied operand by operand.
struct Cmd {
  int op = -1;  // -1: a label is placed here
  bool neg = false;
  // The operands are operands_[first] up to operands_[first + count - 1]. Commands are appended
  // together with their operands, so the last command's operands are the tail of that array, which
  // is what lets TakeBack cut them off.
  uint32_t first = 0, count = 0;
  Span at;
  int label = -1;
  const char* comment = nullptr;
};

// One table for KRIX's commands and the game's opcodes; `krix` tells them apart. Roles and
// entities refer to an element by its index here and not by its opcode number, so whoever emits a
// command has to go through `number`.
struct Opcode {
  std::string name;
  uint16_t number;
  std::vector<Param> params;
  bool test = false;
  bool krix = false;
  bool endsScript = false;
  bool special = false;
  int symbol = -1;
  bool bad = false;  // its declaration was refused: calls of it say nothing more
};

// `label` stays -1 until Generate hands out the labels of all functions, which it does before it
// compiles any statement, so that a call can name a function whose body comes later in the stream.
// `def` points into the syntax trees, which are complete by the time declarations are read.
struct Function {
  std::string name;
  std::vector<Param> params;
  std::vector<Type> results;
  int label = -1;
  const Stmt* def = nullptr;
  int symbol = -1;
  int file = 0;
};

struct Native {
  std::string name;
  std::vector<Param> params;
  Type result = Type::kNone;
  // An expression and not a number: CallNative compiles it again at each call, so an address held
  // in a variable is read at that moment.
  const Expr* address = nullptr;
  Tok convention = Tok::kCdecl;
  int symbol = -1;
};

// `type` decides which of the two values counts; the other one stays 0. Fold returns kNone both
// for an expression that is not constant and for one it refused.
struct ConstVal {
  Type type = Type::kNone;  // kNone: not constant
  int32_t i = 0;
  float f = 0;
};

// What `index` means depends on the kind: an index into functions_, natives_ or opcodes_, a byte
// offset for a global, a slot for a local. A local that found no slot has -1, and a constant
// leaves it 0 and uses `value`.
enum class Ent : uint8_t { kConst, kGlobal, kLocal, kFunction, kNative, kOpcode };
struct Entity {
  Ent kind;
  int index;  // into the table of its kind; a local's slot
  Type type = Type::kInt;
  ConstVal value;
  int symbol = -1;
  bool used = false;     // read, or named by a statement that had an error
  bool written = false;  // assigned after its declaration
  Span at;
};

// What an expression compiled to.
struct Desc {
  // kNone tells a caller to give up quietly, so that one mistake is not followed by a chain of
  // further messages. kConst and kOperand have emitted nothing of their own; kPending holds a
  // complete command apart from operand number `dest`.
  enum K : uint8_t { kNone, kConst, kOperand, kPending } k = kNone;
  Type type = Type::kNone;
  ConstVal c;
  Opnd o;
  Instr pending;  // kPending: a command whose result operand `dest` is still to be filled
  int dest = -1;
};

// A term of a condition, with its operands evaluated before its group opens.
struct Cond {
  // Condition and Compare build this tree and Branch turns it into tests and jumps. kAnd and kOr
  // have `kids`, kLeaf has one finished `test`. kConst is what a refused or absent condition
  // becomes, and If emits no jump for it.
  enum K : uint8_t { kLeaf, kAnd, kOr, kConst } k = kLeaf;
  bool neg = false;
  bool value = false;  // kConst
  Instr test;
  std::vector<Cond> kids;
  const Expr* expr = nullptr;
};

// The opcodes that hold one role by the form of their source operand (the value of an
// assignment, the right side of an operator): a game often has one opcode for a
// literal and another for a variable. `both` takes either.
struct Forms {
  // Each member is an index into opcodes_, -1 where the game gives none.
  int both = -1, literal = -1, variable = -1;
  bool any() const { return both >= 0 || literal >= 0 || variable >= 0; }
  // The opcode for a source operand: its own form's, else the one for both.
  int For(const Opnd& src) const {
    // With literal = 10, both = 12 and no variable form, a literal gets 10 and a variable gets 12.
    // Where just the literal form exists, a variable gets -1, which Fit hands on to its caller as
    // an error.
    int own = src.IsVar() ? variable : literal;
    return own >= 0 ? own : both;
  }
};

struct Roles {
  // All of these are indices into opcodes_, filled by DeclareRole, with -1 for a role the game's
  // description leaves out. A missing role is an error at the first statement that needs it and
  // not before, except for `nop` and `group`, which the compiler can do without.
  int wait = -1, toFloat = -1, toInt = -1, group = -1, nop = -1;
  Forms assign;
  Forms arith[2][5];  // [float][add sub mul div mod]
  Forms eq[2], lt[2];
  // Group writes the base plus the number of tests: with these defaults three tests joined by
  // 'and' are announced as 3, and joined by 'or' as 23. A 'role group' declaration replaces the
  // three numbers.
  int andBase = 0, orBase = 20, groupMax = 8;
};

// Label ids. 'continue' jumps to `top`, which lies before the condition of a 'while', so the
// condition is tested again; 'break' jumps to `exit`, behind the jump back.
struct Loop {
  int top, exit;
};

// The state of the one body being compiled, the script's or a function's. Slots are handed out
// like a stack: variables and temporaries both come from `next`, and it falls back when a
// statement or a block ends.
struct Frame {
  std::string name;  // empty: the script's body
  int slotLimit = kLocals;
  int next = 0;  // first free slot
  int high = 0;
  // Later entries hide earlier ones of the same name, since Lookup searches from the back. `marks`
  // holds the length of this list at each OpenScope, which is where CloseScope cuts it again.
  std::vector<std::pair<std::string, int>> scope;  // name -> entity
  std::vector<size_t> marks;
  std::vector<Loop> loops;
  // Null for the script's own body; this is how 'return' is refused outside a function and how its
  // result types are found inside one.
  const Function* fn = nullptr;
};

// Reads in binary, so the lexer meets the line ends as they are in the file. On failure `*text` is
// left as it was, which lets FindInclude try one folder after another with the same string.
bool ReadFile(const std::string& path, std::string* text) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream s;
  s << f.rdbuf();
  *text = s.str();
  return true;
}

// The separator stays on: "a/b.krs" gives "a/" and "b.krs" gives an empty string, which Join takes
// to mean no folder at all. Both kinds of slash count.
std::string DirOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
std::string Join(const std::string& dir, const std::string& file) {
  if (dir.empty()) return file;
  char last = dir.back();
  return last == '/' || last == '\\' ? dir + file : dir + "/" + file;
}

// Nine significant digits are enough to read the same float back. A whole value prints without a
// point, so 1 becomes "1.0" and stays a float in the text form; the 'e' and 'n' in the search
// leave "1e+10", "inf" and "nan" as they are.
std::string FloatText(float f) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(f));
  std::string s = buf;
  if (s.find_first_of(".en") == std::string::npos) s += ".0";
  return s;
}

// Compiles one program and is then used up. Run loads the files, records the declarations,
// generates commands into code_ and operands_, and lets Finish turn those into bytes. Positions
// are indices into code_ until Finish, since byte offsets are unknown before all sizes are. The
// options and the result are held by reference and pointer, so both have to outlive the object.
class Compiler {
 public:
  Compiler(const Options& o, Result* r) : opt_(o), r_(r) {
    // A reader given in the options takes the place of the disk for the includes and for the
    // sources CheckStarted looks at. The main source comes in as text and does not go through it.
    read_ = o.read ? o.read : ReadFile;
  }

  void Run(const std::string& source) {
    // The main source is file 0. files, sources_ and trees_ share one index, and a Span's `file`
    // is that index too, so they have to grow together.
    r_->files.push_back(opt_.path);
    sources_.push_back(source);
    // KRIX's commands go straight into globals_ without Define and carry no position. Define uses
    // that absence later to tell a clash with a command from a clash with something the script
    // declared.
    for (const CommandSig& c : KrixCommands()) {
      Opcode op{c.name, c.opcode, c.params, c.test, true, c.endsScript, c.special, -1};
      op.symbol = AddSymbol(Symbol::kCommand, c.name, Type::kNone, Span{}, "opcode " + std::to_string(c.opcode));
      opcodes_.push_back(op);
      Entity e{Ent::kOpcode, static_cast<int>(opcodes_.size() - 1)};
      e.symbol = op.symbol;  // so that its uses are in the table too
      globals_[c.name] = AddEntity(e);
    }
    LoadFile(0);
    // Declarations first, in the order the files were read, so that a call may come
    // before its function.
    for (size_t f = 0; f < trees_.size(); ++f)
      for (const StmtP& s : trees_[f]) Declare(*s, static_cast<int>(f));
    // A refused declaration is still declared, marked, so that the statements are
    // checked beside it. A syntax error leaves statements half parsed: checking them
    // would only add errors that fixing it takes away; an editor that wants the uses
    // all the same gets them, with those errors dropped.
    if (syntaxErrors_ == 0) {
      Generate();
    } else if (opt_.symbolsDespiteErrors) {
      // The code from this pass is of no use, since the syntax errors stay in the list and make
      // Finish refuse. What remains of it is the symbols and the places they are used. Cutting
      // both lists back to their earlier length drops what was added on top of half-parsed
      // statements.
      size_t errorsBefore = errors(), warningsBefore = r_->warnings.size();
      Generate();
      r_->errors.resize(errorsBefore);
      r_->warnings.resize(warningsBefore);
    }
    Finish();
  }

 private:
  // ---------------- diagnostics and symbols ----------------
  size_t errors() const { return r_->errors.size(); }
  void Error(Span at, std::string m) {
    // Counted before the cap is applied. Declare and Statements compare raised_ before and after a
    // step to learn whether it failed, and the length of the list would no longer tell them once
    // it is full.
    ++raised_;
    if (r_->errors.size() < kMaxErrors) r_->errors.push_back({at, std::move(m), false});
  }
  void Warn(Span at, std::string m) { r_->warnings.push_back({at, std::move(m), true}); }
  // Returns an index and not a pointer, because r_->symbols keeps growing while entities hold on
  // to their symbol. The empty list is for the uses, which Use and Target fill in later.
  int AddSymbol(Symbol::Kind k, const std::string& name, Type t, Span at, std::string detail) {
    r_->symbols.push_back({k, name, t, at, {}, std::move(detail)});
    return static_cast<int>(r_->symbols.size() - 1);
  }
  int AddEntity(Entity e) {
    entities_.push_back(std::move(e));
    return static_cast<int>(entities_.size() - 1);
  }

  // ---------------- files ----------------
  void LoadFile(int index) {
    // Lexes and parses one file, then follows its includes depth first. A nested include therefore
    // gets its index before the next include of the file above it.
    std::vector<Diagnostic> diags;
    std::vector<Token> tokens = Lex(sources_[index], index, &diags);
    Block tree = Parse(tokens, &diags);
    for (Diagnostic& d : diags) Error(d.at, d.message);
    // Lexer and parser messages are the ones counted here; Run reads the count to decide whether
    // statements can be checked at all. An include that cannot be found is an ordinary error and
    // does not stop that check.
    syntaxErrors_ += diags.size();
    // The tree keeps what it needs of the text; the tokens go before the next file's.
    if (index == 0) lastLine_ = tokens.size() > 1 ? tokens[tokens.size() - 2].at.line : 1;
    std::vector<Token>().swap(tokens);
    trees_.resize(std::max(trees_.size(), static_cast<size_t>(index + 1)));
    trees_[index] = std::move(tree);
    for (const StmtP& s : trees_[index]) {
      if (s->kind != Stmt::kInclude || s->text.empty()) continue;
      std::string path, text;
      if (!FindInclude(s->text, DirOf(r_->files[index]), &path, &text)) {
        Error(s->textAt, "cannot find \"" + s->text + "\" beside the source, in the -I folders or in the kit's folder");
        r_->includes.push_back({s->textAt, -1});
        // Makes RoleError silent from here on: the lost file may have held the game's opcodes, and
        // each assignment and comparison would otherwise complain about a missing role.
        includeMissing_ = true;
        continue;
      }
      auto known = std::find(r_->files.begin(), r_->files.end(), path);
      // For a file not seen before, `known` is the end of the list, so the number recorded is the
      // list's length, which is exactly the index the push_back below gives the new file. The main
      // source is in the list as well, so files that include each other come to an end.
      r_->includes.push_back({s->textAt, static_cast<int>(known - r_->files.begin())});
      if (known != r_->files.end()) continue;  // once
      r_->files.push_back(path);
      sources_.push_back(std::move(text));
      int child = static_cast<int>(r_->files.size() - 1);
      // Marked before its declarations are looked at: Declare uses the mark to refuse 'params' and
      // statements in an included file.
      included_.insert(child);
      LoadFile(child);
    }
  }
  bool FindInclude(const std::string& name, const std::string& dir, std::string* path, std::string* text) {
    // The first folder in which the file can be read wins: that of the including file, then the -I
    // folders in their order, then the kit's. Reading is also the test for existence, so the text
    // is already in hand when a match is found.
    std::vector<std::string> dirs{dir};
    for (const std::string& d : opt_.includeDirs) dirs.push_back(d);
    if (!opt_.kitDir.empty()) dirs.push_back(opt_.kitDir);
    for (const std::string& d : dirs) {
      std::string p = Join(d, name);
      if (read_(p, text)) {
        *path = p;
        return true;
      }
    }
    return false;
  }

  // ---------------- constants ----------------
  ConstVal Fold(const Expr* e, bool quiet = true) {
    // Works out a constant value or returns kNone. A quiet fold is a question: it reports nothing
    // and records no uses. Expression asks quietly first and repeats the fold with `quiet` off
    // once it has decided to use the answer, so that each constant's use is recorded one time.
    ConstVal v;
    if (!e) return v;
    switch (e->kind) {
      case Expr::kInt:
        // A literal above 2147483647 is let through just under a minus sign. For -2147483648 the
        // literal 2147483648 becomes the bit pattern 0x80000000, and the negation below maps that
        // pattern onto itself, giving the smallest int.
        if (e->ival > 0x7FFFFFFF && !negating_) {
          if (!quiet) Error(e->at, "'" + std::string(e->text) + "' does not fit in a signed 32-bit integer");
          return v;
        }
        v.type = Type::kInt;
        v.i = static_cast<int32_t>(static_cast<uint32_t>(e->ival));
        return v;
      case Expr::kFloat:
        v.type = Type::kFloat;
        v.f = static_cast<float>(e->fval);
        return v;
      case Expr::kName: {
        int id = Lookup(e->name);
        if (id < 0 || entities_[id].kind != Ent::kConst) return v;
        if (!quiet) Use(id, e->at);
        // Lets Declare tell 'this is no constant' from 'this names a constant that was already
        // refused', and keep quiet in the second case.
        if (entities_[id].value.type == Type::kNone) foldedRefused_ = true;
        return entities_[id].value;
      }
      case Expr::kNeg: {
        // Set just when the operand is the literal itself, and cleared straight after. In
        // -(2147483648 + 1) the literal is not the direct operand, so it does not fit and nothing
        // folds.
        negating_ = e->kids[0]->kind == Expr::kInt;
        ConstVal a = Fold(e->kids[0].get(), quiet);
        negating_ = false;
        // Negated as unsigned, because negating the smallest int is undefined for a signed type in
        // C++; here it wraps back to itself.
        if (a.type == Type::kInt) a.i = static_cast<int32_t>(0u - static_cast<uint32_t>(a.i));
        if (a.type == Type::kFloat) a.f = -a.f;
        return a;
      }
      case Expr::kBinary: {
        ConstVal a = Fold(e->kids[0].get(), quiet), b = Fold(e->kids[1].get(), quiet);
        // An int with a float does not fold. The expression then goes through Expression, which
        // reports the mix with both type names.
        if (a.type == Type::kNone || b.type == Type::kNone || a.type != b.type) return v;
        v.type = a.type;
        if (a.type == Type::kInt) {
          // The unsigned detour makes overflow wrap: 2147483647 + 1 folds to -2147483648, where
          // signed arithmetic would be undefined.
          uint32_t x = static_cast<uint32_t>(a.i), y = static_cast<uint32_t>(b.i);
          switch (e->op) {
            case Tok::kPlus: v.i = static_cast<int32_t>(x + y); break;
            case Tok::kMinus: v.i = static_cast<int32_t>(x - y); break;
            case Tok::kStar: v.i = static_cast<int32_t>(x * y); break;
            case Tok::kSlash:
            case Tok::kPercent:
              if (b.i == 0) {
                if (!quiet) Error(e->at, "division by zero in '" + std::string(e->text) + "'");
                return ConstVal{};
              }
              // -2147483648 / -1 has no int result and can trap in the processor, the remainder
              // included. Dividing by -1 is therefore done as an unsigned negation, and its
              // remainder is 0.
              if (b.i == -1) v.i = e->op == Tok::kSlash ? static_cast<int32_t>(0u - x) : 0;
              else v.i = e->op == Tok::kSlash ? a.i / b.i : a.i % b.i;
              break;
            default: return ConstVal{};
          }
        } else {
          switch (e->op) {
            case Tok::kPlus: v.f = a.f + b.f; break;
            case Tok::kMinus: v.f = a.f - b.f; break;
            case Tok::kStar: v.f = a.f * b.f; break;
            case Tok::kSlash: v.f = a.f / b.f; break;
            default: return ConstVal{};
          }
          // Catches a division by 0.0 as well as an overflow such as 1e38 * 10.0, so neither
          // infinity nor NaN becomes a constant by way of an operator.
          if (!std::isfinite(v.f)) {
            if (!quiet) Error(e->at, "'" + std::string(e->text) + "' is not a finite float");
            return ConstVal{};
          }
        }
        return v;
      }
      case Expr::kCall:
        // float(3) and int(2.5) of constants fold too.
        if ((e->name == "float" || e->name == "int") && e->kids.size() == 1) {
          ConstVal a = Fold(e->kids[0].get(), quiet);
          if (e->name == "float" && a.type == Type::kInt) return ConstVal{Type::kFloat, 0, static_cast<float>(a.i)};
          // The cast drops the fraction, so 2.5 gives 2 and -2.5 gives -2. Outside this range it
          // would be undefined in C++, so the call is left unfolded and is compiled with the
          // 'to_int' opcode instead.
          if (e->name == "int" && a.type == Type::kFloat && a.f > -2147483648.0f && a.f < 2147483648.0f)
            return ConstVal{Type::kInt, static_cast<int32_t>(a.f), 0};
        }
        return v;
      default:
        return v;
    }
  }

  // ---------------- declarations ----------------
  bool Define(const std::string& name, Span at, int entity) {
    // The first declaration of a name keeps it. The caller has already added its entity and table
    // row by then; after a refusal they stay where they are, with no name leading to them, so
    // indices handed out earlier remain right.
    auto it = globals_.find(name);
    if (it != globals_.end()) {
      const Entity& e = entities_[it->second];
      if (e.at.line > 0)
        Error(at, "'" + name + "' is declared already, at " + r_->files[e.at.file] + ":" + std::to_string(e.at.line));
      else
        Error(at, "'" + name + "' is one of KRIX's commands");
      return false;
    }
    globals_[name] = entity;
    return true;
  }

  // Runs over the top-level statements of all files before any code is generated. Functions may be
  // named before they are declared, since calls are looked up later, but constants are folded on
  // the spot: 'const B = A + 1' needs A to be declared already.
  void Declare(const Stmt& s, int file) {
    bool inc = included_.count(file) > 0;
    switch (s.kind) {
      case Stmt::kConst: {
        // A statement the parser could not finish may lack its name or value. Such checks at the
        // head of the cases keep the rest from indexing empty lists; the syntax error has been
        // reported by then.
        if (s.names.empty() || s.exprs.empty() || !s.exprs[0]) return;
        size_t before = raised_;
        foldedRefused_ = false;
        ConstVal v = Fold(s.exprs[0].get(), false);
        // A refused constant is declared without a value: its uses are not unknown
        // names, and they say nothing more.
        if (v.type == Type::kNone && raised_ == before && !foldedRefused_)
          Error(s.exprs[0]->at, "'" + std::string(s.exprs[0]->text) + "' is not a constant expression");
        Entity e{Ent::kConst, 0, v.type, v};
        e.at = s.nameAt[0];
        e.used = true;
        e.symbol = AddSymbol(Symbol::kConst, s.names[0], v.type, s.nameAt[0],
                             v.type == Type::kInt ? std::to_string(v.i) : v.type == Type::kFloat ? FloatText(v.f) : "");
        Define(s.names[0], s.nameAt[0], AddEntity(e));
        return;
      }
      case Stmt::kGlobal: {
        if (s.names.empty() || s.exprs.empty() || !s.exprs[0] || s.types.empty()) return;
        foldedRefused_ = false;
        ConstVal v = Fold(s.exprs[0].get(), false);
        // The offset goes into the bytecode as 16 bits, so a larger one could not be written. A
        // refused offset becomes 0 to let checking go on, and the errors keep it from ever being
        // output.
        bool placed = v.type == Type::kInt && v.i >= 0 && v.i <= 65532;
        if (!placed && !foldedRefused_)
          Error(s.exprs[0]->at, "a global's offset is a constant integer from 0 to 65532");
        // Unplaced, it still has its type for the checks; nothing is written then.
        if (!placed) v.i = 0;
        Entity e{Ent::kGlobal, v.i, s.types[0]};
        e.at = s.nameAt[0];
        e.used = true;
        e.symbol = AddSymbol(Symbol::kGlobal, s.names[0], s.types[0], s.nameAt[0], "at " + std::to_string(v.i));
        // The slot of -1 marks the entry as a global: MapText prints its offset with a 'g' in
        // front, and Finish makes it valid over the whole of the code.
        if (Define(s.names[0], s.nameAt[0], AddEntity(e)) && placed)
          r_->variables.push_back({s.names[0], "", -1, v.i, s.types[0], 0, 0});
        return;
      }
      case Stmt::kParams:
        if (inc) {
          Error(s.at, "'params' belongs to a script, not to an included file");
          return;
        }
        if (params_) {
          Error(s.at, "a script declares its parameters once (first at line " + std::to_string(params_->at.line) + ")");
          return;
        }
        if (sawStatement_) Error(s.at, "'params' comes before the script's first statement");
        // Taken even when the order was wrong a line above, so that the statements which use the
        // parameters do not report unknown names as well.
        params_ = &s;
        return;
      case Stmt::kFunction: {
        if (s.names.empty()) return;
        // The symbol's type can hold one result, the first; the full list is in the signature next
        // to it.
        Function f{s.names[0], s.params, s.results, -1, &s, -1, file};
        f.symbol = AddSymbol(Symbol::kFunction, f.name, s.results.empty() ? Type::kNone : s.results[0], s.nameAt[0],
                             Signature(s.params, s.results));
        functions_.push_back(f);
        Entity e{Ent::kFunction, static_cast<int>(functions_.size() - 1)};
        e.at = s.nameAt[0];
        e.symbol = f.symbol;
        Define(f.name, s.nameAt[0], AddEntity(e));
        return;
      }
      case Stmt::kNative: {
        if (s.names.empty() || !s.address) return;
        Native n{s.names[0], s.params, s.results.empty() ? Type::kNone : s.results[0], s.address.get(), s.convention};
        if (s.convention == Tok::kThiscall && s.params.empty())
          Error(s.at, "a thiscall function's first parameter is its object");
        n.symbol = AddSymbol(Symbol::kNative, n.name, n.result, s.nameAt[0], Signature(s.params, s.results));
        natives_.push_back(n);
        Entity e{Ent::kNative, static_cast<int>(natives_.size() - 1)};
        e.at = s.nameAt[0];
        e.symbol = n.symbol;
        Define(n.name, s.nameAt[0], AddEntity(e));
        return;
      }
      case Stmt::kOpcode: {
        if (s.names.empty()) return;
        bool bad = false;
        // Numbers from 1500 up would collide with KRIX's commands. 2 and 77 are the jumps this
        // compiler writes by itself.
        if (s.number < 0 || s.number > 1499 || s.number == 2 || s.number == 77 || s.number == 80) {
          Error(s.textAt, "a game opcode is a number from 0 to 1499 other than 2, 77 and 80 (KRIX performs those)");
          bad = true;
        }
        for (size_t i = 0; i < s.params.size(); ++i)
          if (s.params[i].form == Param::kList && i + 1 != s.params.size()) {
            Error(s.params[i].at, "a list comes last");
            bad = true;
          }
        // A number outside the range is cut short by the cast, but `bad` makes CallOpcode return
        // before it emits anything, and the declaration takes no role.
        Opcode op{s.names[0], static_cast<uint16_t>(s.number), s.params, s.test};
        op.bad = bad;
        op.symbol = AddSymbol(Symbol::kOpcode, op.name, Type::kNone, s.nameAt[0],
                              "opcode " + std::to_string(s.number) + " " + Signature(s.params, {}));
        opcodes_.push_back(op);
        Entity e{Ent::kOpcode, static_cast<int>(opcodes_.size() - 1)};
        e.at = s.nameAt[0];
        e.symbol = op.symbol;
        e.used = true;
        // The role is taken just when the name was accepted. A second declaration of the same name
        // therefore cannot quietly become, say, the game's 'add int'.
        if (Define(op.name, s.nameAt[0], AddEntity(e)) && !s.role.empty() && !bad)
          DeclareRole(s, static_cast<int>(opcodes_.size() - 1));
        return;
      }
      case Stmt::kInclude:
        return;
      default:
        if (inc) {
          // One message per included file, however many statements it holds.
          if (!incStatementTold_.count(file)) Error(s.at, "an included file holds declarations only");
          incStatementTold_.insert(file);
        } else {
          sawStatement_ = true;
        }
        return;
    }
  }

  // For a parameter x: int, an out r: float and one int result this gives "(x: int, r: out float)
  // -> int". It ends up in the detail of the symbol and is not read back by the compiler.
  static std::string Signature(const std::vector<Param>& ps, const std::vector<Type>& results) {
    std::string t = "(";
    for (size_t i = 0; i < ps.size(); ++i) {
      if (i) t += ", ";
      t += ps[i].name + ": ";
      if (ps[i].out) t += "out ";
      t += ps[i].form == Param::kText ? "text" : ps[i].form == Param::kList ? "list" : TypeName(ps[i].type);
    }
    t += ")";
    for (size_t i = 0; i < results.size(); ++i) t += (i ? ", " : " -> ") + std::string(TypeName(results[i]));
    return t;
  }

  // The parameters a role needs: n values of `in`, then one variable of `out`.
  bool RoleShape(const Stmt& s, int ins, Type in, Type out) {
    // The order checked here is the one the code generator writes: operands first, the result
    // last. Arith fills operand 2 and the conversions operand 1 without looking at the parameters,
    // so an opcode of another shape must not get the role. A parameter declared 'any' passes for
    // each type.
    const std::vector<Param>& p = s.params;
    bool ok = static_cast<int>(p.size()) == ins + (out == Type::kNone ? 0 : 1);
    for (int i = 0; ok && i < ins; ++i)
      ok = !p[i].out && p[i].form == Param::kValue && (p[i].type == in || p[i].type == Type::kAny);
    if (ok && out != Type::kNone)
      ok = p.back().out && (p.back().type == out || p.back().type == Type::kAny);
    if (!ok) {
      std::string want = "(";
      for (int i = 0; i < ins; ++i) want += std::string(i ? ", " : "") + TypeName(in);
      if (out != Type::kNone) want += std::string(ins ? ", " : "") + "out " + TypeName(out);
      Error(s.roleAt, "role " + s.role[0] + " needs the parameters " + want + ")");
    }
    return ok;
  }

  void DeclareRole(const Stmt& s, int op) {
    // 'add int literal' becomes the words "add" and "int" with form kLiteral, and so lands in
    // roles_.arith[0][0].literal. The words are copied because the last one may be taken off. The
    // caller has made sure that there is at least one.
    std::vector<std::string> w = s.role;
    // A last word 'literal' or 'variable' limits the role to that form of its source.
    enum { kBoth, kLiteral, kVariable } form = kBoth;
    if (w.size() > 1 && (w.back() == "literal" || w.back() == "variable")) {
      form = w.back() == "literal" ? kLiteral : kVariable;
      w.pop_back();
    }
    bool formed = w[0] == "assign" || w[0] == "eq" || w[0] == "lt";
    auto type = [&](size_t i, Type* t) {
      if (i < w.size() && (w[i] == "int" || w[i] == "float")) {
        *t = w[i] == "int" ? Type::kInt : Type::kFloat;
        return true;
      }
      Error(s.roleAt, "role " + w[0] + " names its type: int or float");
      return false;
    };
    // The first opcode to claim a place keeps it; a second is an error, since the generator could
    // not choose between them. The two forms of one role are separate places, so a literal and a
    // variable opcode can stand side by side.
    auto set = [&](int* slot) {
      if (*slot >= 0) Error(s.roleAt, "role " + w[0] + " is given to '" + opcodes_[*slot].name + "' already");
      else *slot = op;
    };
    auto setForm = [&](Forms* f) {
      set(form == kLiteral ? &f->literal : form == kVariable ? &f->variable : &f->both);
    };
    static const char* kArith[] = {"add", "sub", "mul", "div", "mod"};
    // The position in this list is the second index of roles_.arith, and Arith maps its operators
    // to the same numbers. The orders in the two places have to change together. The operators
    // return from inside the loop, so the form check below does not have to know about them.
    for (int a = 0; a < 5; ++a) {
      if (w[0] != kArith[a]) continue;
      Type t;
      if (type(1, &t) && RoleShape(s, 2, t, t)) setForm(&roles_.arith[t == Type::kFloat][a]);
      return;
    }
    if (form != kBoth && !formed) {
      Error(s.roleAt, "role " + w[0] + " has no literal or variable form; those are for assign, the operators, eq and lt");
      return;
    }
    Type t;
    if (w[0] == "eq" || w[0] == "lt") {
      if (!type(1, &t)) return;
      if (!s.test) Error(s.roleAt, "role " + w[0] + " belongs to a test: write 'test' before 'role'");
      if (RoleShape(s, 2, t, Type::kNone)) setForm(w[0] == "eq" ? &roles_.eq[t == Type::kFloat] : &roles_.lt[t == Type::kFloat]);
    } else if (w[0] == "wait") {
      if (s.params.size() > 1 || (s.params.size() == 1 && (s.params[0].out || s.params[0].form != Param::kValue)))
        Error(s.roleAt, "role wait takes no parameter or one value (the time)");
      else set(&roles_.wait);
    } else if (w[0] == "nop") {
      if (!s.params.empty()) Error(s.roleAt, "role nop takes no parameter");
      else set(&roles_.nop);
    } else if (w[0] == "assign") {
      // Both parameters have to be 'any': one assignment opcode serves ints and floats alike, and
      // Store picks it by literal or variable without looking at the type.
      if (RoleShape(s, 1, Type::kAny, Type::kAny)) setForm(&roles_.assign);
    } else if (w[0] == "to_float") {
      if (RoleShape(s, 1, Type::kInt, Type::kFloat)) set(&roles_.toFloat);
    } else if (w[0] == "to_int") {
      if (RoleShape(s, 1, Type::kFloat, Type::kInt)) set(&roles_.toInt);
    } else if (w[0] == "group") {
      // group and BASE or BASE max N
      auto num = [&](size_t i, int* out) {
        if (i >= w.size() || w[i].empty() || !std::isdigit(static_cast<unsigned char>(w[i][0]))) return false;
        *out = std::atoi(w[i].c_str());
        return true;
      };
      // 'role group and 0 or 20 max 8' is seven words, with the numbers at positions 2, 4 and 6.
      // The maximum has to be at least 1, or Branch would find no test that fits into a group.
      if (w.size() != 7 || w[1] != "and" || w[3] != "or" || w[5] != "max" || !num(2, &roles_.andBase) ||
          !num(4, &roles_.orBase) || !num(6, &roles_.groupMax) || roles_.groupMax < 1) {
        Error(s.roleAt, "write the condition group's role as 'role group and BASE or BASE max N'");
        return;
      }
      if (RoleShape(s, 1, Type::kInt, Type::kNone)) set(&roles_.group);
    } else {
      Error(s.roleAt, "unknown role '" + w[0] +
                          "'; the roles are wait, nop, assign, add, sub, mul, div, mod, eq, lt, to_float, to_int, group");
    }
  }

  // ---------------- scopes and slots ----------------
  int Lookup(const std::string& name) {
    // Locals come first, the innermost scope before the outer ones, so a local hides a global
    // name. While declarations are read there is no frame, and only global names are seen.
    if (frame_)
      for (auto it = frame_->scope.rbegin(); it != frame_->scope.rend(); ++it)
        if (it->first == name) return it->second;
    auto g = globals_.find(name);
    return g == globals_.end() ? -1 : g->second;
  }
  // Marks a read. Target records its places by itself and leaves `used` alone, which is how a
  // variable that is written but not read still gets its warning.
  void Use(int entity, Span at) {
    entities_[entity].used = true;
    if (entities_[entity].symbol >= 0) r_->symbols[entities_[entity].symbol].uses.push_back(at);
  }
  void OpenScope() { frame_->marks.push_back(frame_->scope.size()); }
  void CloseScope() {
    // Each variable leaving scope gets its warning and the end of its range before its name goes.
    // Then `next` falls to one above the highest slot still in use: with outer variables in slots
    // 0 and 1, a block that took slot 2 gives it back and the next block uses it again.
    size_t mark = frame_->marks.back();
    frame_->marks.pop_back();
    for (size_t i = mark; i < frame_->scope.size(); ++i) EndVariable(frame_->scope[i].second);
    frame_->scope.resize(mark);
    frame_->next = 0;
    for (auto& [n, id] : frame_->scope) frame_->next = std::max(frame_->next, entities_[id].index + 1);
  }
  void EndVariable(int id) {
    Entity& e = entities_[id];
    // Writes are known from Target, so the message can tell a variable that was assigned but not
    // read from one nothing touched. Parameters do not come up here: Generate marks them used when
    // it declares them.
    if (!e.used) Warn(e.at, "'" + r_->symbols[e.symbol].name + (e.written ? "' is never read" : "' is never used"));
    // A position in code_, turned into bytes by Finish. A variable without a slot has no entry in
    // varIndex_ and no range, hence the test.
    if (e.index >= 0) varEnds_.push_back({varIndex_[id], code_.size()});
  }
  // A new local. When the locals are all taken it is an error, and the variable is
  // declared without a slot (index -1) all the same, so that its uses say nothing more.
  int NewVariable(const std::string& name, Type t, Span at, bool param) {
    if (frame_->next >= frame_->slotLimit) {
      Error(at, "no free local for '" + name + "': all " + std::to_string(frame_->slotLimit) + " are in use");
      Entity e{Ent::kLocal, -1, t};
      e.at = at;
      e.used = true;
      e.symbol = AddSymbol(param ? Symbol::kParam : Symbol::kLocal, name, t, at, "no slot");
      int id = AddEntity(e);
      frame_->scope.push_back({name, id});
      return id;
    }
    // Slots are handed out upwards. Parameters are declared before anything else in a frame, so
    // the first has slot 0, the second slot 1 and so on.
    int slot = frame_->next++;
    frame_->high = std::max(frame_->high, frame_->next);
    Entity e{Ent::kLocal, slot, t};
    e.at = at;
    e.used = param && false;
    e.symbol = AddSymbol(param ? Symbol::kParam : Symbol::kLocal, name, t, at, "slot " + std::to_string(slot));
    int id = AddEntity(e);
    frame_->scope.push_back({name, id});
    // Leads from the entity to its line in the variable list, since EndVariable knows just the
    // entity when the range ends. The range starts at the next command, which for 'var x = 1' is
    // the one that sets x.
    varIndex_[id] = r_->variables.size();
    r_->variables.push_back({name, frame_->name, slot, -1, t, 0, 0});
    varStarts_.push_back({r_->variables.size() - 1, code_.size()});
    return id;
  }
  // Temporaries live until the statement ends.
  Opnd Temp(const Expr* e) {
    if (frame_->next >= frame_->slotLimit) {
      if (!tempTold_)
        Error(e->at, "no free local for a temporary of '" + std::string(e->text) + "': all " +
                         std::to_string(frame_->slotLimit) + " are in use");
      tempTold_ = true;
      return Opnd::Local(0);
    }
    int slot = frame_->next++;
    frame_->high = std::max(frame_->high, frame_->next);
    return Opnd::Local(slot);
  }

  int VariableTop() const {
    int top = 0;
    for (auto& [n, id] : frame_->scope) top = std::max(top, entities_[id].index + 1);
    return top;
  }
  void FreeTemp(const Opnd& o) {
    // Gives back a slot just when it is the topmost one taken and lies above all variables, so
    // calling this with a variable, a global or a literal changes nothing. Temporaries have to be
    // freed last first: with 2 and 3 taken, freeing 2 first does nothing, and it then stays taken
    // until the statement ends.
    if (o.k == Opnd::kLocal && o.i == frame_->next - 1 && o.i >= VariableTop()) --frame_->next;
  }

  // ---------------- emitting ----------------
  int NewLabel() { return labels_++; }
  // A label takes up no bytes; its offset is that of whatever is pushed next. Each label that a
  // jump names has to be placed, because labelAt would otherwise keep its 0 for it.
  void Place(int label) {
    Cmd c;
    c.label = label;
    code_.push_back(c);
  }
  void Push(Instr&& i) {
    // `first` is read from the length of the operand array before the command's own operands are
    // added, so the fields are filled before the loop runs.
    Cmd c{i.op, i.neg, static_cast<uint32_t>(operands_.size()), static_cast<uint32_t>(i.ops.size()), i.at, i.label,
          i.comment};
    for (size_t k = 0; k < i.ops.size(); ++k) operands_.push_back(i.ops[k]);
    code_.push_back(c);
  }
  // The last command pushed, taken out of the stream again.
  Instr TakeBack() {
    // The operands are copied out before the array is cut at `first`, and the command goes last
    // because `c` refers to it. This is for the command pushed most recently and nothing earlier:
    // cutting the array would take away the operands of the commands after it.
    const Cmd& c = code_.back();
    Instr i{c.op, c.neg, {}, c.at, c.label, c.comment};
    for (uint32_t k = 0; k < c.count; ++k) i.ops.push_back(operands_[c.first + k]);
    operands_.resize(c.first);
    code_.pop_back();
    return i;
  }
  void Emit(int op, Operands ops, Span at, bool neg = false) {
    Instr i{op, neg, std::move(ops), at};
    Push(std::move(i));
  }
  void Jump(int op, int label, Span at) { Emit(op, {Opnd::Label(label)}, at); }

  // ---------------- expressions ----------------
  Desc Const(ConstVal v) {
    Desc d;
    d.k = Desc::kConst;
    d.type = v.type;
    d.c = v;
    return d;
  }
  Opnd ConstOperand(const ConstVal& v) { return v.type == Type::kFloat ? Opnd::Flt(v.f) : Opnd::Int(v.i); }

  // An operand holding the expression's value: a constant, a variable, or a temporary
  // the pending command writes.
  Opnd Discharge(Desc& d, const Expr* e) {
    // In 'x = a + b * c' the product is discharged into a temporary because the sum needs it as an
    // operand, while the sum itself stays pending until Store gives it x. Afterwards the Desc is a
    // plain operand, so a second call returns the same temporary and does not emit the command
    // again. kNone gives a 0 that is not output, since its error stands.
    switch (d.k) {
      case Desc::kConst: return ConstOperand(d.c);
      case Desc::kOperand: return d.o;
      case Desc::kPending: {
        Opnd t = Temp(e);
        d.pending.ops[d.dest] = t;
        Push(std::move(d.pending));
        d.k = Desc::kOperand;
        d.o = t;
        return t;
      }
      default: return Opnd::Int(0);
    }
  }
  // Writes the value into `target`.
  void Store(Desc& d, const Opnd& target, Span at) {
    // The point of pending commands: the operation writes straight into the target and no
    // assignment follows it.
    if (d.k == Desc::kPending) {
      d.pending.ops[d.dest] = target;
      Push(std::move(d.pending));
      return;
    }
    if (d.k == Desc::kNone) return;
    // The null expression is for Temp's message, which cannot be reached here: a pending value was
    // dealt with above.
    Opnd v = Discharge(d, nullptr);
    // 'x = x' emits nothing, and neither does a value that was worked out in the very slot it is
    // meant for.
    if (v.Same(target)) return;
    int opc = roles_.assign.For(v);
    if (opc < 0) {
      RoleError(at, std::string("an assignment ") + (v.IsVar() ? "of a variable" : "of a literal") +
                        " needs an opcode with " + RoleWanted("assign", roles_.assign, v) + " in the game description");
      return;
    }
    Emit(opcodes_[opc].number, {v, target}, at);
    code_.back().comment = opcodes_[opc].name.c_str();
  }

  // A construct the game's description gives no opcode for. Where no description was
  // read at all, the first such error says where the opcodes come from; where an
  // include was not found, that error explains them all, and they are not repeated.
  void RoleError(Span at, std::string m) {
    if (includeMissing_) return;
    bool described = !included_.empty();
    for (const Opcode& o : opcodes_) described = described || !o.krix;
    if (!described && !roleHintGiven_) {
      m += "; no game description is included, and the game's opcodes come from one: for the stand-in "
           "game, write include \"standin.kxh\"";
      roleHintGiven_ = true;
    }
    Error(at, std::move(m));
  }

  // "'role add int'", or "'role add int literal'" where the game has the role for the
  // other form only.
  static std::string RoleWanted(const std::string& role, const Forms& f, const Opnd& src) {
    if (f.any()) return "'role " + role + (src.IsVar() ? " variable'" : " literal'");
    return "'role " + role + "'";
  }

  // The opcode of a role for `*src`. A literal where the game has only the variable
  // form goes into a temporary first; -1 when nothing fits.
  int Fit(const Forms& f, Opnd* src, const Expr* e) {
    // Where the game can compare with a variable but not with a literal, 'x < 5' becomes an
    // assignment of 5 to a temporary and a test of x against that. The other way round there is no
    // help: a variable cannot be made a literal, so -1 goes back to the caller. The temporary
    // stays taken unless the caller frees it.
    int opc = f.For(*src);
    if (opc >= 0 || src->IsVar() || f.variable < 0 || roles_.assign.For(*src) < 0) return opc;
    Opnd t = Temp(e);
    Emit(opcodes_[roles_.assign.For(*src)].number, {*src, t}, e->at);
    *src = t;
    return f.variable;
  }

  bool CheckType(Type want, Type got, const Expr* e, const std::string& what) {
    // Nothing is converted silently: int and float have to match, and 'any' on either side fits
    // both. A got of kNone fails without a word because its cause has been reported. The hint is
    // aimed at the fix, so an integer literal such as 3 where a float belongs is told to become
    // 3.0.
    if (got == Type::kNone) return false;
    if (got == Type::kBool) {
      Error(e->at, "'" + std::string(e->text) + "' is a condition, not a value" + (what.empty() ? "" : " (" + what + ")"));
      return false;
    }
    if (want == Type::kAny || want == got || got == Type::kAny) return true;
    std::string hint = want == Type::kFloat ? "; convert with float(...)" : "; convert with int(...)";
    if (want == Type::kFloat && e->kind == Expr::kInt) hint = "; write " + std::string(e->text) + ".0";
    Error(e->at, what + " takes " + TypeName(want) + ", and '" + std::string(e->text) + "' is " + TypeName(got) + hint);
    return false;
  }

  Desc Expression(const Expr* e) {
    Desc none;
    if (!e) return none;
    // Constant parts are folded before any opcode is looked for, so '2 * 3' works even in a game
    // without a multiply. A bare name goes on to the name case below, which records its use.
    ConstVal folded = Fold(e);
    if (folded.type != Type::kNone && e->kind != Expr::kName) {
      Fold(e, false);  // the uses of the constants it names
      return Const(folded);
    }
    switch (e->kind) {
      case Expr::kInt:
      case Expr::kFloat:
        // A literal gets here when the quiet fold refused it, which means an integer too large for
        // 32 bits; folding again with `quiet` off gives the message.
        Fold(e, false);
        return none;
      case Expr::kString:
        Error(e->at, "a string is only a script's name or an opcode's text");
        return none;
      case Expr::kName: {
        int id = Lookup(e->name);
        if (id < 0) {
          Error(e->at, "unknown name '" + e->name + "'");
          return none;
        }
        Use(id, e->at);
        const Entity& en = entities_[id];
        Desc d;
        d.type = en.type;
        switch (en.kind) {
          case Ent::kConst:
            // A refused constant has no value; its declaration told why.
            return en.value.type == Type::kNone ? none : Const(en.value);
          case Ent::kGlobal: d.k = Desc::kOperand; d.o = Opnd::Global(en.index); return d;
          // A variable declared without a slot has index -1 and is read as slot 0 here. That code
          // is not output, as the missing slot was an error.
          case Ent::kLocal: d.k = Desc::kOperand; d.o = Opnd::Local(std::max(en.index, 0)); return d;
          default:
            Error(e->at, "'" + e->name + "' is a command or function: call it with (...)");
            return none;
        }
      }
      case Expr::kNeg: {
        // There is no role for negation: -x is compiled as 0 - x, with a zero of x's type, and so
        // needs the 'sub' opcode. Negative constants were folded earlier and do not come this far.
        Desc a = Expression(e->kids[0].get());
        if (a.k == Desc::kNone || !CheckType(Type::kAny, a.type, e->kids[0].get(), "'-'")) return none;
        Desc zero = Const(a.type == Type::kFloat ? ConstVal{Type::kFloat, 0, 0.0f} : ConstVal{Type::kInt, 0, 0});
        return Arith(e, Tok::kMinus, zero, a);
      }
      case Expr::kBinary: {
        Desc a = Expression(e->kids[0].get());
        if (a.k == Desc::kNone) return none;
        // The left side has to be emitted before the right is compiled. Calls then run from left
        // to right, and a pending command may still read temporaries that Arith has already given
        // back; compiling the right side first could take those slots and overwrite them.
        Opnd ao = Discharge(a, e->kids[0].get());
        Desc b = Expression(e->kids[1].get());
        if (b.k == Desc::kNone) return none;
        if (!CheckType(Type::kAny, a.type, e->kids[0].get(), "") || !CheckType(Type::kAny, b.type, e->kids[1].get(), ""))
          return none;
        if (a.type != b.type && a.type != Type::kAny && b.type != Type::kAny) {
          Error(e->at, "'" + std::string(e->text) + "' mixes " + TypeName(a.type) + " and " + TypeName(b.type) +
                           "; convert one side with float(...) or int(...)");
          return none;
        }
        // Discharge leaves a constant as kConst, so the left side is set to the operand it
        // returned, and Arith takes it as it is.
        a.k = Desc::kOperand;
        a.o = ao;
        return Arith(e, e->op, a, b);
      }
      case Expr::kCompare:
      case Expr::kNot:
      case Expr::kAnd:
      case Expr::kOr:
        Error(e->at, "'" + std::string(e->text) + "' is a condition: use it in 'if' or 'while'");
        return none;
      case Expr::kCall: {
        std::vector<Desc> out = Call(e, 1, true);
        return out.empty() ? none : std::move(out[0]);
      }
    }
    return none;
  }

  Desc Arith(const Expr* e, Tok op, Desc& a, Desc& b) {
    // These numbers index roles_.arith and kNames, in the order DeclareRole uses; whatever is not
    // one of the first four is taken as the remainder.
    int which = op == Tok::kPlus ? 0 : op == Tok::kMinus ? 1 : op == Tok::kStar ? 2 : op == Tok::kSlash ? 3 : 4;
    // An 'any' operand takes the type of the other side. With 'any' on both sides the int opcode
    // is used.
    Type t = a.type == Type::kAny ? b.type : a.type;
    if (t == Type::kAny) t = Type::kInt;
    const Forms& forms = roles_.arith[t == Type::kFloat][which];
    static const char* kNames[] = {"add", "sub", "mul", "div", "mod"};
    if (!forms.any()) {
      RoleError(e->at, std::string("'") + std::string(e->text) + "' needs an opcode with 'role " + kNames[which] + " " +
                           TypeName(t) + "' in the game description");
      return Desc{};
    }
    // The opcode is chosen by the right operand alone; the left is passed as it is, literal or
    // variable. If Fit has to move a literal into a temporary, `bo` changes to that temporary.
    Opnd ao = Discharge(a, e), bo = Discharge(b, e);
    int opc = Fit(forms, &bo, e);
    if (opc < 0) {
      RoleError(e->at, std::string("'") + std::string(e->text) + "' needs an opcode with " +
                           RoleWanted(std::string(kNames[which]) + " " + TypeName(t), forms, bo) +
                           " in the game description");
      return Desc{};
    }
    // The operands' temporaries are free again once read: the command reads both before
    // it writes, so its result may take one of their slots.
    FreeTemp(bo);
    FreeTemp(ao);
    Desc d;
    d.k = Desc::kPending;
    d.type = t;
    // Operand 2 is the placeholder for the result and matches the shape RoleShape demands of the
    // arithmetic roles. Nothing is emitted yet: the caller ends it with Store or Discharge, and
    // has to do so before it takes another temporary.
    d.pending = Instr{opcodes_[opc].number, false, {ao, bo, Opnd{}}, e->at};
    d.pending.comment = opcodes_[opc].name.c_str();
    d.dest = 2;
    return d;
  }

  // A call of anything callable, `want` results (-1: as many as it gives). As an
  // expression (`value`), the one result stays pending so that it lands in the target.
  std::vector<Desc> Call(const Expr* e, int want, bool value) {
    std::vector<Desc> out;
    // The two conversions are recognised by name before the lookup and use role opcodes. Constant
    // arguments in a value were folded by Expression and do not reach this point.
    if (e->name == "float" || e->name == "int") {
      if (e->kids.size() != 1) {
        Error(e->at, e->name + "(...) converts one value");
        return out;
      }
      Desc a = Expression(e->kids[0].get());
      if (a.k == Desc::kNone) return out;
      bool toFloat = e->name == "float";
      if (!CheckType(toFloat ? Type::kInt : Type::kFloat, a.type, e->kids[0].get(), e->name + "(...)")) return out;
      int role = toFloat ? roles_.toFloat : roles_.toInt;
      if (role < 0) {
        RoleError(e->at, e->name + "(...) needs an opcode with 'role " + (toFloat ? "to_float" : "to_int") +
                             "' in the game description");
        return out;
      }
      Desc d;
      d.k = Desc::kPending;
      d.type = toFloat ? Type::kFloat : Type::kInt;
      Opnd from = Discharge(a, e->kids[0].get());
      // As in Arith, the source's temporary is given back before the command is emitted, so the
      // result can take the same slot.
      FreeTemp(from);
      d.pending = Instr{opcodes_[role].number, false, {from, Opnd{}}, e->at};
      d.pending.comment = opcodes_[role].name.c_str();
      d.dest = 1;
      out.push_back(std::move(d));
      return out;
    }
    int id = Lookup(e->name);
    if (id < 0) {
      Error(e->at, "unknown function or command '" + e->name + "'");
      return out;
    }
    Use(id, e->at);
    const Entity& en = entities_[id];
    if (en.kind == Ent::kFunction) return CallFunction(e, functions_[en.index], want, value);
    if (en.kind == Ent::kNative) return CallNative(e, natives_[en.index], want, value);
    if (en.kind == Ent::kOpcode) return CallOpcode(e, opcodes_[en.index], want, value);
    Error(e->at, "'" + e->name + "' is a variable, not a function");
    return out;
  }

  // The arguments, each made an operand, checked against the parameters' types.
  bool Arguments(const Expr* e, const std::vector<const Param*>& ps, const std::string& what, std::vector<Opnd>* out) {
    // A wrong argument does not end the loop, so that all of a call's mistakes come out together.
    // After false, `out` may be shorter than the parameter list and must not be used to build a
    // command.
    if (e->kids.size() != ps.size()) {
      Error(e->at, what + " takes " + std::to_string(ps.size()) + " argument" + (ps.size() == 1 ? "" : "s") + ", " +
                       std::to_string(e->kids.size()) + " given");
      return false;
    }
    bool ok = true;
    for (size_t i = 0; i < ps.size(); ++i) {
      const Expr* a = e->kids[i].get();
      if (ps[i]->form == Param::kText) {
        if (a->kind != Expr::kString) {
          Error(a->at, what + ": '" + ps[i]->name + "' is a name in quotes");
          ok = false;
        } else if (a->name.size() > 8) {
          Error(a->at, "\"" + a->name + "\" is " + std::to_string(a->name.size()) + " bytes; a name field holds 8");
          ok = false;
        } else {
          // Stores a pointer to the text in the syntax tree and copies nothing. The length was
          // checked just above because Finish writes a field of fixed size and would drop the
          // rest.
          out->push_back(Opnd::Name(a->name));
        }
        continue;
      }
      Desc d = Expression(a);
      if (d.k == Desc::kNone) {
        ok = false;
        continue;
      }
      if (!CheckType(ps[i]->type, d.type, a, "'" + ps[i]->name + "' of " + what)) ok = false;
      // Arguments are emitted one by one from left to right, and their temporaries stay taken
      // while the later ones are worked out.
      out->push_back(Discharge(d, a));
    }
    return ok;
  }

  // Just reports; the callers repeat the comparison to decide whether to give up. A `want` of -1
  // accepts any number, which a call standing alone as a statement uses.
  void ResultCount(const Expr* e, const std::string& what, size_t gives, int want) {
    if (want >= 0 && static_cast<size_t>(want) != gives)
      Error(e->at, what + " gives " + std::to_string(gives) + " result" + (gives == 1 ? "" : "s") + ", " +
                       std::to_string(want) + " wanted");
  }

  // With `value` and one result, the Desc can be stored or discharged like any other. Otherwise
  // the caller takes the command out of the first entry, sets ops[dest] for each entry and pushes
  // it once. A call without results is pushed here and returns an empty list, which is also what a
  // refused call returns.
  std::vector<Desc> Results(Instr call, std::vector<int> destAt, std::vector<Type> types, bool value) {
    std::vector<Desc> out;
    if (value && destAt.size() == 1) {
      Desc d;
      d.k = Desc::kPending;
      d.type = types[0];
      d.pending = std::move(call);
      d.dest = destAt[0];
      out.push_back(std::move(d));
      return out;
    }
    for (size_t i = 0; i < destAt.size(); ++i) {
      Desc d;
      d.k = Desc::kPending;  // filled by the caller's targets
      d.type = types[i];
      d.dest = destAt[i];
      out.push_back(std::move(d));
    }
    // The command itself travels in the first; the others only say where.
    if (!out.empty()) out[0].pending = std::move(call);
    else Push(std::move(call));
    return out;
  }

  std::vector<Desc> CallFunction(const Expr* e, const Function& f, int want, bool value) {
    std::vector<const Param*> ps;
    for (const Param& p : f.params) ps.push_back(&p);
    std::vector<Opnd> args;
    std::string what = "'" + f.name + "'";
    bool ok = Arguments(e, ps, what, &args);
    ResultCount(e, what, f.results.size(), want);
    if (!ok || (want >= 0 && static_cast<size_t>(want) != f.results.size())) return {};
    // The operands are the function's label, the number of arguments, the arguments, the result
    // variables and an end mark. For f(a, b) with one result that is label, 2, a, b, result, end,
    // and the result's position is 4.
    Instr call{kOpCallScript, false, {Opnd::Label(f.label), Opnd::Int(static_cast<int32_t>(args.size()))}, e->at};
    for (const Opnd& a : args) call.ops.push_back(a);
    std::vector<int> dests;
    for (size_t i = 0; i < f.results.size(); ++i) {
      dests.push_back(static_cast<int>(call.ops.size()));
      call.ops.push_back(Opnd{});
    }
    call.ops.push_back(Opnd::End());
    calls_ = true;
    return Results(std::move(call), dests, f.results, value);
  }

  std::vector<Desc> CallNative(const Expr* e, const Native& n, int want, bool value) {
    std::vector<const Param*> ps;
    for (const Param& p : n.params) ps.push_back(&p);
    std::vector<Opnd> args;
    std::string what = "'" + n.name + "'";
    bool ok = Arguments(e, ps, what, &args);
    // The address is compiled after the arguments, whose temporaries are still held, so working it
    // out cannot disturb them.
    Desc addr = Expression(n.address);
    if (addr.k == Desc::kNone) return {};
    Opnd address = Discharge(addr, n.address);
    size_t gives = n.result == Type::kNone ? 0 : 1;
    ResultCount(e, what, gives, want);
    bool method = n.convention == Tok::kThiscall;
    // A thiscall without its object is refused where it is declared.
    if (!ok || (want >= 0 && static_cast<size_t>(want) != gives) || (method && args.empty())) return {};
    // A float result has no operand in the call itself, so such a function is called with the
    // opcode that returns nothing and its value is fetched by a command of its own.
    bool withResult = n.result == Type::kInt || n.result == Type::kAny;
    uint16_t op = method ? (withResult ? kOpCallMethodResult : kOpCallMethod) : (withResult ? kOpCallFnResult : kOpCallFn);
    Instr call{op, false, {address}, e->at};
    size_t first = 0;
    if (method) {
      call.ops.push_back(args[0]);
      first = 1;
    }
    int count = static_cast<int>(args.size() - first);
    // cdecl leaves the arguments for the caller to remove; stdcall and thiscall remove their own.
    call.ops.push_back(Opnd::Int(count));
    // For a cdecl f(a, b, c) the operands after the address are 3, 3, c, b, a, and for stdcall 3,
    // 0, c, b, a. A thiscall has its object between the address and the count, and the object is
    // not counted.
    call.ops.push_back(Opnd::Int(n.convention == Tok::kCdecl ? count : 0));
    // The last parameter first: the first ends up nearest the return address.
    for (size_t i = args.size(); i > first; --i) call.ops.push_back(args[i - 1]);
    std::vector<int> dests;
    if (withResult) {
      dests.push_back(static_cast<int>(call.ops.size()));
      call.ops.push_back(Opnd{});
    }
    call.ops.push_back(Opnd::End());
    if (n.result == Type::kFloat) {
      // A float comes back on the FPU stack, which get_float_result reads.
      Push(std::move(call));
      Instr get{kOpFloatResult, false, {Opnd{}}, e->at};
      return Results(std::move(get), {0}, {Type::kFloat}, value);
    }
    std::vector<Type> types;
    // An 'any' result is taken as int; DeclaredResult follows the same rule so that a refused
    // declaration gets the type it would have had.
    if (withResult) types.push_back(n.result == Type::kAny ? Type::kInt : n.result);
    return Results(std::move(call), dests, types, value);
  }

  std::vector<Desc> CallOpcode(const Expr* e, const Opcode& op, int want, bool value) {
    std::string what = "'" + op.name + "'";
    if (op.bad) return {};  // refused where it is declared
    if (op.special) {
      Error(e->at, what + " is written through the language: a native declaration, a function, 'start' or 'return'");
      return {};
    }
    if (op.test && value) {
      Error(e->at, what + " is a test: use it as a condition");
      return {};
    }
    std::vector<const Param*> ins;
    std::vector<Type> outs;
    for (const Param& p : op.params) {
      // Outputs are taken out of the list the caller's arguments are checked against: a script
      // passes just the inputs, and the outputs become its targets.
      if (p.out) outs.push_back(p.type == Type::kAny ? Type::kInt : p.type);
      else if (p.form != Param::kList) ins.push_back(&p);
    }
    bool list = !op.params.empty() && op.params.back().form == Param::kList;
    std::vector<Opnd> args;
    bool ok;
    if (list) {
      // The fixed parameters, then any number of values up to the list's zero byte.
      if (e->kids.size() < ins.size()) {
        Error(e->at, what + " takes at least " + std::to_string(ins.size()) + " arguments, " +
                         std::to_string(e->kids.size()) + " given");
        return {};
      }
      // The list's values get a shared nameless-typed parameter each, so Arguments can count and
      // check them like the fixed ones while accepting int and float alike.
      std::vector<const Param*> all = ins;
      static const Param kAnyValue{"value", {}, Type::kAny};
      while (all.size() < e->kids.size()) all.push_back(&kAnyValue);
      ok = Arguments(e, all, what, &args);
    } else {
      ok = Arguments(e, ins, what, &args);
    }
    ResultCount(e, what, outs.size(), want);
    if (!ok || (want >= 0 && static_cast<size_t>(want) != outs.size())) return {};
    Instr call{op.number, false, {}, e->at};
    call.comment = op.name.c_str();
    size_t next = 0;
    std::vector<int> dests;
    // Puts inputs and outputs back into their declared order, which is the order the game reads.
    // For the parameters (a, out r, b) the operands are a, placeholder, b, and the result's
    // position is 1.
    for (const Param& p : op.params) {
      if (p.out) {
        dests.push_back(static_cast<int>(call.ops.size()));
        call.ops.push_back(Opnd{});
      } else if (p.form == Param::kList) {
        while (next < args.size()) call.ops.push_back(args[next++]);
        call.ops.push_back(Opnd::End());
      } else {
        call.ops.push_back(args[next++]);
      }
    }
    // Read by the call statement once Call returns: it makes whatever follows in the block
    // unreachable.
    if (op.endsScript) ended_ = true;
    return Results(std::move(call), dests, outs, value);
  }

  // ---------------- conditions ----------------
  Cond Condition(const Expr* e, bool neg) {
    // Compiling a condition emits the commands that work out its operands at once and keeps back
    // the tests. Both sides of an 'and' or 'or' are therefore worked out each time: in 'f() > 0
    // and g() > 0' both calls run, whatever the first gives. Their temporaries are held together
    // until the statement ends.
    Cond c;
    c.expr = e;
    c.neg = neg;
    if (!e) {
      c.k = Cond::kConst;
      return c;
    }
    switch (e->kind) {
      case Expr::kNot: return Condition(e->kids[0].get(), !neg);
      case Expr::kAnd:
      case Expr::kOr: {
        // Negations go down to the tests (De Morgan), so that groups hold plain terms.
        bool isAnd = (e->kind == Expr::kAnd) != neg;
        // 'not (a and b)' arrives here as an or of 'not a' and 'not b'; the negation sits in the
        // kids, so the node's own is cleared.
        c.k = isAnd ? Cond::kAnd : Cond::kOr;
        c.neg = false;
        for (int i = 0; i < 2; ++i) {
          Cond k = Condition(e->kids[i].get(), neg);
          // A kid of the same kind is merged into this node: 'a and (b and c)' gives three kids
          // side by side, which Branch can put into one group.
          if (k.k == c.k) for (Cond& g : k.kids) c.kids.push_back(std::move(g));
          else c.kids.push_back(std::move(k));
        }
        return c;
      }
      case Expr::kCompare: return Compare(e, neg);
      case Expr::kCall: {
        int id = Lookup(e->name);
        if (id >= 0 && entities_[id].kind == Ent::kOpcode && opcodes_[entities_[id].index].test) {
          Use(id, e->at);
          size_t before = code_.size();
          std::vector<Desc> r = CallOpcode(e, opcodes_[entities_[id].index], 0, false);
          // CallOpcode with no results emits the command at once; take it back as the
          // test. A refused call emits nothing.
          if (code_.size() == before) {
            c.k = Cond::kConst;
            return c;
          }
          // Just the test comes out. Commands that worked out its arguments stay in the stream
          // ahead of it, where they run before the group opens.
          c.test = TakeBack();
          c.test.neg = neg;
          return c;
        }
        break;
      }
      default:
        break;
    }
    Error(e->at, "'" + std::string(e->text) + "' is not a condition: compare it, or call a test");
    c.k = Cond::kConst;
    return c;
  }

  Cond Compare(const Expr* e, bool neg) {
    Cond c;
    c.expr = e;
    Desc a = Expression(e->kids[0].get());
    if (a.k == Desc::kNone) return Cond{Cond::kConst};
    // Discharged before the right side is compiled, for the same reason as in a binary expression:
    // the order of calls, and temporaries that are already given back.
    Opnd ao = Discharge(a, e->kids[0].get());
    Desc b = Expression(e->kids[1].get());
    if (b.k == Desc::kNone) return Cond{Cond::kConst};
    Opnd bo = Discharge(b, e->kids[1].get());
    if (!CheckType(Type::kAny, a.type, e->kids[0].get(), "") || !CheckType(Type::kAny, b.type, e->kids[1].get(), ""))
      return Cond{Cond::kConst};
    Type t = a.type == Type::kAny ? b.type : a.type;
    if (a.type != b.type && a.type != Type::kAny && b.type != Type::kAny) {
      Error(e->at, "'" + std::string(e->text) + "' compares " + TypeName(a.type) + " with " + TypeName(b.type));
      return Cond{Cond::kConst};
    }
    bool isFloat = t == Type::kFloat;
    // a > b is b < a; a >= b is not a < b; a <= b is not b < a; a != b is not a == b.
    bool swap = e->op == Tok::kGt || e->op == Tok::kLe;
    // The game supplies two tests, equal and less. 'a <= b' is written as b < a with the result
    // negated: `swap` and `flip` are both set. 'a >= b' is a < b negated, with `flip` alone.
    bool flip = e->op == Tok::kNe || e->op == Tok::kGe || e->op == Tok::kLe;
    bool eq = e->op == Tok::kEq || e->op == Tok::kNe;
    const Forms& forms = eq ? roles_.eq[isFloat] : roles_.lt[isFloat];
    std::string name = std::string(eq ? "eq " : "lt ") + TypeName(isFloat ? Type::kFloat : Type::kInt);
    if (!forms.any()) {
      RoleError(e->at,
                "'" + std::string(e->text) + "' needs an opcode with 'test role " + name + "' in the game description");
      return Cond{Cond::kConst};
    }
    Opnd first = swap ? bo : ao, second = swap ? ao : bo;
    // Fitted after the swap, because the form depends on the operand that ends up second: 'x > 5'
    // tests 5 < x and needs the variable form.
    int role = Fit(forms, &second, e);
    if (role < 0) {
      RoleError(e->at, "'" + std::string(e->text) + "' needs an opcode with " + RoleWanted(name, forms, second) +
                           " in the game description");
      return Cond{Cond::kConst};
    }
    // Two negations cancel: 'not (a != b)' has both `neg` and `flip` set and comes out as the
    // plain equality test.
    c.test = Instr{opcodes_[role].number, neg != flip, {first, second}, e->at};
    c.test.comment = opcodes_[role].name.c_str();
    return c;
  }

  // Turns the tree into its opposite by De Morgan. The flag inside `test` is the one that reaches
  // the bytecode, so it has to flip along with the node's.
  static Cond Negated(Cond c) {
    if (c.k == Cond::kLeaf) {
      c.neg = !c.neg;
      c.test.neg = !c.test.neg;
    } else if (c.k == Cond::kAnd || c.k == Cond::kOr) {
      c.k = c.k == Cond::kAnd ? Cond::kOr : Cond::kAnd;
      for (Cond& k : c.kids) k = Negated(std::move(k));
    }
    return c;
  }

  // One condition group of tests (or a single test), then a jump to `onFalse` when
  // it failed.
  void Group(std::vector<Cond*> terms, bool isAnd, int onFalse, Span at) {
    // A single test needs no group command, so a game without the 'group' role can still run every
    // condition; Branch then passes one test at a time.
    if (terms.size() > 1) {
      int base = isAnd ? roles_.andBase : roles_.orBase;
      Emit(opcodes_[roles_.group].number, {Opnd::Int(base + static_cast<int>(terms.size()))}, at);
    }
    // The tests are moved out of the tree, so a condition can be branched on once. Nothing else
    // may be emitted between the group command and its tests, which is why their operands were
    // worked out beforehand.
    for (Cond* t : terms) Push(std::move(t->test));
    Jump(kOpJumpIfFalse, onFalse, at);
  }

  // Jumps to `onFalse` when the condition is false and falls through when it is true.
  // Tests of one kind side by side share a group, up to the group's size.
  void Branch(Cond& c, int onFalse) {
    // Take 'a or b or (c and d)'. The run a, b is not last, so it becomes a group of 'not a and
    // not b' that jumps to onTrue when it fails. Then c and d form a group that jumps to onFalse,
    // and onTrue is placed behind it. For an 'and', each part simply jumps to onFalse: ten tests
    // with a maximum of 8 make groups of 8 and 2.
    Span at = c.expr ? c.expr->at : Span{};
    if (c.k == Cond::kLeaf) {
      Group({&c}, true, onFalse, at);
      return;
    }
    bool isAnd = c.k == Cond::kAnd;
    size_t max = roles_.group >= 0 ? static_cast<size_t>(roles_.groupMax) : 1;
    // An 'and' that holds just falls through, so it needs no label for success. An 'or' can be
    // decided early and has to skip the rest of its terms.
    int onTrue = isAnd ? -1 : NewLabel();
    size_t i = 0;
    while (i < c.kids.size()) {
      std::vector<Cond*> run;
      while (i < c.kids.size() && c.kids[i].k == Cond::kLeaf && run.size() < max) run.push_back(&c.kids[i++]);
      bool last = i >= c.kids.size();
      if (!run.empty()) {
        if (isAnd || last) {
          Group(run, isAnd, onFalse, at);
        } else {
          // One true term of an or ends it: the group of the negated terms fails then.
          for (Cond* t : run) *t = Negated(std::move(*t));
          Group(run, true, onTrue, at);
        }
        continue;
      }
      Cond& k = c.kids[i++];
      last = i >= c.kids.size();
      if (isAnd || last) {
        Branch(k, onFalse);
      } else {
        Cond n = Negated(std::move(k));
        Branch(n, onTrue);
      }
    }
    if (onTrue >= 0) Place(onTrue);
  }

  void If(const Expr* e, int onFalse) {
    Cond c = Condition(e, false);
    // The condition was refused; the body is still compiled so that its own mistakes are found.
    if (c.k == Cond::kConst) return;
    Branch(c, onFalse);
  }

  // ---------------- statements ----------------
  bool Statements(const Block& b) {
    // Returns whether control can reach the end of the block. Statements after that point are
    // still compiled and checked, with one warning for the block.
    bool reachable = true;
    bool told = false;
    for (const StmtP& s : b) {
      if (!reachable && !told) {
        Warn(s->at, "unreachable code");
        told = true;
      }
      size_t tempMark = static_cast<size_t>(frame_->next);
      tempTold_ = false;
      size_t raised = raised_;
      bool goesOn = Statement(*s);
      if (raised_ != raised) MarkNamed(*s);
      frame_->next = std::max(static_cast<int>(tempMark), frame_->next);
      // Temporaries end with their statement; a declared variable keeps its slot.
      int vars = 0;
      for (auto& [n, id] : frame_->scope) vars = std::max(vars, entities_[id].index + 1);
      // Back to one above the highest variable: whatever else the statement took was temporary and
      // is free for the next one.
      frame_->next = vars;
      if (!goesOn) reachable = false;
    }
    return reachable;
  }

  Opnd Target(const std::string& name, Span at, Type* type) {
    // `*type` is written just on success. The assignment statement starts it at kNone and takes
    // kNone afterwards as a refusal.
    int id = Lookup(name);
    if (id < 0) {
      Error(at, "unknown variable '" + name + "'");
      return Opnd{};
    }
    const Entity& en = entities_[id];
    if (en.kind != Ent::kLocal && en.kind != Ent::kGlobal) {
      Error(at, "'" + name + "' is not a variable");
      return Opnd{};
    }
    if (en.symbol >= 0) r_->symbols[en.symbol].uses.push_back(at);
    entities_[id].written = true;
    *type = en.type;
    return en.kind == Ent::kLocal ? Opnd::Local(std::max(en.index, 0)) : Opnd::Global(en.index);
  }

  // The values of `exprs` into the targets: one expression per target, or one call
  // that gives them all.
  void Assign(const Stmt& s, const std::vector<Opnd>& targets, const std::vector<Type>& types) {
    if (s.exprs.size() == 1 && targets.size() > 1) {
      const Expr* e = s.exprs[0].get();
      if (!e || e->kind != Expr::kCall) {
        if (e) Error(e->at, std::to_string(targets.size()) + " variables take a call that gives " +
                                std::to_string(targets.size()) + " results");
        return;
      }
      std::vector<Desc> r = Call(e, static_cast<int>(targets.size()), false);
      if (r.empty()) return;
      Instr call = std::move(r[0].pending);
      // The call was built with placeholders for its results. Each gets its target here, and the
      // finished command is pushed once.
      for (size_t i = 0; i < targets.size(); ++i) {
        CheckType(types[i], r[i].type, e, "'" + s.names[i] + "'");
        call.ops[r[i].dest] = targets[i];
      }
      Push(std::move(call));
      return;
    }
    if (s.exprs.size() != targets.size()) {
      Error(s.at, std::to_string(targets.size()) + " variable" + (targets.size() == 1 ? "" : "s") + " and " +
                      std::to_string(s.exprs.size()) + " value" + (s.exprs.size() == 1 ? "" : "s"));
      return;
    }
    if (targets.size() > 1) {
      // a, b = b, a: every value is read before any target is written.
      std::vector<Opnd> vals;
      for (size_t i = 0; i < targets.size(); ++i) {
        Desc d = Expression(s.exprs[i].get());
        if (d.k == Desc::kNone) return;
        CheckType(types[i], d.type, s.exprs[i].get(), "'" + s.names[i] + "'");
        // 'a, b = b, a' becomes four assignments: b and a into two temporaries, then those into a
        // and b. Writing a target directly would change a value that a later expression still has
        // to read.
        Opnd t = Temp(s.exprs[i].get());
        Store(d, t, s.at);
        vals.push_back(t);
      }
      for (size_t i = 0; i < targets.size(); ++i) {
        Desc d;
        d.k = Desc::kOperand;
        d.o = vals[i];
        Store(d, targets[i], s.at);
      }
      return;
    }
    const Expr* e = s.exprs[0].get();
    Desc d;
    if (s.op != Tok::kAssign) {
      Desc a;
      a.k = Desc::kOperand;
      // 'x += e' is compiled as x + e written back into x. The value e is worked out first and x
      // is read by the addition itself, so a call in e that changes a global x is taken into
      // account.
      a.o = targets[0];
      a.type = types[0];
      d = Expression(e);
      if (d.k == Desc::kNone) return;
      if (!CheckType(types[0], d.type, e, "'" + s.names[0] + "'")) return;
      Tok op = s.op == Tok::kPlusAssign ? Tok::kPlus : s.op == Tok::kMinusAssign ? Tok::kMinus
               : s.op == Tok::kStarAssign ? Tok::kStar : Tok::kSlash;
      d = Arith(e, op, a, d);
    } else {
      d = Expression(e);
      if (d.k == Desc::kNone) return;
      if (!CheckType(types[0], d.type, e, "'" + s.names[0] + "'")) return;
    }
    Store(d, targets[0], s.at);
  }

  // The variables of a declaration whose values were refused, declared all the same so
  // that the lines after it are checked as written instead of told of an unknown name.
  // Each takes its declared type, else what its call is declared to give, else any:
  // a type nobody knows accepts what it meets rather than guess an error.
  void DeclareRefused(const Stmt& s) {
    for (size_t i = 0; i < s.names.size(); ++i) {
      Type t = i < s.types.size() ? s.types[i] : Type::kNone;
      if (t == Type::kNone && !s.exprs.empty()) {
        bool one = s.exprs.size() == 1 && s.names.size() > 1;
        const Expr* e = one ? s.exprs[0].get() : i < s.exprs.size() ? s.exprs[i].get() : nullptr;
        t = DeclaredResult(e, one ? i : 0);
      }
      int id = NewVariable(s.names[i], t == Type::kNone ? Type::kAny : t, s.nameAt[i], false);
      // Also keeps the variable's later uses from being followed by a warning that it is never
      // used.
      entities_[id].used = true;  // its statement had an error
    }
  }
  // Result `n` of a call as the callee declares it; kNone where that says nothing.
  Type DeclaredResult(const Expr* e, size_t n) {
    if (!e || e->kind != Expr::kCall) return Type::kNone;
    if (e->name == "float" || e->name == "int")
      return n > 0 ? Type::kNone : e->name == "float" ? Type::kFloat : Type::kInt;
    int id = Lookup(e->name);
    if (id < 0) return Type::kNone;
    const Entity& en = entities_[id];
    if (en.kind == Ent::kFunction) {
      const Function& f = functions_[en.index];
      return n < f.results.size() ? f.results[n] : Type::kNone;
    }
    if (en.kind == Ent::kNative) {
      Type r = natives_[en.index].result;
      return n == 0 && r != Type::kNone ? (r == Type::kAny ? Type::kInt : r) : Type::kNone;
    }
    if (en.kind == Ent::kOpcode)
      for (const Param& p : opcodes_[en.index].params)
        if (p.out && n-- == 0) return p.type == Type::kAny ? Type::kInt : p.type;
    return Type::kNone;
  }

  // Every variable a statement names (its targets, and the names in its values and
  // conditions), marked used: after an error in it, "never used" would be wrong.
  void MarkNamed(const Stmt& s) {
    for (const std::string& n : s.names) MarkName(n);
    for (const ExprP& e : s.exprs) MarkNamed(e.get());
  }
  void MarkNamed(const Expr* e) {
    if (!e) return;
    if (e->kind == Expr::kName) MarkName(e->name);
    for (const ExprP& k : e->kids) MarkNamed(k.get());
  }
  void MarkName(const std::string& name) {
    int id = Lookup(name);
    if (id >= 0) entities_[id].used = true;
  }

  // Returns whether control goes on to the next statement; this is what the unreachable-code
  // warning and the check for a missing return are built on. After an error it mostly answers
  // true, so that one mistake does not make the rest look unreachable.
  bool Statement(const Stmt& s) {
    switch (s.kind) {
      case Stmt::kInclude: case Stmt::kConst: case Stmt::kGlobal: case Stmt::kParams: case Stmt::kFunction:
      case Stmt::kNative: case Stmt::kOpcode:
        return true;
      case Stmt::kVar: {
        // The values are worked out before the new names exist: var x = x + 1 reads an outer x.
        std::vector<Desc> vals;
        std::vector<Type> types = s.types;
        if (s.exprs.size() == 1 && s.names.size() > 1 && s.exprs[0] && s.exprs[0]->kind == Expr::kCall) {
          std::vector<Desc> r = Call(s.exprs[0].get(), static_cast<int>(s.names.size()), false);
          if (r.empty()) {
            DeclareRefused(s);
            return true;
          }
          Instr call = std::move(r[0].pending);
          for (size_t i = 0; i < s.names.size(); ++i) {
            Type t = types[i] == Type::kNone ? r[i].type : types[i];
            CheckType(t, r[i].type, s.exprs[0].get(), "'" + s.names[i] + "'");
            int id = NewVariable(s.names[i], t, s.nameAt[i], false);
            // The variables are created after the arguments were compiled, and the call writes
            // into them directly, with no temporaries in between.
            call.ops[r[i].dest] = Opnd::Local(std::max(entities_[id].index, 0));
          }
          Push(std::move(call));
          return true;
        }
        if (!s.exprs.empty() && s.exprs.size() != s.names.size()) {
          Error(s.at, std::to_string(s.names.size()) + " variables and " + std::to_string(s.exprs.size()) + " values");
          DeclareRefused(s);
          return true;
        }
        for (size_t i = 0; i < s.exprs.size(); ++i) {
          vals.push_back(Expression(s.exprs[i].get()));
          if (vals.back().k == Desc::kNone) {
            DeclareRefused(s);
            return true;
          }
          // A value of type 'any' makes an int variable, unless the declaration names a type.
          if (types[i] == Type::kNone) types[i] = vals.back().type == Type::kAny ? Type::kInt : vals.back().type;
          if (!CheckType(types[i], vals.back().type, s.exprs[i].get(), "'" + s.names[i] + "'")) {
            DeclareRefused(s);
            return true;
          }
          // A later value must not read a temporary this one's target takes: settle it.
          if (s.names.size() > 1 && vals.back().k == Desc::kPending) {
            Opnd t = Discharge(vals.back(), s.exprs[i].get());
            (void)t;
          }
        }
        for (size_t i = 0; i < s.names.size(); ++i) {
          if (types[i] == Type::kNone) {
            Error(s.nameAt[i], "'" + s.names[i] + "' needs a type or a value");
            types[i] = Type::kAny;
          }
          // The slot is taken above any temporary of the values, then they are stored.
          int keep = frame_->next;
          int vars = 0;
          for (auto& [n, id] : frame_->scope) vars = std::max(vars, entities_[id].index + 1);
          frame_->next = vars;
          int id = NewVariable(s.names[i], types[i], s.nameAt[i], false);
          frame_->next = std::max(keep, frame_->next);
          if (entities_[id].index < 0) continue;
          Opnd slot = Opnd::Local(entities_[id].index);
          if (i < vals.size()) {
            // A pending value may read the slot it is about to write; that is fine, since
            // a command reads all its operands before writing.
            Store(vals[i], slot, s.at);
          } else {
            // A variable without a value is set to zero by a command of its own. The slot may hold
            // what another block's variable left there, and a declaration inside a loop runs again
            // on each round.
            Desc zero = Const(types[i] == Type::kFloat ? ConstVal{Type::kFloat, 0, 0.0f} : ConstVal{Type::kInt, 0, 0});
            if (!ZeroAtStart(entities_[id].index)) Store(zero, slot, s.at);
          }
        }
        return true;
      }
      case Stmt::kAssign: {
        std::vector<Opnd> targets;
        std::vector<Type> types;
        for (size_t i = 0; i < s.names.size(); ++i) {
          Type t = Type::kNone;
          Opnd o = Target(s.names[i], s.nameAt[i], &t);
          if (t == Type::kNone) return true;
          targets.push_back(o);
          types.push_back(t);
        }
        Assign(s, targets, types);
        return true;
      }
      case Stmt::kIf: {
        // An else block has no condition, so it is the block past the end of `exprs`. For 'if A
        // {x} else {y}' the code is: test A, jump to next when false, x, jump to the end, next, y,
        // the end.
        int endLabel = NewLabel();
        bool anyGoesOn = false;
        size_t conds = s.exprs.size();
        for (size_t i = 0; i < s.blocks.size(); ++i) {
          int next = NewLabel();
          if (i < conds) If(s.exprs[i].get(), next);
          OpenScope();
          bool goesOn = Statements(s.blocks[i]);
          CloseScope();
          anyGoesOn = anyGoesOn || goesOn;
          bool last = i + 1 == s.blocks.size();
          // The jump over the remaining branches is left out after the last branch, and after one
          // that cannot reach its end.
          if (!last && goesOn) Jump(kOpJump, endLabel, s.at);
          Place(next);
        }
        Place(endLabel);
        // Without an else, control goes on when no condition holds, even if every branch leaves.
        return anyGoesOn || !s.hasElse;
      }
      case Stmt::kWhile:
      case Stmt::kLoop: {
        Loop l{NewLabel(), NewLabel()};
        // Placed before the condition, so that the operands of a 'while' are worked out anew on
        // each round.
        Place(l.top);
        if (s.kind == Stmt::kWhile) If(s.exprs[0].get(), l.exit);
        frame_->loops.push_back(l);
        // One flag for each open loop, set by a 'break' that belongs to it. It is pushed and
        // popped together with `loops`.
        breaks_.push_back(false);
        OpenScope();
        size_t from = code_.size();
        Statements(s.blocks[0]);
        CloseScope();
        if (!Waits(s.blocks[0])) Warn(s.at, "this loop can go round without a 'wait'; the game stops until it ends");
        (void)from;
        Jump(kOpJump, l.top, s.at);
        Place(l.exit);
        frame_->loops.pop_back();
        bool broke = breaks_.back();
        breaks_.pop_back();
        // A 'loop' has no condition, so what follows it is reached just through a 'break'.
        return s.kind == Stmt::kWhile || broke;
      }
      case Stmt::kBreak:
      case Stmt::kContinue:
        if (frame_->loops.empty()) {
          // Refused, it jumps nowhere: what follows is not unreachable.
          Error(s.at, std::string("'") + (s.kind == Stmt::kBreak ? "break" : "continue") + "' outside a loop");
          return true;
        }
        if (s.kind == Stmt::kBreak) breaks_.back() = true;
        Jump(kOpJump, s.kind == Stmt::kBreak ? frame_->loops.back().exit : frame_->loops.back().top, s.at);
        return false;
      case Stmt::kWait: {
        if (roles_.wait < 0) {
          RoleError(s.at, "'wait' needs an opcode with 'role wait' in the game description");
          return true;
        }
        const Opcode& w = opcodes_[roles_.wait];
        std::vector<const Param*> ps;
        for (const Param& p : w.params) ps.push_back(&p);
        Operands args;
        if (s.exprs.size() != ps.size()) {
          Error(s.at, "'wait' takes " + std::to_string(ps.size()) + " argument" + (ps.size() == 1 ? "" : "s") +
                          " in this game, " + std::to_string(s.exprs.size()) + " given");
          return true;
        }
        for (size_t i = 0; i < ps.size(); ++i) {
          Desc d = Expression(s.exprs[i].get());
          if (d.k == Desc::kNone || !CheckType(ps[i]->type, d.type, s.exprs[i].get(), "'wait'")) return true;
          args.push_back(Discharge(d, s.exprs[i].get()));
        }
        // The wait opcode's parameters come from the game's description, so their number and type
        // are checked against that declaration and not against a fixed rule.
        Emit(w.number, std::move(args), s.at);
        code_.back().comment = w.name.c_str();
        return true;
      }
      case Stmt::kCall: {
        const Expr* e = s.exprs[0].get();
        // Cleared first because CallOpcode sets it and does nothing else with it; a flag left over
        // from another place, such as a test in a condition, must not end this block.
        ended_ = false;
        std::vector<Desc> r = Call(e, -1, false);
        if (!r.empty()) {
          // Results nobody keeps still need variables for the command to write.
          Warn(e->at, "the result" + std::string(r.size() == 1 ? "" : "s") + " of '" + e->name + "' " +
                          (r.size() == 1 ? "is" : "are") + " dropped");
          Instr call = std::move(r[0].pending);
          for (Desc& d : r) call.ops[d.dest] = Temp(e);
          Push(std::move(call));
        }
        bool goesOn = !ended_;
        ended_ = false;
        return goesOn;
      }
      case Stmt::kStart: {
        // Without a name the statement was not fully parsed, and there is nothing to emit.
        if (s.text.empty()) return true;
        if (s.text.size() > 8) {
          Error(s.textAt, "\"" + s.text + "\" is " + std::to_string(s.text.size()) +
                              " bytes; a started script's file name has at most 8");
          return true;
        }
        CheckStarted(s);
        Instr start{kOpStart, false, {Opnd::Name(s.text)}, s.at};
        for (const ExprP& a : s.exprs) {
          Desc d = Expression(a.get());
          if (d.k == Desc::kNone) return true;
          if (d.type == Type::kBool) {
            CheckType(Type::kAny, d.type, a.get(), "");
            return true;
          }
          start.ops.push_back(Discharge(d, a.get()));
        }
        start.ops.push_back(Opnd::End());
        Push(std::move(start));
        return true;
      }
      case Stmt::kStop:
        // `hasElse` serves here as the mark that a name was given. Plain 'stop' ends this script,
        // so nothing after it runs; with a name, control goes on.
        if (!s.hasElse) {
          Emit(kOpEndThis, {}, s.at);
          return false;
        }
        if (s.text.size() > 8) {
          Error(s.textAt, "\"" + s.text + "\" is " + std::to_string(s.text.size()) + " bytes; a name field holds 8");
          return true;
        }
        if (s.text.size() == 8)
          Warn(s.textAt, "\"" + s.text + "\" never matches: a script's name is the first 7 characters of its file name");
        Emit(kOpEndNamed, {Opnd::Name(s.text)}, s.at);
        return true;
      case Stmt::kReturn: {
        if (!frame_->fn) {
          Error(s.at, "'return' outside a function; 'stop' ends the script");
          return true;
        }
        const Function& f = *frame_->fn;
        if (s.exprs.size() != f.results.size()) {
          Error(s.at, "'" + f.name + "' gives " + std::to_string(f.results.size()) + " result" +
                          (f.results.size() == 1 ? "" : "s") + ", and this return has " + std::to_string(s.exprs.size()));
          // Answers false although it was refused: the statement is still a return, and the
          // function should not be told as well that it can reach its end without one.
          return false;
        }
        // The operands are the number of results and then the results; the count takes the place
        // of an end mark.
        Instr ret{kOpReturn, false, {Opnd::Int(static_cast<int32_t>(s.exprs.size()))}, s.at};
        for (size_t i = 0; i < s.exprs.size(); ++i) {
          Desc d = Expression(s.exprs[i].get());
          if (d.k == Desc::kNone) return false;
          CheckType(f.results[i], d.type, s.exprs[i].get(), "result " + std::to_string(i + 1) + " of '" + f.name + "'");
          ret.ops.push_back(Discharge(d, s.exprs[i].get()));
        }
        Push(std::move(ret));
        return false;
      }
    }
    return true;
  }

  // A fresh script's locals are 0, and so are a function's past its parameters; a
  // variable declared without a value at the top of either needs no set.
  bool ZeroAtStart(int) { return false; }

  // Does every way round the body pass a wait? A wait, or an if whose every branch
  // waits; a continue before one does not.
  bool Waits(const Block& b) {
    for (const StmtP& s : b) {
      if (s->kind == Stmt::kWait) return true;
      if (s->kind == Stmt::kContinue) return false;
      if (s->kind == Stmt::kIf) {
        // An if without an else can be skipped, so a wait inside it proves nothing. A 'continue'
        // inside it can still take a round past the waits further down.
        if (!s->hasElse) {
          if (Continues(*s)) return false;
          continue;
        }
        bool all = true;
        for (const Block& k : s->blocks) all = all && Waits(k);
        if (all) return true;
        if (Continues(*s)) return false;
      }
      // An inner 'loop' runs its body at least once, so its wait counts. An inner 'while' may run
      // no rounds at all and is not looked at.
      if (s->kind == Stmt::kLoop && Waits(s->blocks[0])) return true;
    }
    return false;
  }
  bool Continues(const Stmt& s) {
    // Looks into nested ifs but not into nested loops, whose 'continue' belongs to them.
    for (const Block& k : s.blocks)
      for (const StmtP& c : k)
        if (c->kind == Stmt::kContinue || (c->kind == Stmt::kIf && Continues(*c))) return true;
    return false;
  }

  void CheckStarted(const Stmt& s) {
    std::string base = s.text;
    // "door.kx" and "door" both lead to "door.krs" in the main source's folder.
    if (base.size() > 3 && base.compare(base.size() - 3, 3, ".kx") == 0) base.resize(base.size() - 3);
    std::string path = Join(DirOf(opt_.path), base + ".krs");
    std::string text;
    if (!read_(path, &text)) {
      Warn(s.textAt, "the arguments for \"" + s.text + "\" cannot be checked: its source " + base +
                         ".krs is not beside this file");
      return;
    }
    // Mistakes in the other script are dropped: they would carry positions in a file that is not
    // part of this compilation. A script that declares no 'params' counts as taking none.
    std::vector<Diagnostic> ignored;
    std::vector<Token> tokens = Lex(text, 0, &ignored);
    Block tree = Parse(tokens, &ignored);
    std::vector<Param> params;
    for (const StmtP& d : tree)
      if (d->kind == Stmt::kParams) params = d->params;
    if (params.size() != s.exprs.size()) {
      Error(s.at, "\"" + s.text + "\" takes " + std::to_string(params.size()) + " argument" +
                      (params.size() == 1 ? "" : "s") + " (its params), " + std::to_string(s.exprs.size()) + " given");
      return;
    }
    for (size_t i = 0; i < params.size(); ++i) {
      Desc d;
      // Types are known here for constants and plain names. Compiling the argument to learn more
      // would emit code, and the start statement does that itself afterwards, so other expressions
      // pass unchecked.
      ConstVal v = Fold(s.exprs[i].get());
      Type t = v.type;
      if (t == Type::kNone && s.exprs[i]->kind == Expr::kName) {
        int id = Lookup(s.exprs[i]->name);
        if (id >= 0) t = entities_[id].type;
      }
      if (t == Type::kInt || t == Type::kFloat)
        CheckType(params[i].type, t, s.exprs[i].get(), "'" + params[i].name + "' of \"" + s.text + "\"");
    }
  }

  // ---------------- the whole program ----------------
  void Generate() {
    // About a command for every 8 bytes of source and three operands each: the stream
    // of a large script grows without being copied again and again.
    size_t text = 0;
    for (const std::string& src : sources_) text += src.size();
    code_.reserve(text / 8);
    operands_.reserve(text / 8 * 3);
    int slots = functions_.empty() ? kAllSlots : kLocals;  // calls do not save the extra two
    // All labels exist before the first statement is compiled, since CallFunction writes them into
    // the calls.
    for (Function& f : functions_) f.label = NewLabel();
    Frame body;
    body.slotLimit = slots;
    frame_ = &body;
    OpenScope();
    if (params_)
      for (const Param& p : params_->params) {
        entities_[NewVariable(p.name, p.type, p.at, true)].used = true;
      }
    Block& main = trees_[0];
    bool goesOn = Statements(main);
    // The functions follow the body in the same stream; without this command the script would run
    // on into the first of them.
    if (goesOn) Emit(kOpEndThis, {}, Span{0, LastLine(), 1});
    CloseScope();
    for (Function& f : functions_) {
      if (f.def->blocks.empty()) continue;  // no body was read: an error said so already
      Frame fr;
      fr.name = f.name;
      fr.slotLimit = slots;
      fr.fn = &f;
      frame_ = &fr;
      size_t from = code_.size();
      Place(f.label);
      OpenScope();
      for (const Param& p : f.params) {
        entities_[NewVariable(p.name, p.type, p.at, true)].used = true;
      }
      bool reachesEnd = Statements(f.def->blocks[0]);
      // Falling off the end becomes a return with a count of 0, so control does not run into the
      // next function. Where results were promised it is an error.
      if (reachesEnd) {
        if (!f.results.empty())
          Error(f.def->at, "'" + f.name + "' can reach its end without returning its " +
                               std::to_string(f.results.size()) + " result" + (f.results.size() == 1 ? "" : "s"));
        Emit(kOpReturn, {Opnd::Int(0)}, f.def->at);
      }
      CloseScope();
      fnRanges_.push_back({f.name, from, code_.size()});
    }
    frame_ = nullptr;
  }
  int LastLine() const { return lastLine_; }

  // Has to agree with the writer in Finish to the byte, because the label offsets are computed
  // from it. Most operands are a type byte and a value; a name is its bare field without a type
  // byte, and the end mark is a type byte alone.
  static uint32_t OperandSize(const Opnd& o) {
    switch (o.k) {
      case Opnd::kGlobal:
      case Opnd::kLocal: return 1 + krix::OperandValueSize(krix::kOperandLocal);
      case Opnd::kName: return krix::kNameSize;
      case Opnd::kEnd: return 1;
      default: return 1 + krix::OperandValueSize(krix::kOperandInt32);
    }
  }

  // Bytes, text, map. Every command's size is known before any is written: the labels
  // are placed in one pass and the code is written in the next.
  void Finish() {
    if (!r_->errors.empty()) {
      r_->ok = false;
      return;
    }
    // One more than there are commands: the last entry is the end of the code, which ranges that
    // run to the end need.
    std::vector<uint32_t> offsets(code_.size() + 1);
    std::vector<uint32_t> labelAt(static_cast<size_t>(labels_), 0);
    std::vector<bool> targeted(static_cast<size_t>(labels_), false);
    for (const Opnd& o : operands_)
      if (o.k == Opnd::kLabel) targeted[static_cast<size_t>(o.i)] = true;
    // A target is written as minus its offset, so byte 0 cannot be one: when a target
    // lands there, the game's nop goes in front, or a jump to the next command where
    // the game has none.
    const uint32_t kPad = roles_.nop >= 0 ? 2 : 2 + 5;
    uint32_t start = 0;
    uint64_t end = 0;
    // The second round runs just when a label that some operand names sits at byte 0, as with a
    // script that begins with 'loop'. Sizes do not depend on offsets, so shifting everything by
    // the pad settles it, and no label can be at 0 again.
    for (int round = 0; round < 2; ++round) {
      uint64_t at = start;
      bool zeroTarget = false;
      for (size_t i = 0; i < code_.size(); ++i) {
        const Cmd& in = code_[i];
        // The sum is kept in 64 bits and clamped on storing, so a huge script reaches the size
        // check below and does not wrap round to small offsets.
        offsets[i] = static_cast<uint32_t>(std::min<uint64_t>(at, UINT32_MAX));
        if (in.op < 0) {
          labelAt[static_cast<size_t>(in.label)] = offsets[i];
          zeroTarget = zeroTarget || (at == 0 && targeted[static_cast<size_t>(in.label)]);
          continue;
        }
        at += 2;
        for (uint32_t k = 0; k < in.count; ++k) at += OperandSize(operands_[in.first + k]);
      }
      end = at;
      offsets[code_.size()] = static_cast<uint32_t>(std::min<uint64_t>(at, UINT32_MAX));
      if (!zeroTarget) break;
      start = kPad;
    }
    if (end > 0x7FFFFFFF) {
      Error(Span{0, 1, 1}, "the script is " + std::to_string(end) + " bytes; a jump reaches 2147483647 at most");
      r_->ok = false;
      return;
    }

    std::vector<uint8_t>& out = r_->code;
    out.clear();
    out.reserve(static_cast<size_t>(end));
    // Values are written low byte first, whatever the byte order of the machine the compiler runs
    // on.
    auto put8 = [&](uint32_t v) { out.push_back(static_cast<uint8_t>(v)); };
    auto put16 = [&](uint32_t v) { put8(v); put8(v >> 8); };
    auto put32 = [&](uint32_t v) { put16(v); put16(v >> 16); };
    const bool wantText = opt_.wantText;
    std::string text;
    if (wantText) text = "; compiled from " + opt_.path + "\n";
    std::vector<LineInfo>& lines = r_->lines;
    lines.clear();
    // The pad belongs to the line of the command it goes before.
    LineInfo padLine{0, 0, 1};
    for (const Cmd& c : code_)
      if (c.op >= 0) {
        padLine = {0, c.at.file, c.at.line};
        break;
      }
    if (start && roles_.nop >= 0) {
      const Opcode& nop = opcodes_[roles_.nop];
      put16(nop.number);
      if (wantText) text += "        " + std::to_string(nop.number) + "  ; " + nop.name + "\n";
      lines.push_back(padLine);
    } else if (start) {
      put16(kOpJump);
      put8(krix::kOperandInt32);
      // The jump's target is the byte right after it: 7, written as -7.
      put32(0u - kPad);
      if (wantText) text += "        jump @L_pad\nL_pad:\n";
      lines.push_back(padLine);
    }
    for (size_t i = 0; i < code_.size(); ++i) {
      const Cmd& in = code_[i];
      if (in.op < 0) {
        if (wantText) text.append("L").append(std::to_string(in.label)).append(":\n");
        continue;
      }
      if (lines.empty() || lines.back().offset != out.size())
        lines.push_back({static_cast<uint32_t>(out.size()), in.at.file, in.at.line});
      // The negation is a bit of the opcode word and costs no extra byte, so the size pass does
      // not have to know of it.
      put16(static_cast<uint16_t>(in.op) | (in.neg ? kNegate : 0));
      if (wantText) text.append("        ").append(CommandText(in));
      for (uint32_t k = 0; k < in.count; ++k) {
        const Opnd& o = operands_[in.first + k];
        switch (o.k) {
          case Opnd::kInt:
            put8(krix::kOperandInt32);
            put32(static_cast<uint32_t>(o.i));
            if (wantText) text.append(" ").append(std::to_string(o.i));
            break;
          case Opnd::kFloat: {
            uint32_t bits;
            std::memcpy(&bits, &o.f, sizeof bits);
            put8(krix::kOperandFloat);
            put32(bits);
            if (wantText) text.append(" ").append(FloatText(o.f));
            break;
          }
          case Opnd::kGlobal:
          case Opnd::kLocal:
            put8(o.k == Opnd::kGlobal ? krix::kOperandGlobal : krix::kOperandLocal);
            put16(static_cast<uint32_t>(o.i));
            if (wantText) text.append(o.k == Opnd::kGlobal ? " g:" : " l:").append(std::to_string(o.i));
            break;
          case Opnd::kLabel:
            put8(krix::kOperandInt32);
            // With its label at offset 20, a jump gets the operand -20.
            put32(0u - labelAt[static_cast<size_t>(o.i)]);
            if (wantText) text.append(" @L").append(std::to_string(o.i));
            break;
          case Opnd::kName:
            // A short name is filled up with zero bytes; the length checks before this point keep
            // a longer one out.
            for (size_t b = 0; b < static_cast<size_t>(krix::kNameSize); ++b)
              put8(b < o.s->size() ? static_cast<uint8_t>((*o.s)[b]) : 0);
            if (wantText) text.append(" \"").append(*o.s).append("\"");
            break;
          case Opnd::kEnd:
            put8(krix::kOperandEnd);
            if (wantText) text += " end";
            break;
        }
      }
      if (wantText) {
        if (in.comment && in.op < 1500) text.append("  ; ").append(in.comment);
        text += '\n';
      }
    }
    if (wantText) r_->kxasm = std::move(text);
    // Positions in code_ become byte offsets at last, which needs the `offsets` of the final
    // round, pad included.
    for (auto& [var, at] : varStarts_) r_->variables[var].from = offsets[std::min(at, code_.size())];
    for (auto& [var, at] : varEnds_) r_->variables[var].to = offsets[std::min(at, code_.size())];
    for (auto& [name, from, to] : fnRanges_)
      r_->functions.push_back({name, offsets[from], offsets[std::min(to, code_.size())]});
    // A global has no scope to end, so it holds from 0 to the end of the code.
    for (VariableInfo& v : r_->variables)
      if (v.slot < 0) v.to = static_cast<uint32_t>(r_->code.size());
    r_->ok = true;
  }
  // KRIX's commands are found by number in the opcode table and written by name, the two jumps by
  // fixed words. For a game opcode Finish adds the declared name as a comment behind the line.
  std::string CommandText(const Cmd& in) const {
    if (in.op == kOpJump) return "jump";
    if (in.op == kOpJumpIfFalse) return "jump_if_false";
    std::string neg = in.neg ? "not " : "";
    if (in.op >= 1500)
      for (const Opcode& o : opcodes_)
        if (o.krix && o.number == in.op) return neg + o.name;
    // The game's opcodes go by number: kxasm writes them as they stand.
    return neg + std::to_string(in.op);
  }

  const Options& opt_;
  Result* r_;
  std::function<bool(const std::string&, std::string*)> read_;
  std::vector<std::string> sources_;
  int lastLine_ = 1;
  std::vector<Block> trees_;
  std::set<int> included_, incStatementTold_;
  std::vector<Entity> entities_;
  std::unordered_map<std::string, int> globals_;
  std::vector<Opcode> opcodes_;
  std::vector<Function> functions_;
  std::vector<Native> natives_;
  Roles roles_;
  size_t raised_ = 0;        // errors raised, past the cap of those kept too
  size_t syntaxErrors_ = 0;
  bool foldedRefused_ = false;  // a fold met a constant whose declaration was refused
  bool includeMissing_ = false;
  bool roleHintGiven_ = false;
  const Stmt* params_ = nullptr;
  bool sawStatement_ = false;
  bool negating_ = false;
  bool tempTold_ = false;
  bool calls_ = false;
  bool ended_ = false;
  std::vector<bool> breaks_;
  Frame* frame_ = nullptr;
  std::vector<Cmd> code_;
  std::vector<Opnd> operands_;
  int labels_ = 0;
  std::map<int, size_t> varIndex_;
  // Pairs of an index into r_->variables and a position in code_.
  std::vector<std::pair<size_t, size_t>> varStarts_, varEnds_;
  std::vector<std::tuple<std::string, size_t, size_t>> fnRanges_;
};

}  // namespace

Result Compile(const std::string& source, const Options& options) {
  Result r;
  Compiler c(options, &r);
  c.Run(source);
  // A failed compilation hands back no code, text or line map, but keeps its messages, symbols and
  // includes, which an editor can still use.
  if (!r.ok) {
    r.code.clear();
    r.kxasm.clear();
    r.lines.clear();
  }
  return r;
}

std::string Format(const Result& r, const Diagnostic& d) {
  // A position whose file is not in the list prints as "?" and does not index past it.
  std::string file = d.at.file >= 0 && static_cast<size_t>(d.at.file) < r.files.size() ? r.files[d.at.file] : "?";
  return file + ":" + std::to_string(d.at.line) + ":" + std::to_string(d.at.column) +
         (d.warning ? ": warning: " : ": error: ") + d.message;
}

std::string MapText(const Result& r) {
  std::string t = "# kxasm line map\n";
  // One line per entry, such as "12 door.krs:3"; an entry without a real line is left out. A
  // variable follows as "#var", name, slot, start, end and function, with "g" before a global's
  // offset and "-" for the script's own body.
  for (const LineInfo& l : r.lines)
    if (l.line > 0) t += std::to_string(l.offset) + " " + r.files[l.file] + ":" + std::to_string(l.line) + "\n";
  for (const VariableInfo& v : r.variables)
    t += "#var " + v.name + " " + (v.slot >= 0 ? std::to_string(v.slot) : "g" + std::to_string(v.global)) + " " +
         std::to_string(v.from) + " " + std::to_string(v.to) + " " + (v.function.empty() ? "-" : v.function) + "\n";
  for (const FunctionInfo& f : r.functions)
    t += "#function " + f.name + " " + std::to_string(f.from) + " " + std::to_string(f.to) + "\n";
  return t;
}

std::string OutputNameFor(const std::string& source) {
  std::string s = source;
  // "a/door.krs" gives "a/door.kx". If the name still has a dot once ".krs" is off, it is taken to
  // have its extension already: "door.x.krs" gives "door.x". The dot is looked for in the file
  // name alone, so one in a folder's name does not count.
  if (s.size() > 4 && s.compare(s.size() - 4, 4, ".krs") == 0) s.resize(s.size() - 4);
  size_t slash = s.find_last_of("/\\");
  std::string base = slash == std::string::npos ? s : s.substr(slash + 1);
  return base.find('.') != std::string::npos ? s : s + ".kx";
}

}  // namespace krs
