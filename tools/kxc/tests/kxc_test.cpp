// The compiler's mistakes, each at its line and column, and its robustness against
// random and truncated input. Built natively under AddressSanitizer and
// UndefinedBehaviorSanitizer.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "host_opcodes.h"
#include "krs.h"

namespace {

// A small game: enough opcodes for every construct, nothing else.
const char kGame[] = R"(
opcode wait 1 () role wait
opcode set 4 (value: any, var: out any) role assign
opcode add 8 (a: int, b: int, var: out int) role add int
opcode sub 9 (a: int, b: int, var: out int) role sub int
opcode mul 16 (a: int, b: int, var: out int) role mul int
opcode test_eq 10 (a: int, b: int) test role eq int
opcode test_lt 11 (a: int, b: int) test role lt int
opcode logic 12 (n: int) role group and 0 or 20 max 8
opcode add_float 21 (a: float, b: float, var: out float) role add float
opcode to_float 27 (a: int, var: out float) role to_float
opcode to_int 28 (a: float, var: out int) role to_int
)";

// A whole source, beside game.kxh and the given other files.
krs::Result CompileFiles(const std::string& source, const std::vector<std::pair<std::string, std::string>>& files) {
  krs::Options o;
  o.path = "t.krs";
  o.read = [&files](const std::string& path, std::string* text) {
    if (path == "game.kxh") {
      *text = kGame;
      return true;
    }
    for (const auto& [name, content] : files)
      if (path == name) {
        *text = content;
        return true;
      }
    return false;
  };
  return krs::Compile(source, o);
}

krs::Result CompileText(const std::string& body) { return CompileFiles("include \"game.kxh\"\n" + body, {}); }

// Every diagnostic formatted, the errors first.
std::vector<std::string> Diagnostics(const krs::Result& r) {
  std::vector<std::string> all;
  for (const krs::Diagnostic& d : r.errors) all.push_back(krs::Format(r, d));
  for (const krs::Diagnostic& d : r.warnings) all.push_back(krs::Format(r, d));
  return all;
}

struct Mistake {
  const char* source;  // after the include on line 1
  const char* where;   // "line:column"
  const char* message; // a part of the message
  bool warning;
};

// Each mistake class the language turns into a message.
const Mistake kMistakes[] = {
    {"var a = 1\na = 2.5", "3:5", "'a' takes int, and '2.5' is float", false},
    {"var f = 1.5\nvar i = f + 1\ni += 1", "3:9", "'f + 1' mixes float and int", false},
    {"function f(a: int) -> int\n  return a\nend\nvar x = f(1, 2)\nx += 1", "5:9", "'f' takes 1 argument, 2 given", false},
    {"function f() -> int\n  return 1\nend\nvar a, b = f()\na = b", "5:12", "'f' gives 1 result, 2 wanted", false},
    {"function f() -> int, int\n  return 1\nend\nf()", "3:3", "'f' gives 2 results, and this return has 1", false},
    {"function f(n: int) -> int\n  if n == 0 then return 1 end\nend\nf(1)", "2:1", "can reach its end without returning", false},
    {"power(2, 3.0)", "2:7", "'base' of 'power' takes float, and '2' is int; write 2.0", false},
    {"start \"verylongname\"", "2:7", "is 12 bytes", false},
    {"stop \"abcdefgh\"", "2:6", "never matches", true},
    {"loop\n  wait\nend\nbreak", "5:1", "'break' outside a loop", false},
    {"if 1 then end", "2:4", "'1' is not a condition", false},
    {"var x = ", "2:9", "expected an expression, found the end of the file", false},
    {"var x = 1\nwhile x == 1 do\n  x = 1\nend", "3:1", "can go round without a 'wait'", true},
    {"var x = 1\nwhile x == 1 do\n  if x == 2 then continue end\n  wait\nend", "3:1", "can go round without a 'wait'", true},
    {"stop\nvar y = 2\ny += 1", "3:1", "unreachable code", true},
    {"var q = 3", "2:5", "'q' is never used", true},
    {"include \"nowhere.kxh\"", "2:9", "cannot find \"nowhere.kxh\"", false},
    {"x = 1", "2:1", "unknown variable 'x'", false},
    {"var x = 1\nvar x2 = x < 2", "3:10", "is a condition: use it in 'if' or 'while'", false},
    {"global g: int\n", "3:1", "expected 'at' and the global's byte offset", false},
    {"if 1 == 1 then\n  wait\n", "4:1", "expected 'end' to close the 'if' of line 2", false},
    {"var k = 1.5\nif k < 2 then wait end", "3:4", "compares float with int", false},
    {"function g() -> int\n  return 1\nend\ng()", "5:1", "the result of 'g' is dropped", true},
    {"start \"other.kx\"(1)", "2:7", "cannot be checked", true},
    {"const C = 1 / 0", "2:11", "division by zero", false},
    {"opcode bad 2 ()", "2:12", "other than 2, 77 and 80", false},
    {"var f = 1.5\nvar n = int(f) + float(2)\nn += 1", "3:9", "mixes int and float", false},
    // A test refused as the script's first command leaves no command to take as the test.
    {"if is_key_pressed() then wait end", "2:4", "'is_key_pressed' takes 1 argument, 0 given", false},
    {"function f(a: int)\nend\nf(1.5)", "4:3", "'a' of 'f' takes int, and '1.5' is float", false},
    {"var n = 0\nn += 1", "2:5", "'n' is never read", true},
};

