// The kxasm text form: command names, operand encodings, labels, and the errors it
// reports for bad input, with their line and column.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "command_info.h"
#include "kx_builder.h"
#include "kxasm.h"
#include "kxasm_corpus.h"
#include "library_rows.h"
#include "text_pieces.h"

#ifdef KRIX_EXAMPLES_SOURCE_DIR
#include "demo_scripts.h"
#include "krs.h"
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// Assembles source that is meant to be good and returns its bytes. The check is an EXPECT because
// gtest's ASSERT macros only work in functions that return void. A failed source therefore still
// returns its code, which is empty, and the caller's own comparison fails after the diagnostics
// have been printed.
Bytes Code(const std::string& source) {
  kxasm::Result r = kxasm::Assemble(source);
  std::string errors;
  for (const kxasm::Diagnostic& d : r.errors) errors += kxasm::FormatDiagnostic("src", d) + "\n";
  EXPECT_TRUE(r.ok) << source << "\n" << errors;
  return r.code;
}

// The opcode word as it stands in the code, low byte first: 1503 is 0x05DF and gives DF 05.
Bytes Op(uint16_t word) { return {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)}; }

// First two bytes of the code: the opcode word of the first command.
uint16_t FirstWord(const Bytes& code) { return code.size() < 2 ? 0xFFFF : static_cast<uint16_t>(code[0] | code[1] << 8); }

// One source and the diagnostic expected for it. Lines and columns count from 1, and the column is
// that of the offending word: in "  end_this_script x" the x is at 19, after two spaces, fifteen
// letters and one more space.
struct ErrorCase {
  const char* source;
  int line;
  int column;
  const char* words;  // part of the message
};

// The source gives exactly one error, at the case's place, saying the case's words.
void ExpectOneError(const ErrorCase& c) {
  kxasm::Result r = kxasm::Assemble(c.source);
  // Guards the errors[0] reads below. A failed ASSERT leaves only this helper, so a caller's loop
  // still goes on to its remaining cases.
  ASSERT_EQ(r.errors.size(), 1u) << c.source;
  EXPECT_EQ(r.errors[0].line, c.line) << c.source;
  EXPECT_EQ(r.errors[0].column, c.column) << c.source << " -> " << r.errors[0].message;
  EXPECT_NE(r.errors[0].message.find(c.words), std::string::npos) << c.source << " -> " << r.errors[0].message;
}

TEST(KxasmCommands, EveryRegisteredCommandNameAssemblesToItsOpcodeWithItsRowsLayout) {
  for (const library_rows::Row& e : library_rows::kRows) {
    EXPECT_EQ(kxasm::OpcodeForName(e.name), e.opcode) << e.name;
    ASSERT_NE(kxasm::LayoutTextOf(e.opcode), nullptr) << e.name << " has no operand layout";
    EXPECT_STREQ(kxasm::LayoutTextOf(e.opcode), e.layout) << e.name;
    std::string line = std::string(e.name) + kxasm_corpus::SampleOperands(e.layout);
    EXPECT_EQ(FirstWord(Code(line)), e.opcode) << line;
    // A missing last operand is caught by the layout, for every command that has one.
    if (*e.layout) {
      std::string cut = line.substr(0, line.rfind(' '));
      EXPECT_FALSE(kxasm::Assemble(cut).ok) << cut;
    }
  }
}

// Negation is bit 15 of the opcode word, which is why plain opcodes stop at 32767. With "not 0x4D"
// the word is 0x8000 | 77, or 0x804D. The same bit is set whether the command is given by name or
// by number, and with either "not" or "!".
TEST(KxasmCommands, ControlFlowNamesNumbersAndNegationGiveTheirOpcodeWord) {
  struct Case {
    const char* source;
    uint16_t word;
  } cases[] = {
      {"jump 7", 2},
      {"jump_if_false 7", 77},
      {"gosub 7", 80},
      {"1500", 1500},
      {"0x5DC", 1500},
      {"0", 0},
      {"32767", 0x7FFF},
      {"not is_key_pressed 1", 0x8000 | 1518},
      {"!is_key_pressed 1", 0x8000 | 1518},
      {"!2", 0x8002},
      {"not 0x4D", 0x8000 | 77},
  };
  // Only the first word is compared, so the operands in these sources are there just to satisfy
  // the layouts of the named commands.
  for (const Case& c : cases) EXPECT_EQ(FirstWord(Code(c.source)), c.word) << c.source;
  EXPECT_EQ(kxasm::OpcodeForName("END_THIS_SCRIPT"), -1) << "command names are case-sensitive";
  EXPECT_EQ(kxasm::OpcodeForName("end"), -1);
}

TEST(KxasmCommands, OpcodeDirectiveNamesAGameOpcodeForTheRestOfTheFile) {
  EXPECT_EQ(Code(".opcode wait 1\nwait 0\n!wait\n"), (Bytes{1, 0, 1, 0, 0, 0, 0, 1, 0x80}));
  kxasm::Result before = kxasm::Assemble("wait\n.opcode wait 1 -\n");
  ASSERT_EQ(before.errors.size(), 1u);
  EXPECT_EQ(before.errors[0].line, 1);
}