TEST(KxcMistakes, EachIsReportedAtItsPlace) {
  for (const Mistake& m : kMistakes) {
    krs::Result r = CompileText(m.source);
    const std::vector<krs::Diagnostic>& list = m.warning ? r.warnings : r.errors;
    bool found = false;
    for (const krs::Diagnostic& d : list) {
      std::string where = std::to_string(d.at.line) + ":" + std::to_string(d.at.column);
      if (where == m.where && d.message.find(m.message) != std::string::npos) found = true;
    }
    std::string all;
    for (const krs::Diagnostic& d : r.errors) all += "\n  " + krs::Format(r, d);
    for (const krs::Diagnostic& d : r.warnings) all += "\n  " + krs::Format(r, d);
    EXPECT_TRUE(found) << m.source << "\nwanted " << m.where << ": " << m.message << "\ngot:" << all;
    // An error writes nothing; a warning alone still gives code.
    if (!m.warning) EXPECT_TRUE(!r.ok && r.code.empty()) << m.source;
  }
}

TEST(KxcMistakes, EveryErrorOfAFileIsReported) {
  krs::Result r = CompileText("a = 1\nvar b = 2.5 + 1\nbreak\nwait");
  ASSERT_EQ(r.errors.size(), 3u);
  EXPECT_EQ(r.errors[0].at.line, 2);
  EXPECT_EQ(r.errors[1].at.line, 3);
  EXPECT_EQ(r.errors[2].at.line, 4);
}

// Each mistake is told once, where it is, and nothing it leaves behind is told as
// another: a refused declaration does not hide the statements' errors, a variable
// whose value was refused is still declared, and a statement with an error does not
// make its variables look unused. Every diagnostic of the file, in order, each line
// starting with the text given.
struct Told {
  std::string source;  // the whole file
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> told;
};

TEST(KxcMistakes, OneMistakeIsToldOnce) {
  const std::string two = "include \"game.kxh\"\nfunction two(a: int, b: int) -> int\n  return a + b\nend\n";
  const Told cases[] = {
      {"include \"game.kxh\"\nconst Z = 1 / 0\nvar x = 1.0 + 1\nvar y = Z + 1\ny += x",
       {},
       {"t.krs:2:11: error: division by zero in '1 / 0'", "t.krs:3:9: error: '1.0 + 1' mixes float and int"}},
      {"include \"game.kxh\"\nparams a: int\nparams b: int\nvar x = 1.0 + 1\nx += a",
       {},
       {"t.krs:3:1: error: a script declares its parameters once", "t.krs:4:9: error: '1.0 + 1' mixes float and int"}},
      {"include \"game.kxh\"\ninclude \"more.kxh\"\nvar x = 1.0 + 1\nx += 1",
       {{"more.kxh", "var oops = 1\n"}},
       {"more.kxh:1:1: error: an included file holds declarations only",
        "t.krs:3:9: error: '1.0 + 1' mixes float and int"}},
      // The variable takes the function's declared result, int.
      {two + "var x = two(1)\nx = two(1, 2, 3)\nx = two(1.0, 2)\nx = 2.5",
       {},
       {"t.krs:5:9: error: 'two' takes 2 arguments, 1 given", "t.krs:6:5: error: 'two' takes 2 arguments, 3 given",
        "t.krs:7:9: error: 'a' of 'two' takes int, and '1.0' is float", "t.krs:8:5: error: 'x' takes int, and '2.5'"}},
      {"include \"game.kxh\"\nvar x: float = 1\nx = 2",
       {},
       {"t.krs:2:16: error: 'x' takes float, and '1' is int", "t.krs:3:5: error: 'x' takes float, and '2' is int"}},
      // A refused opcode is still known; its calls say nothing more, in a condition too.
      {"include \"game.kxh\"\nopcode bad 2 (a: int)\nopcode lst 30 (l: list, a: int) test\nbad(1)\n"
       "if lst(1, 2) then wait end\nbad(1.5, 2)",
       {},
       {"t.krs:2:12: error: a game opcode is a number from 0 to 1499", "t.krs:3:16: error: a list comes last"}},
      {"include \"game.kxh\"\nvar x = 1\nif x then wait end",
       {},
       {"t.krs:3:4: error: 'x' is not a condition"}},
      {"include \"game.kxh\"\nbreak\nvar y = 1\ncontinue\nreturn\ny += 1\nwait",
       {},
       {"t.krs:2:1: error: 'break' outside a loop", "t.krs:4:1: error: 'continue' outside a loop",
        "t.krs:5:1: error: 'return' outside a function", "t.krs:3:5: warning: 'y' is never read"}},
      {"include \"game.kxh\"\nstart \"mover.x\"(1.5)",
       {{"mover.x.krs", "params rounds: int\n"}},
       {"t.krs:2:17: error: 'rounds' of \"mover.x\" takes int, and '1.5' is float"}},
  };
  for (const Told& c : cases) {
    krs::Result r = CompileFiles(c.source, c.files);
    std::vector<std::string> got = Diagnostics(r);
    std::string all;
    for (const std::string& g : got) all += "\n  " + g;
    EXPECT_FALSE(r.ok) << c.source;
    EXPECT_TRUE(r.code.empty()) << c.source;
    bool same = got.size() == c.told.size();
    for (size_t i = 0; same && i < got.size(); ++i) same = got[i].compare(0, c.told[i].size(), c.told[i]) == 0;
    EXPECT_TRUE(same) << c.source << "\ngot:" << all;
  }
}

// Where no description is read, the first error that misses a role says where the
// game's opcodes come from; where an include is not found, that error alone is told.
TEST(KxcMistakes, AMissingDescriptionIsNamedOnce) {
  const char* body = "var x = 1\nx += 1\nwait\n";
  krs::Result none = CompileFiles(body, {});
  ASSERT_EQ(none.errors.size(), 3u) << Diagnostics(none)[0];
  size_t hints = 0;
  for (const krs::Diagnostic& d : none.errors) hints += d.message.find("include \"standin.kxh\"") != std::string::npos;
  EXPECT_EQ(hints, 1u);
  EXPECT_NE(none.errors[0].message.find("no game description is included"), std::string::npos)
      << none.errors[0].message;

  krs::Result missing = CompileFiles("include \"gmae.kxh\"\n" + std::string(body), {});
  ASSERT_EQ(missing.errors.size(), 1u) << Diagnostics(missing).back();
  EXPECT_NE(missing.errors[0].message.find("cannot find \"gmae.kxh\""), std::string::npos);

  // A description in the file itself is one: the role it lacks is all there is to say.
  krs::Result own = CompileFiles("opcode set 4 (value: any, var: out any) role assign\n" + std::string(body), {});
  ASSERT_EQ(own.errors.size(), 2u);
  for (const krs::Diagnostic& d : own.errors) EXPECT_EQ(d.message.find("standin.kxh"), std::string::npos) << d.message;
}