TEST(KxasmCommands, AnOpcodeDeclaredWithoutOperandsRefusesOneAndABareOpcodeLineIsWarned) {
  EXPECT_EQ(Code(".opcode wait 1 -\nwait\n!wait ; c\n"), (Bytes{1, 0, 1, 0x80}));
  const ErrorCase refused[] = {
      {".opcode wait 1 -\nwait 0", 2, 6, "wait: too many operands"},
      {".opcode wait 1 -\nnot wait l:0", 2, 10, "too many operands"},
      {".opcode wait 1 - a:i", 1, 18, "'-' declares that the opcode has no operands"},
      {".opcode wait 1 a:i -", 1, 16, "bad operand layout"},
  };
  for (const ErrorCase& c : refused) ExpectOneError(c);

  kxasm::Result none = kxasm::Assemble(".opcode wait 1 -\nwait\n");
  ASSERT_EQ(none.opcodes.size(), 1u);
  EXPECT_TRUE(none.opcodes[0].hasLayout);
  EXPECT_EQ(none.opcodes[0].layout, "");
  EXPECT_TRUE(none.warnings.empty());

  // A bare line still names the opcode, and its uses are taken as written.
  kxasm::Result bare = kxasm::Assemble("0\n  .opcode wait 1 ; old form\nwait 0\n");
  ASSERT_TRUE(bare.ok);
  ASSERT_EQ(bare.warnings.size(), 1u);
  EXPECT_EQ(kxasm::FormatDiagnostic("s", bare.warnings[0]),
            "s:2:3: warning: 'wait' has no operand layout, so its operands go unchecked: list them, or write "
            "'.opcode wait 1 -' when it has none");
  EXPECT_FALSE(bare.opcodes[0].hasLayout);

  EXPECT_EQ(kxasm::OpcodeLineText("wait", 1, "", true), ".opcode wait 1 -");
  EXPECT_EQ(kxasm::OpcodeLineText("wait", 1, "", false), ".opcode wait 1");
  EXPECT_EQ(kxasm::OpcodeLineText("add", 8, "a b:V", true), ".opcode add 8 a b:V");
}