TEST(KxcMistakes, LocalsRunOutWithTheCount) {
  // With a function in the program the two extra slots are off limits: calls do not
  // save them. Sixteen locals fit, the seventeenth does not.
  std::string body = "function f()\nend\nf()\n";
  std::string sum = "var s = 0\n";
  for (int i = 0; i < 15; ++i) body += "var v" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  for (int i = 0; i < 15; ++i) sum += "s += v" + std::to_string(i) + "\n";
  krs::Result fits = CompileText(body + sum);
  EXPECT_TRUE(fits.ok) << (fits.errors.empty() ? "" : fits.errors[0].message);
  krs::Result over = CompileText(body + sum + "var w = s\nw += 1\n");
  ASSERT_FALSE(over.ok);
  EXPECT_NE(over.errors[0].message.find("no free local for 'w': all 16 are in use"), std::string::npos)
      << over.errors[0].message;
  // The variable is declared without a slot: its uses are not unknown names.
  EXPECT_EQ(over.errors.size(), 1u) << krs::Format(over, over.errors.back());
  // A temporary with no slot left names its expression.
  krs::Result temp = CompileText(body + sum + "s = (s + 1) * (s + 2)\n");
  EXPECT_FALSE(temp.ok);
}

// A game with separate opcodes for a literal and a variable source operand.
const char kFormsGame[] = R"(
opcode wait 1 () role wait
opcode set_lit 4 (value: any, var: out any) role assign literal
opcode set_var 5 (value: any, var: out any) role assign variable
opcode add_lit 8 (a: int, b: int, var: out int) role add int literal
opcode add_var 9 (a: int, b: int, var: out int) role add int variable
opcode sub_var 19 (a: int, b: int, var: out int) role sub int variable
opcode mul_lit 16 (a: int, b: int, var: out int) role mul int literal
opcode eq_lit 10 (a: int, b: int) test role eq int literal
opcode eq_var 11 (a: int, b: int) test role eq int variable
opcode lt 12 (a: int, b: int) test role lt int
)";

krs::Result CompileWithForms(const std::string& body) {
  krs::Options o;
  o.path = "t.krs";
  o.wantText = true;
  o.read = [](const std::string& path, std::string* text) {
    if (path != "forms.kxh") return false;
    *text = kFormsGame;
    return true;
  };
  return krs::Compile("include \"forms.kxh\"\n" + body, o);
}

// The game's opcodes of the compiled text, without their comments: "8 l:0 2 l:1",
// "not 10 l:0 1".
std::vector<std::string> GameCommands(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    std::string line = text.substr(pos, eol - pos);
    pos = eol == std::string::npos ? text.size() : eol + 1;
    line = line.substr(0, line.find("  ;"));
    size_t b = line.find_first_not_of(' ');
    if (b == std::string::npos) continue;
    size_t word = line.compare(b, 4, "not ") == 0 ? b + 4 : b;
    if (line[word] < '0' || line[word] > '9') continue;
    out.push_back(line.substr(b));
  }
  return out;
}

TEST(KxcRoles, EachSourceFormTakesTheOpcodeDeclaredForIt) {
  krs::Result r = CompileWithForms(
      "global g: int at 0\n"
      "var a = 5\n"       // a literal: set_lit
      "var b = a\n"       // a variable: set_var
      "b = a + 2\n"       // add_lit
      "b = a + b\n"       // add_var
      "b = a - 3\n"       // sub has the variable form only: 3 goes into a temporary
      "if a == 1 or a == b or b < 4 then g = b end\n");  // eq_lit, eq_var, lt (both forms)
  ASSERT_TRUE(r.ok) << (r.errors.empty() ? "" : krs::Format(r, r.errors[0]));
  EXPECT_EQ(GameCommands(r.kxasm),
            (std::vector<std::string>{"4 5 l:0", "5 l:0 l:1", "8 l:0 2 l:1", "9 l:0 l:1 l:1", "4 3 l:2",
                                      "19 l:0 l:2 l:1", "not 10 l:0 1", "not 11 l:0 l:1", "12 l:1 4",
                                      "5 l:1 g:0"}))
      << r.kxasm;

  // What no declared form can take is an error that names the missing form.
  const std::pair<const char*, const char*> missing[] = {
      {"var a = 2\nvar b = a * a\nb += 1", "'a * a' needs an opcode with 'role mul int variable'"},
      {"opcode w2 2 () role wait literal", "other than 2, 77 and 80"},
      {"opcode t 30 (a: int) role to_float literal", "role to_float has no literal or variable form"},
  };
  for (const auto& [body, message] : missing) {
    krs::Result bad = CompileWithForms(body);
    ASSERT_FALSE(bad.ok) << body;
    std::string all;
    for (const krs::Diagnostic& d : bad.errors) all += d.message + "\n";
    EXPECT_NE(all.find(message), std::string::npos) << body << "\n" << all;
  }
}