// An operand is a type byte followed by its value, low byte first: 1 for 32-bit integers, 2 for
// g:, 3 for l:, 4 for u8:, 5 for u16: and 6 for floats. A quoted name has no type byte; it is
// eight raw bytes padded with zeros, and a name of eight characters leaves no room for a zero.
// Integers may be written signed or unsigned, so 4294967295 and i32:-1 give the same bytes.
TEST(KxasmOperands, EachOperandFormHasItsEncoding) {
  struct Case {
    const char* operand;
    Bytes bytes;
  } cases[] = {
      {"123", {1, 0x7B, 0, 0, 0}},
      {"-2", {1, 0xFE, 0xFF, 0xFF, 0xFF}},
      {"+7", {1, 7, 0, 0, 0}},
      {"0x1F", {1, 0x1F, 0, 0, 0}},
      {"0xFFFFFFFF", {1, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"4294967295", {1, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"-2147483648", {1, 0, 0, 0, 0x80}},
      {"-0x10", {1, 0xF0, 0xFF, 0xFF, 0xFF}},
      {"i32:-1", {1, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"1.5", {6, 0, 0, 0xC0, 0x3F}},
      {"1.5f", {6, 0, 0, 0xC0, 0x3F}},
      {"-0.0", {6, 0, 0, 0, 0x80}},
      {"2f", {6, 0, 0, 0, 0x40}},
      {".5", {6, 0, 0, 0, 0x3F}},
      {"1e3", {6, 0, 0, 0x7A, 0x44}},
      {"0.1", {6, 0xCD, 0xCC, 0xCC, 0x3D}},  // rounded once, to nearest
      {"f32:3", {6, 0, 0, 0x40, 0x40}},
      {"g:16", {2, 0x10, 0}},
      {"g:0xFFFF", {2, 0xFF, 0xFF}},
      {"l:0", {3, 0, 0}},
      {"l:17", {3, 17, 0}},
      {"u8:255", {4, 0xFF}},
      {"u8:0x80", {4, 0x80}},
      {"u16:65535", {5, 0xFF, 0xFF}},
      {"\"test.kx\"", {'t', 'e', 's', 't', '.', 'k', 'x', 0}},
      {"\"abcdefgh\"", {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}},
      {"\"a b\"", {'a', ' ', 'b', 0, 0, 0, 0, 0}},
      {"\"\"", {0, 0, 0, 0, 0, 0, 0, 0}},
      {"end", {0}},
  };
  for (const Case& c : cases) {
    // Each expected value is the opcode word followed by the operand's bytes alone, so a stray
    // byte before or after the operand fails the comparison too.
    Bytes expected = Op(1503);
    expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(Code(std::string("1503 ") + c.operand), expected) << c.operand;  // by number: no layout check
  }
  // The values of .byte go out as they are, with neither an opcode word nor type bytes.
  EXPECT_EQ(Code(".byte 1 0x02 255"), (Bytes{1, 2, 255}));
}

// Writes one script twice, through the builder and as text, and compares the bytes. Both have a
// backward target (loop) and forward ones (go, fn), so the two ways of resolving labels are
// checked against each other. Change both halves together.
TEST(KxasmOperands, TextAndBuilderEmitTheSameScript) {
  kx::Script s;
  s.op(0)
      .label("loop")
      .op(1518, true).i32(0x20)
      .op(77).target("go")
      .op(2).target("loop")
      .label("go")
      .op(1502).name("test.kx").i32(5).f32(1.5f).gvar(16).lvar(3).i8(9).i16(300).end()
      .op(1525).target("fn").i32(0).lvar(0).end()
      .op(1500)
      .label("fn")
      .op(1526).i32(1).i32(42);
  // The builder reports its problems through ok() and error(), so this has to pass before its
  // bytes can serve as the expected value.
  ASSERT_TRUE(s.ok()) << s.error();
  const char* text =
      "        0                       ; a command first: byte 0 cannot be a target\n"
      "loop:   not is_key_pressed 0x20\n"
      "        jump_if_false @go\n"
      "        jump @loop\n"
      "go:     start_addon_script \"test.kx\", 5, 1.5, g:16, l:3, u8:9, u16:300, end\n"
      "        call_script_function @fn 0 l:0 end  // result into l:0\n"
      "        end_this_script\n"
      "fn:\n"
      "        return_from_script_function 1 42\n";
  EXPECT_EQ(Code(text), s.bytes());
}

TEST(KxasmLabels, TargetsAreNegativeOffsetsFromTheFirstByte) {
  // 0: nop | 2: loop: nop | 4: jump -2 | 11: jump -18 | 18: fwd: nop
  Bytes code = Code("0\nloop: 0\n jump @loop\n jump @fwd\nfwd: 0\n");
  // A jump takes 7 bytes: two for the opcode, one for the type and four for the offset. The target
  // at byte 2 is stored as -2 (FE FF FF FF) and the one at byte 18 as -18 (EE FF FF FF). A target
  // at byte 0 would be stored as 0, which is not negative, so these sources begin with a plain 0
  // command.
  Bytes expected = {0, 0, 0, 0, 2, 0, 1, 0xFE, 0xFF, 0xFF, 0xFF, 2, 0, 1, 0xEE, 0xFF, 0xFF, 0xFF, 0, 0};
  EXPECT_EQ(code, expected);
}

// A label names the next byte written, however many blank lines or other labels come between. Here
// a, b and c all stand at byte 2, so the three jumps must have identical operands. The CRLF line
// ends and the tab must not change that.
TEST(KxasmLabels, SeveralLabelsMayNameOnePlaceAndStandAlone) {
  Bytes code = Code("0\r\na: b:\r\n\r\n\tc: 0\r\njump @a\njump @b\njump @c\n");
  Bytes target2 = {1, 0xFE, 0xFF, 0xFF, 0xFF};
  Bytes expected = Op(0);
  Bytes nop = Op(0);
  expected.insert(expected.end(), nop.begin(), nop.end());
  for (int i = 0; i < 3; ++i) {
    Bytes j = Op(2);
    expected.insert(expected.end(), j.begin(), j.end());
    expected.insert(expected.end(), target2.begin(), target2.end());
  }
  EXPECT_EQ(code, expected);
}

TEST(KxasmLabels, CommentsBlankLinesAndSeparatorsAddNothing) {
  EXPECT_EQ(Code("; only a comment\n\n   \t\n// another\n"), Bytes{});
  // Commas and runs of spaces separate operands equally well, so both spellings must give the same
  // bytes.
  EXPECT_EQ(Code("power 2.0,10.0,l:0 ; c\n"), Code("power   2.0 10.0   l:0"));
  // Inside quotes, ';' and '//' are part of the name and start no comment. The six characters are
  // padded with two zeros to fill the field, and the third zero is the end of the list.
  EXPECT_EQ(Code("start_addon_script \"a;b//c\" end"),
            (Bytes{0xDE, 0x05, 'a', ';', 'b', '/', '/', 'c', 0, 0, 0}));
}

// The range cases sit just outside their limits, such as 256 for u8:, 18 for l: and 4294967296 for
// 32 bits, so a limit that is off by one shows up. The 23-digit number exceeds 64 bits as well and
// must be reported, not wrapped into range.
TEST(KxasmErrors, BadInputIsReportedAtItsLineAndColumn) {
  const ErrorCase cases[] = {
      {"foo", 1, 1, "unknown command 'foo'"},
      {"0\n  end_this_script x", 2, 19, "unexpected 'x'"},
      {"0 12abc", 1, 3, "bad number"},
      {"0 0x", 1, 3, "bad number"},
      {"0 1.5.5", 1, 3, "bad number"},
      {"0 u8:256", 1, 3, "out of range 0-255"},
      {"0 u8:-1", 1, 3, "out of range 0-255"},
      {"0 u16:65536", 1, 3, "out of range 0-65535"},
      {"0 l:18", 1, 3, "local index 18 is out of range 0-17"},
      {"0 g:65536", 1, 3, "global offset"},
      {"0 4294967296", 1, 3, "does not fit 32 bits"},
      {"0 -2147483649", 1, 3, "does not fit 32 bits"},
      {"0 99999999999999999999999", 1, 3, "does not fit 32 bits"},
      {"0 1e39", 1, 3, "float 1e39 is out of range"},
      {"0 f32:x", 1, 3, "bad float"},
      {"32768", 1, 1, "opcode 32768 is out of range 0-32767"},
      {"0x12x", 1, 1, "bad opcode number"},
      {"0\n\njump @nowhere", 3, 6, "unknown label 'nowhere'"},
      {"a: 0\nb: 0\n  a: 0", 3, 3, "label 'a' is already defined at line 1"},
      {"top: 0\njump @top", 2, 6, "label 'top' is at byte 0"},
      {"0 \"abcdefghi\"", 1, 3, "9 bytes long; a name field holds at most 8"},
      {"0 \"abc", 1, 3, "no closing '\"'"},
      {"0 \"abc\"x", 1, 8, "after the closing"},
      {".opcode jump 5", 1, 9, "'jump' is already taken"},
      {".opcode w 1\n.opcode w 2", 2, 9, "'w' is already taken"},
      {".opcode w 40000", 1, 11, "opcode 40000 is out of range 0-32767"},
      {".opcode w", 1, 1, "takes a name and an opcode number"},
      {".opcode 5 5", 1, 9, "bad command name '5'"},
      {"0 done:", 1, 3, "label 'done' must stand at the start of its line"},
      {"not", 1, 1, "'not' needs a command"},
      {"!", 1, 1, "'!' must stand directly before a command"},
      {"not !0", 1, 5, "negated twice"},
      {"0 @1x", 1, 3, "bad label name '1x'"},
      {"0 @", 1, 3, "bad label name"},
      {"0 q:5", 1, 3, "unknown operand prefix 'q:'"},
      {"0 u8:", 1, 3, "missing value"},
      {"1x: 0", 1, 1, "bad label name '1x'"},
      {"not .byte 1", 1, 5, "cannot be negated"},
      {".byte 256", 1, 7, "out of range 0-255"},
      {"0 \x01", 1, 3, "'\\x01'"},
  };
  for (const ErrorCase& c : cases) {
    kxasm::Result r = kxasm::Assemble(c.source);
    EXPECT_FALSE(r.ok) << c.source;
    // A source with any error gives no code at all, not even the bytes of its good lines.
    EXPECT_TRUE(r.code.empty()) << c.source;
    // Unlike the one in ExpectOneError, this ASSERT stands in the test body, so a wrong number of
    // errors ends the whole test and the later cases do not run.
    ASSERT_EQ(r.errors.size(), 1u) << c.source;
    EXPECT_EQ(r.errors[0].line, c.line) << c.source;
    EXPECT_EQ(r.errors[0].column, c.column) << c.source;
    EXPECT_NE(r.errors[0].message.find(c.words), std::string::npos) << c.source << " -> " << r.errors[0].message;
  }
}

TEST(KxasmLayouts, NamedCommandsAreHeldToTheirOperands) {
  const ErrorCase cases[] = {
      {"is_key_pressed", 1, 1, "is_key_pressed: missing 'key' (is_key_pressed key)"},
      {"  write_memory 1 2 3", 1, 3, "missing 'protect'"},
      {"end_this_script 1", 1, 17, "too many operands"},
      {"read_memory 1 4 0 5", 1, 19, "'result' must be a variable (g:N or l:N)"},
      {"end_script_named test.kx", 1, 18, "unexpected 'test.kx'"},
      {"end_script_named 5", 1, 18, "'name' must be a name in quotes"},
      {"get_host_build \"x\"", 1, 16, "'build' must be a variable"},
      {"start_addon_script \"a.kx\" 1 2", 1, 1, "missing the end that closes the list"},
      {"start_addon_script \"a.kx\" \"b\" end", 1, 27, "a list item must be a value"},
      {"start_addon_script \"a.kx\" end 5", 1, 31, "too many operands"},
      {"call_function 0x1000 2 2 5 end", 1, 28, "argument 2 must be a value"},
      {"call_function 0x1000 2 2 5", 1, 1, "missing argument 2 of 2"},
      {"call_function_with_result 0x1000 1 1 5 end", 1, 40, "'result' must be a variable"},
      {"call_method_with_result 1 2 0 0 end", 1, 33, "'result' must be a variable"},
      {"call_script_function @f 1 5 7 end\nf: 0", 1, 29, "a result must be a variable"},
      {"call_script_function @f 0 l:0", 1, 1, "missing the end"},
      // The count against the arguments written, at the call.
      {"call_script_function @f 2 l:0\nf: 0", 1, 1, "missing argument 2 of 2: 'n' is 2, but 1 is written"},
      {"call_script_function @f 2 l:0 end\nf: 0", 1, 31, "argument 2 must be a value: 'n' is 2, but 1 is written"},
      {"call_function 0 3 0 end", 1, 21, "'n' is 3, but 0 are written"},
      {"return_from_script_function 2 l:0", 1, 1, "missing value 2 of 2"},
      {"return_from_script_function 0 l:0", 1, 31, "too many operands"},
      {"find_in_pool3_near_point 1.0 2.0 3.0 5 0 l:0", 1, 38, "'radius' must be a float: write 5.0 (or i32:5"},
      {"power u8:2 2.0 l:0", 1, 7, "'base' must be a float"},
      {"is_key_pressed 1.5", 1, 16, "'key' must be an integer (or f32:1.5 for the float's bits)"},
      {"is_key_pressed 75.0", 1, 16, "'key' must be an integer"},
      {"read_memory 0x1000 4.0 0 l:0", 1, 20, "'size' must be an integer"},
      {"call_function 1 2.0 0 end", 1, 17, "'n' must be an integer"},
      // A count of float bits is the count the library reads: 2.8e-45 is bits 2.
      {"return_from_script_function f32:2.8e-45 5", 1, 1, "missing value 2 of 2"},
      {"jump", 1, 1, "missing 'target'"},
      {"jump @a @b\na: 0\nb: 0", 1, 9, "too many operands"},
  };
  for (const ErrorCase& c : cases) ExpectOneError(c);
}

TEST(KxasmLayouts, CountsInVariablesTypedBitsAndNumberedOpcodesAreTakenAsWritten) {
  const char* accepted[] = {
      "call_function 0x1000 l:0 0 1 2 3 end",          // n in a variable: only the end is checked
      "call_function 0x1000 1 1 5 6 7 end",            // extra values before end are read and dropped
      "call_function 0x1000 -1 0 end",                 // a negative count passes nothing
      "call_script_function 5 g:0 1 2 3 end",          // count unknown
      "find_in_pool3_near_point i32:0x7FC00000 f32:2 3.0 4.0 0 l:0",
      "1503 1 2",                                      // by number: bytes as written
      "return_from_script_function l:2",               // count unknown: nothing more to check
      "is_key_pressed f32:1.5",                        // a float's bits where an integer is read
      "return_from_script_function f32:1.4e-45 5",     // bits 1: one value
  };
  for (const char* source : accepted) {
    kxasm::Result r = kxasm::Assemble(source);
    EXPECT_TRUE(r.ok) << source << " -> " << (r.errors.empty() ? "" : r.errors[0].message);
  }
}

TEST(KxasmErrors, AllBadLinesAreReportedInOrderAndFormattedAsFileLineColumn) {
  kxasm::Result r = kxasm::Assemble("0\njump @later\nbogus 1\nok: 0\n0 u8:300\n");
  ASSERT_EQ(r.errors.size(), 3u);
  EXPECT_EQ(kxasm::FormatDiagnostic("s.kxs", r.errors[0]), "s.kxs:2:6: error: unknown label 'later'");
  EXPECT_EQ(kxasm::FormatDiagnostic("s.kxs", r.errors[1]), "s.kxs:3:1: error: unknown command 'bogus'");
  EXPECT_EQ(r.errors[2].line, 5);
}

TEST(KxasmErrors, ErrorsStopAtTheLimit) {
  std::string source;
  for (int i = 0; i < 1000; ++i) source += "nonsense\n";
  kxasm::Result r = kxasm::Assemble(source);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.errors.size(), kxasm::kMaxErrors);

  // The lines past the limit are not read, so the end of the script is not known.
  std::string cut = "0\n";
  for (size_t i = 0; i < kxasm::kMaxErrors; ++i) cut += "is_key_pressed 1.5\n";
  kxasm::Result capped = kxasm::Assemble(cut + "end_this_script\n");
  EXPECT_EQ(capped.errors.size(), kxasm::kMaxErrors);
  EXPECT_TRUE(capped.warnings.empty()) << capped.warnings[0].message;
}

// The checks over the whole script run beside the errors of single lines, and a line
// that gave an error stands in the flow where it was written.
TEST(KxasmErrors, TheWholeScriptsChecksRunOnAFileWithOtherErrors) {
  struct Case {
    const char* source;
    std::vector<std::pair<int, bool>> diagnostics;  // line, and whether it is an error
  } cases[] = {
      {"0\nis_key_pressed 1.5\ncall_script_function @f 0 l:0 end\nend_this_script\n"
       "f: return_from_script_function 2 1 2",
       {{2, true}, {3, true}}},
      {"0\nbogus 1\nis_key_pressed 1", {{2, true}, {3, false}}},
      // A failed return counts as one whose count is not known: nothing to compare.
      {"0\ncall_script_function @f 0 l:0 end\nend_this_script\nf: return_from_script_function 2 1", {{4, true}}},
      // A failed jump after a jump is not reached: 'b' names the line after it.
      {"0\njump @b\njump @e 5\nb: end_this_script\ne:", {{3, true}}},
      {"0\n!\nend_this_script", {{2, true}}},
  };
  for (const Case& c : cases) {
    kxasm::Result r = kxasm::Assemble(c.source);
    std::vector<kxasm::Diagnostic> all = r.errors;
    all.insert(all.end(), r.warnings.begin(), r.warnings.end());
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.line < b.line; });
    std::vector<std::pair<int, bool>> got;
    std::string text;
    for (const kxasm::Diagnostic& d : all) {
      got.emplace_back(d.line, !d.warning);
      text += kxasm::FormatDiagnostic("s", d) + "\n";
    }
    EXPECT_EQ(got, c.diagnostics) << c.source << "\n" << text;
  }
}

// Whatever the input, the assembler answers: either code, or errors that point into
// the input.
void ExpectSaneAnswer(const std::string& source) {
  kxasm::Result r = kxasm::Assemble(source);
  int lines = 1;
  // Only '\n' starts a new line; a lone '\r' does not. The count begins at 1, so an error on the
  // empty line after a final newline is still in range.
  for (char c : source) lines += c == '\n';
  // Success does not imply code: a source of blank lines assembles to nothing, so emptiness is not
  // checked here.
  if (r.ok) {
    EXPECT_TRUE(r.errors.empty());
    return;
  }
  ASSERT_FALSE(r.errors.empty());
  EXPECT_TRUE(r.code.empty());
  for (const kxasm::Diagnostic& d : r.errors) {
    EXPECT_GE(d.line, 1);
    EXPECT_LE(d.line, lines);
    EXPECT_GE(d.column, 1);
    EXPECT_FALSE(d.message.empty());
  }
}

TEST(KxasmErrors, ArbitraryInputNeverBreaksTheAssembler) {
  // The fixed seed makes each run feed the same sources, so a failure can be repeated.
  std::mt19937 rng(12345);
  for (int iter = 0; iter < 3000; ++iter) {
    std::string source = kxasm_corpus::FuzzSource(rng);
    ExpectSaneAnswer(source);
    // An ASSERT that fails inside ExpectSaneAnswer returns only from that helper. This check stops
    // the loop at the first such source.
    if (HasFatalFailure()) return;
  }
  ExpectSaneAnswer(std::string(100000, 'x'));
  ExpectSaneAnswer(std::string(50000, '\n'));
  ExpectSaneAnswer("0 0x" + std::string(200, 'F'));
  // The length is passed because the source contains zero bytes. Without it the string would end
  // at the first of them and become just an unclosed name.
  ExpectSaneAnswer(std::string("0 \"\0\0\"", 6));
  // Together with the run of F digits above, this tries numbers far longer than any integer type
  // can hold, one in hex and one as a float.
  ExpectSaneAnswer("0 " + std::string(5000, '9') + ".5");
}