// The stand-in's description as the build wrote it, against the stand-in's table read
// through the engine's own layout parser: every row is one opcode of that number,
// with its parameters in layout order, a layout word's int or float kept, a variable
// an out parameter, a name field text, and 'test' and the role as the row has them.
TEST(KxcDescription, StandinKxhHoldsTheTable) {
  std::ifstream in(KRIX_STANDIN_KXH, std::ios::binary);
  ASSERT_TRUE(in) << KRIX_STANDIN_KXH;
  std::ostringstream text;
  text << in.rdbuf();
  const std::string kxh = text.str();
  krs::Options o;
  o.path = "t.krs";
  o.read = [&](const std::string& path, std::string* t) {
    if (path != "standin.kxh") return false;
    *t = kxh;
    return true;
  };
  krs::Result r = krs::Compile("include \"standin.kxh\"\n", o);
  ASSERT_TRUE(r.errors.empty()) << krs::Format(r, r.errors[0]);
  size_t opcodes = 0;
  for (const krs::Symbol& s : r.symbols) opcodes += s.kind == krs::Symbol::kOpcode;
  EXPECT_EQ(opcodes, std::size(host::kHostOpcodes));
  for (const host::HostOpcode& row : host::kHostOpcodes) {
    SCOPED_TRACE(row.name);
    const krs::Symbol* sym = nullptr;
    for (const krs::Symbol& s : r.symbols)
      if (s.kind == krs::Symbol::kOpcode && s.name == row.name) sym = &s;
    ASSERT_NE(sym, nullptr);
    // "opcode 20 (base: float, exponent: float, var: out float)"
    const std::string head = "opcode " + std::to_string(row.opcode) + " (";
    ASSERT_EQ(sym->detail.compare(0, head.size(), head), 0) << sym->detail;
    std::vector<std::string> params;
    std::string list = sym->detail.substr(head.size(), sym->detail.size() - head.size() - 1);
    for (size_t pos = 0; !list.empty() && pos <= list.size();) {
      size_t comma = list.find(", ", pos);
      params.push_back(list.substr(pos, comma - pos));
      pos = comma == std::string::npos ? list.size() + 1 : comma + 2;
    }
    const krix::OperandLayout layout = krix::ParseLayout(row.layout).layout;
    ASSERT_EQ(params.size(), static_cast<size_t>(layout.count)) << sym->detail;
    for (int i = 0; i < layout.count; ++i) {
      const krix::LayoutItem& item = layout.items[i];
      const std::string& p = params[static_cast<size_t>(i)];
      const std::string name(krix::LayoutWordName(row.layout, i));
      ASSERT_EQ(p.compare(0, name.size() + 2, name + ": "), 0) << p;
      std::string type = p.substr(name.size() + 2);
      const bool out = type.compare(0, 4, "out ") == 0;
      EXPECT_EQ(out, item.word == krix::OperandWord::kVariable) << p;
      if (out) type = type.substr(4);
      if (item.word == krix::OperandWord::kName) EXPECT_EQ(type, "text") << p;
      else if (item.kind == krix::NumberKind::kInteger) EXPECT_EQ(type, "int") << p;
      else if (item.kind == krix::NumberKind::kFloat) EXPECT_EQ(type, "float") << p;
      else if (*row.role == '\0') EXPECT_EQ(type, "any") << p;  // nothing says a type
    }
    // The opcode's line carries 'test' and the role exactly as the row does.
    size_t at = kxh.find("opcode " + std::string(row.name) + " " + std::to_string(row.opcode) + " (");
    ASSERT_NE(at, std::string::npos);
    std::string line = kxh.substr(at, kxh.find('\n', at) - at);
    std::string tail = line.substr(line.rfind(')') + 1);
    std::string want = std::string(row.test() ? " test" : "") + (*row.role ? " role " + std::string(row.role) : "");
    EXPECT_EQ(tail, want) << line;
  }
}