#ifdef KRIX_EXAMPLES_SOURCE_DIR
// Appends to out, so callers pass an empty string. Binary mode matters because the .kx files are
// compared byte for byte, and text mode would translate line ends on some platforms.
bool ReadAll(const std::string& path, std::string* out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out->append(chunk, n);
  std::fclose(f);
  return true;
}

// examples/<file>.kxs or .krs is the source of the demo script <file>; "counter.kx"
// comes from counter.krs, "helper.x" from helper.x.krs, "keys.kx" from keys.kxs.
std::string BaseOf(const std::string& file) {
  std::string base = file.size() > 3 && file.compare(file.size() - 3, 3, ".kx") == 0 ? file.substr(0, file.size() - 3) : file;
  return std::string(KRIX_EXAMPLES_SOURCE_DIR) + "/" + base;
}

TEST(KxasmExamples, EachExampleSourceGivesTheDemoScriptByteForByte) {
  std::vector<examples::DemoScript> scripts = examples::DemoScripts();
  ASSERT_FALSE(scripts.empty());
  int compiled = 0, assembled = 0;
  for (const examples::DemoScript& demo : scripts) {
    ASSERT_TRUE(demo.error.empty()) << demo.file << ": " << demo.error;
    std::string source;
    if (ReadAll(BaseOf(demo.file) + ".kxs", &source)) {
      ++assembled;
      EXPECT_EQ(Code(source), demo.code) << demo.file;
      EXPECT_TRUE(kxasm::Assemble(source).warnings.empty()) << demo.file << " has a warning";
    } else {
      ASSERT_TRUE(ReadAll(BaseOf(demo.file) + ".krs", &source)) << "no example source for " << demo.file;
      ++compiled;
      krs::Options o;
      o.path = BaseOf(demo.file) + ".krs";
      o.kitDir = KRIX_KIT_DIR;  // standin.kxh
      krs::Result r = krs::Compile(source, o);
      EXPECT_TRUE(r.ok) << demo.file << ": " << (r.errors.empty() ? "" : krs::Format(r, r.errors[0]));
      EXPECT_EQ(r.code, demo.code) << demo.file;
      EXPECT_TRUE(r.warnings.empty()) << demo.file << ": " << (r.warnings.empty() ? "" : krs::Format(r, r.warnings[0]));
    }

    // What the command-line tool wrote during the build.
    std::string built;
    ASSERT_TRUE(ReadAll(std::string(KRIX_EXAMPLES_BUILD_DIR) + "/" + demo.file, &built))
        << demo.file << " was not assembled by the build";
    EXPECT_EQ(Bytes(built.begin(), built.end()), demo.code) << demo.file;
  }
  // The examples are written in the language, and one stays in kxasm's text.
  EXPECT_EQ(assembled, 1);
  EXPECT_GE(compiled, 2);
}
#endif

}  // namespace

namespace {

TEST(KxasmLineMap, OneEntryPerCommandOrDataLineAscendingWithItsSourceLine) {
  const char* source =
      "; header\n"
      ".opcode wait 1 -\n"
      "        0\n"
      "top:\n"
      "        is_key_pressed 1   ; 2\n"
      "        .byte\n"            // writes nothing: no entry
      "        .byte 1 2 3\n"
      "        jump @top\n";
  kxasm::Result r = kxasm::Assemble(source);
  ASSERT_TRUE(r.ok);
  std::vector<std::pair<uint32_t, int>> entries;
  for (const kxasm::LineEntry& e : r.lineMap) entries.emplace_back(e.offset, e.line);
  EXPECT_EQ(entries, (std::vector<std::pair<uint32_t, int>>{{0, 3}, {2, 5}, {9, 7}, {12, 8}}));

  std::string text = kxasm::LineMapText("dir/s.kxs", r);
  EXPECT_EQ(text, "# kxasm line map\n0 dir/s.kxs:3\n2 dir/s.kxs:5\n9 dir/s.kxs:7\n12 dir/s.kxs:8\n");
  std::vector<kxasm::MapLine> back;
  std::string error;
  ASSERT_TRUE(kxasm::ParseLineMap(text, &back, &error)) << error;
  ASSERT_EQ(back.size(), 4u);
  EXPECT_EQ(back[3].offset, 12u);
  EXPECT_EQ(back[3].file, "dir/s.kxs");
  EXPECT_EQ(back[3].line, 8);

  // A compiler's map carries its variables and functions on '#' lines among the offsets.
  ASSERT_TRUE(kxasm::ParseLineMap("# kxasm line map\n0 a.krs:2\n#var count 0 0 9 -\n#function f 5 9\n6 a.krs:4\n",
                                  &back, &error))
      << error;
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].offset, 6u);
  EXPECT_EQ(back[1].line, 4);

  EXPECT_TRUE(kxasm::Assemble("foo\n0\n").lineMap.empty()) << "no map without code";
}

// Pieces joined by '|', each marked '$' where no separator follows it: the map
// readers and the path spelling stand on where a text's last piece ends.
TEST(TextPieces, APieceForEachSeparatorAndLinesWithoutTheOneAfterTheLastNewline) {
  auto cut = [](std::string_view text, char sep, bool asLines) {
    kxtext::Pieces pieces(text, sep);
    std::string out;
    std::string_view p;
    while (asLines ? pieces.NextLine(&p) : pieces.Next(&p)) out += std::string(p) + (pieces.Last() ? "$" : "") + "|";
    EXPECT_TRUE(pieces.Last()) << text;
    return out + std::to_string(pieces.Count());
  };
  const struct {
    const char* text;
    char sep;
    const char* pieces;
    const char* lines;
  } cases[] = {
      {"", '\n', "$|1", "0"},
      {"a", '\n', "a$|1", "a$|1"},
      {"a\n", '\n', "a|$|2", "a|1"},
      {"a\n\nb", '\n', "a||b$|3", "a||b$|3"},
      {"\n\n", '\n', "||$|3", "||2"},
      {"/x//y/", '/', "|x||y|$|5", "|x||y|4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cut(c.text, c.sep, false), c.pieces) << c.text;
    EXPECT_EQ(cut(c.text, c.sep, true), c.lines) << c.text;
  }
}

TEST(KxasmLineMap, BadMapTextIsRefusedWithItsLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "line 1"},
      {"0 a.kxs:1\n", "line 1"},
      {"# kxasm line map\n0 a.kxs\n", "line 2"},
      {"# kxasm line map\nx a.kxs:1\n", "line 2: bad offset"},
      {"# kxasm line map\n0 a.kxs:0\n", "line 2: bad line number"},
      {"# kxasm line map\n4 a.kxs:1\n4 a.kxs:2\n", "line 3: offsets must ascend"},
      {"# kxasm line map\n4294967296 a.kxs:1\n", "line 2: bad offset"},
  };
  for (const auto& [text, words] : cases) {
    std::vector<kxasm::MapLine> out;
    std::string error;
    EXPECT_FALSE(kxasm::ParseLineMap(text, &out, &error)) << text;
    EXPECT_NE(error.find(words), std::string::npos) << text << " -> " << error;
    // Nothing is handed over on failure, even when earlier lines were good: in the case with two
    // offsets of 4, the first entry parses before the second is refused.
    EXPECT_TRUE(out.empty());
  }
  // A .kx ending is replaced by .map, while any other name gets .map added. The bare "kx" has no
  // dot and so counts as a name without that ending.
  EXPECT_EQ(kxasm::MapPathFor("out/counter.kx"), "out/counter.map");
  EXPECT_EQ(kxasm::MapPathFor("out/helper.x"), "out/helper.x.map");
  EXPECT_EQ(kxasm::MapPathFor("kx"), "kx.map");
}