// Random token streams and every prefix of a real program: an error or a script,
// never a crash or a hang.
TEST(KxcRobustness, RandomTokensAndTruncatedFiles) {
  static const char* kWords[] = {"var", "x", "y", "=", "+=", "1", "2.5", "(", ")", ",", "if", "then", "else", "elseif",
                                 "end", "while", "do", "loop", "break", "continue", "wait", "not", "and", "or", "==",
                                 "<", ">=", "-", "*", "/", "%", "function", "f", "->", "int", "float", ":", "return",
                                 "start", "\"a.kx\"", "stop", "params", "global", "at", "const", "native", "cdecl",
                                 "opcode", "role", "test", "0x10", "//c\n", "\n", "@", "\"open", "f(", "is_key_pressed"};
  std::mt19937 rng(1234);
  auto started = std::chrono::steady_clock::now();
  int compiled = 0;
  for (int n = 0; n < 3000; ++n) {
    std::string src;
    int len = 1 + static_cast<int>(rng() % 40);
    for (int i = 0; i < len; ++i) {
      src += kWords[rng() % (sizeof kWords / sizeof kWords[0])];
      src += ' ';
    }
    krs::Result r = CompileText(src);
    EXPECT_TRUE(r.ok || !r.errors.empty()) << src;
    compiled += r.ok;
  }
  const std::string program =
      "global g: int at 0\nfunction sq(a: int) -> int\n  return a * a\nend\nvar i = 0\n"
      "while i < 3 and not (i == 7) do\n  g += sq(i)\n  i += 1\n  wait\nend\nvar f = float(i) + 0.5\n";
  for (size_t cut = 0; cut <= program.size(); ++cut) {
    krs::Result r = CompileText(program.substr(0, cut));
    EXPECT_TRUE(r.ok || !r.errors.empty()) << cut;
  }
  // Lines that parse, refused declarations among them, in random order: the
  // statements are checked beside what was refused.
  static const char* kLines[] = {"const Z = 1 / 0", "const K = Z + 1", "global g: int at 70000", "global h: float at K",
                                 "opcode bad 2 (a: int)", "opcode lst 30 (l: list, a: int) test",
                                 "native m() at 0x10 thiscall", "native n(a: int) -> float at g", "params p: int",
                                 "var x = two(1)", "var a, b = two(1, 2)", "var y: float = x", "x = Z", "x += g",
                                 "h = n(x)", "if lst(1) then", "if x then", "if bad(x) then", "else", "end",
                                 "while x < K do", "loop", "break", "continue", "wait", "bad(1)", "m()", "return a",
                                 "function two(a: int, b: int) -> int", "return a + b", "start \"s\"(Z)", "stop"};
  for (int n = 0; n < 2000; ++n) {
    std::string src;
    int len = 1 + static_cast<int>(rng() % 16);
    for (int i = 0; i < len; ++i) src += std::string(kLines[rng() % (sizeof kLines / sizeof kLines[0])]) + "\n";
    krs::Result r = CompileText(src);
    EXPECT_EQ(r.ok, r.errors.empty()) << src;
    EXPECT_EQ(r.ok, !r.code.empty()) << src;
  }
  krs::Result whole = CompileText(program);
  EXPECT_TRUE(whole.ok) << (whole.errors.empty() ? "" : krs::Format(whole, whole.errors[0]));
  // Deep nesting is refused, not recursed into without end.
  EXPECT_FALSE(CompileText("var x = " + std::string(100000, '(') + "1").ok);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_LT(seconds, 60.0);
  (void)compiled;
}

}  // namespace