TEST(KxasmListing, ShowsOffsetBytesAndTheLineWithLongCommandsWrapped) {
  // The long command takes 16 bytes: 2 for the opcode, 8 for the name, 5 for the integer and 1 for
  // the end. A row holds 8, so it wraps and the second row carries its own offset, 00000A. The
  // comment line has no code and leaves the offset and byte columns blank. Neither the byte order
  // mark nor the carriage returns reach the listing.
  const char* source = "\xEF\xBB\xBF; c\r\n0\r\nstart_addon_script \"abc.kx\" 1 end\r\n";
  kxasm::Result r = kxasm::Assemble(source);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(kxasm::Listing(source, r),
            "                                ; c\n"
            "000000  00 00                   0\n"
            "000002  DE 05 61 62 63 2E 6B 78 start_addon_script \"abc.kx\" 1 end\n"
            "00000A  00 00 01 01 00 00 00 00 \n");
}

struct WarningCase {
  const char* source;
  int line;
  int column;
  const char* words;
};

TEST(KxasmWarnings, MistakesThatStillGiveCodeAreWarnedAtTheirPlace) {
  const WarningCase cases[] = {
      {"0\nis_key_pressed 1", 2, 1, "can run past its last byte"},
      {"0\nl: jump_if_false @l", 2, 4, "can run past its last byte"},
      {"0\njump @e\nend_this_script\ne:", 2, 1, "jumps to the end of the code"},
      {"0\n  end_script_named \"abcdefgh\"\nend_this_script", 2, 20, "8 characters and never matches"},
      {"0\nget_script_record_named \"abcdefgh\" l:0\nend_this_script", 2, 25, "never matches"},
      // One return agrees, the other does not: the call may come back wrong.
      {"0\ncall_script_function @f 0 l:0 end\nend_this_script\n"
       "f: is_key_pressed 1\njump_if_false @g\nreturn_from_script_function 1 5\n"
       "g: return_from_script_function 2 1 2",
       2, 1, "has 1 result variable, but its function can return 2 values at line 7"},
      // ... and a return whose count is a variable may give the right one.
      {"0\ncall_script_function @f 0 l:0 end\nend_this_script\n"
       "f: is_key_pressed 1\njump_if_false @g\nreturn_from_script_function l:3 5 6 7\n"
       "g: return_from_script_function 2 1 2",
       2, 1, "has 1 result variable, but its function can return 2 values at line 7"},
      // A positive target is an absolute offset in the game's script memory.
      {"0\njump 0x3050203", 2, 6, "target 0x3050203 is positive: the absolute offset 0x3050203"},
      {"0\ngosub 40\nend_this_script", 2, 7, "is positive"},
      {"0\ncall_script_function 12 0 end\nend_this_script", 2, 22, "is positive"},
      // KRIX's range without a command: the script holds there.
      {"0\n1527 1\nend_this_script", 2, 1, "opcode 1527 has no command: every opcode from 1500 up is KRIX's"},
      {".opcode far 0x7FFF -\n0\nfar\nend_this_script", 3, 1, "opcode 32767 has no command"},
  };
  for (const WarningCase& c : cases) {
    kxasm::Result r = kxasm::Assemble(c.source);
    EXPECT_TRUE(r.ok) << c.source;
    if (r.warnings.size() != 1)
      for (const kxasm::Diagnostic& d : r.warnings) ADD_FAILURE() << c.source << ": " << d.message;
    ASSERT_EQ(r.warnings.size(), 1u) << c.source;
    EXPECT_EQ(r.warnings[0].line, c.line) << c.source;
    EXPECT_EQ(r.warnings[0].column, c.column) << c.source;
    EXPECT_NE(r.warnings[0].message.find(c.words), std::string::npos) << c.source << " -> " << r.warnings[0].message;
    EXPECT_EQ(kxasm::FormatDiagnostic("s", r.warnings[0]).find("s:" + std::to_string(c.line) + ":"), 0u);
    EXPECT_NE(kxasm::FormatDiagnostic("s", r.warnings[0]).find(": warning: "), std::string::npos);
  }
}

TEST(KxasmWarnings, ScriptsThatEndOrLoopAndCallsThatMatchAreNotWarned) {
  const char* clean[] = {
      "0\nloop: is_key_pressed 1\njump @loop",
      "0\nend_this_script",
      "0\nwait: 1\njump @wait",                                  // a game opcode may end the turn
      "0\n5",                                                    // a game opcode may jump or end
      "0\nend_script_named \"abcdefg\"\nend_this_script",
      "0\ncall_script_function @f 1 7 l:0 end\nend_this_script\nf: return_from_script_function 1 l:0",
      "0\ncall_script_function @f 0 end\nend_this_script\nf: return_from_script_function l:3",  // count unknown
      "0\ncall_script_function @f 0 l:0 l:1 end\nend_this_script\nf: call_script_function @g 0 l:2 end\n"
      "return_from_script_function 2 1 2\ng: return_from_script_function 1 7",  // a nested call's return is its own
      "0\njump @e\ne: end_this_script",
      "0\njump i32:40",                         // an absolute target, written as meant
      "0\njump -9\nend_this_script",
      "0\n1499 1\n1526 0\nend_this_script",  // a game opcode; a command by number
  };
  for (const char* source : clean) {
    kxasm::Result r = kxasm::Assemble(source);
    EXPECT_TRUE(r.ok) << source;
    EXPECT_TRUE(r.warnings.empty()) << source << " -> " << (r.warnings.empty() ? "" : r.warnings[0].message);
  }
}

// The harder form of the warning about call results. There one of the function's returns agreed
// with the call; here the only return gives 1 value for 2 variables, so the call can never match
// and no code is given.
TEST(KxasmErrors, ACallWhoseFunctionOnlyReturnsAnotherCountIsAnError) {
  kxasm::Result r = kxasm::Assemble(
      "0\ncall_script_function @f 0 l:0 l:1 end\nend_this_script\nf: return_from_script_function 1 5\n");
  EXPECT_FALSE(r.ok);
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].line, 2);
  EXPECT_NE(r.errors[0].message.find("has 2 result variables, but its function can return 1 value at line 4"),
            std::string::npos)
      << r.errors[0].message;
}

TEST(KxasmErrors, HintsForAMisspelledCommandAndALabelWithoutItsAt) {
  const ErrorCase cases[] = {
      {"is_key_presed 1", 1, 1, "unknown command 'is_key_presed'; did you mean 'is_key_pressed'?"},
      {"jmup @x\nx: 0", 1, 1, "did you mean 'jump'?"},
      {".opcode wait 1 -\nwiat", 2, 1, "did you mean 'wait'?"},
      {"0\nloop: 0\njump loop", 3, 6, "'loop' is a label: write @loop"},
      {"0\njump later\nlater: 0", 2, 6, "'later' is a label: write @later"},
  };
  for (const ErrorCase& c : cases) ExpectOneError(c);
  EXPECT_EQ(kxasm::Assemble("bogus").errors[0].message, "unknown command 'bogus'") << "no far-fetched hint";
  EXPECT_NE(kxasm::Assemble("0 nolabel").errors[0].message.find("expected an operand"), std::string::npos);
}

// One bad operand does not hide the next on the same line. The layout is not checked while
// operands are malformed, though: in the case with u8:999, the "b" at column 25 is no valid list
// item, yet only columns 23 and 29 are reported.
TEST(KxasmErrors, EveryMistakeOfALineIsReported) {
  struct Case {
    const char* source;
    std::vector<int> columns;
  } cases[] = {
      {"0 u8:300 l:99 q:1", {3, 10, 15}},
      {"1x: 2y: 0 u8:300", {1, 5, 11}},
      {"power 2 3 5", {7, 9, 11}},
      {"start_addon_script \"a\"x \"b\" u8:999 end", {23, 29}},  // operand mistakes first, then the layout's
      {"start_addon_script \"a\" \"b\" \"c\" end", {24, 28}},
      {"call_script_function @f 0 1 2 end\nf: 0", {27, 29}},
  };
  for (const Case& c : cases) {
    kxasm::Result r = kxasm::Assemble(c.source);
    std::vector<int> columns;
    for (const kxasm::Diagnostic& d : r.errors) columns.push_back(d.column);
    // Comparing the whole vectors checks the number and order of the errors along with their
    // places.
    EXPECT_EQ(columns, c.columns) << c.source;
  }
}

TEST(KxasmOperands, AByteOrderMarkAtTheStartIsSkipped) {
  EXPECT_EQ(Code("\xEF\xBB\xBFis_key_pressed 1\n"), Code("is_key_pressed 1\n"));
  // The literal is split because a hex escape takes in every hex digit that follows, and the b of
  // "bogus" would become part of \xBF.
  kxasm::Result r = kxasm::Assemble("\xEF\xBB\xBF" "bogus");
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].column, 1) << "columns count from after the mark";
  EXPECT_FALSE(kxasm::Assemble("0\n\xEF\xBB\xBF" "0").ok) << "only at the start of the source";
}

// A layout on an .opcode line binds uses of the name just as the built-in table does. The same
// opcode written as the number 8 gives the same bytes. A malformed layout is reported at its own
// place on the directive, such as an array with no count word before it.
TEST(KxasmLayouts, AnOpcodeLineWithALayoutHoldsItsUsesToIt) {
  EXPECT_EQ(Code(".opcode add 8 a b sum:V\nadd 1 2.0 g:0"), Code("8 1 2.0 g:0"));
  const ErrorCase cases[] = {
      {".opcode add 8 a b sum:V\nadd 1 2 3", 2, 9, "add: 'sum' must be a variable"},
      {".opcode add 8 a b sum:V\nadd 1", 2, 1, "add: missing 'b' (add a b sum)"},
      {".opcode wait 1 list\nwait 1 2", 2, 1, "missing the end"},
      {".opcode add 8 a b sum:Q", 1, 15, "bad operand layout"},
      {".opcode add 8 xs:a", 1, 15, "no count"},
  };
  for (const ErrorCase& c : cases) ExpectOneError(c);
  // Result keeps the directives in source order with the layout text as written. hasLayout
  // separates a name declared without a layout, whose operands go unchecked, from one that has a
  // layout to meet.
  kxasm::Result r = kxasm::Assemble(".opcode add 8 a b sum:V\n.opcode wait 1\n");
  ASSERT_EQ(r.opcodes.size(), 2u);
  EXPECT_EQ(r.opcodes[0].layout, "a b sum:V");
  EXPECT_TRUE(r.opcodes[0].hasLayout);
  EXPECT_FALSE(r.opcodes[1].hasLayout);
}

}  // namespace
