// The disassembler and its decoder: what one command decodes to, and that the text
// of any .kx assembles back to the same bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "command_info.h"
#include "kx_decode.h"
#include "kxasm.h"
#include "kxasm_corpus.h"
#include "library_rows.h"
#include "kxdis.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Code(const std::string& source) {
  kxasm::Result r = kxasm::Assemble(source);
  std::string errors;
  for (const kxasm::Diagnostic& d : r.errors) errors += kxasm::FormatDiagnostic("src", d) + "\n";
  EXPECT_TRUE(r.ok) << source << "\n" << errors;
  return r.code;
}

// The text kxdis gives for code must assemble to that code again.
void ExpectRoundTrip(const Bytes& code, const kxdis::OpcodeNames* names, const std::string& what) {
  std::string text = kxdis::Disassemble(code, names);
  kxasm::Result back = kxasm::Assemble(text);
  ASSERT_TRUE(back.ok) << what << ":\n" << text << "\n"
                       << (back.errors.empty() ? "" : kxasm::FormatDiagnostic("dis", back.errors[0]));
  ASSERT_EQ(back.code, code) << what << ":\n" << text;
}

std::string FirstLine(const Bytes& code, const kxdis::OpcodeNames* names = nullptr) {
  kxdis::Instruction in;
  if (!kxdis::DecodeAt(code.data(), code.size(), 0, names, &in)) return "<no decode>";
  return kxdis::FormatInstruction(in) + " /" + std::to_string(in.size);
}

TEST(KxdisDecode, EachCommandDecodesAsTheLibraryReadsIt) {
  struct Case {
    Bytes code;
    const char* text;  // the first command's text and size
  } cases[] = {
      {{0xDC, 0x05}, "end_this_script /2"},
      {{0xEE, 0x85, 1, 0x20, 0, 0, 0}, "not is_key_pressed 32 /7"},
      {{0xDD, 0x05, 'a', '.', 'k', 'x', 0, 0, 0, 0}, "end_script_named \"a.kx\" /10"},
      // An integer where a float is read keeps its type byte: written i32:.
      {Code("power i32:5 2.0 l:0"), "power i32:5 2.0 l:0 /15"},
      {Code("1523 u8:2 2.0 l:0"), "1523 u8:2 2.0 l:0 /12"},
      // ... and a float where an integer is read, written f32:.
      {Code("is_key_pressed f32:1.5"), "is_key_pressed f32:1.5 /7"},
      // A count of float bits counts as the library reads it (bits 1: one value).
      {Code("return_from_script_function f32:1.4e-45 5"), "return_from_script_function f32:1e-45 5 /12"},
      {Code("call_function 0x5A0000 l:0 0 1 2 3 end"), "call_function 0x5A0000 l:0 0 1 2 3 end /31"},
      {Code("call_script_function -9 1 l:2 g:4 l:1 end"), "call_script_function -9 1 l:2 g:4 l:1 end /22"},
      {Code("return_from_script_function 2 l:0 1.5"), "return_from_script_function 2 l:0 1.5 /15"},
      {Code("start_addon_script \"abcdefgh\" end"), "start_addon_script \"abcdefgh\" end /11"},
      {Code("jump_if_false 0x1000"), "jump_if_false i32:4096 /7"},
      // A game opcode without a layout: typed operands up to a byte that starts none.
      {Code("8 g:0 1 g:0\n10"), "8 g:0 1 g:0 /13"},
      // An immediate where a result goes is a type byte alone when the command runs,
      // so the value bytes are the next command: no text but raw bytes says that.
      {{0xE5, 0x05, 1, 0xDC, 0x05, 0, 0}, ".byte 0xE5 0x05 0x01  ; get_host_build: operands without a text form /3"},
      // A value type byte without a value (7 to 255) is read alone.
      {{0xEE, 0x05, 9, 0xDC, 0x05}, ".byte 0xEE 0x05 0x09  ; is_key_pressed: operands without a text form /3"},
      {{0xEE, 0x05, 0, 0xDC, 0x05}, "1518 end /3"},
      // Forms the assembler cannot write: a local past 17, a NaN, a name with bytes
      // after its end.
      {{0xEE, 0x05, 3, 18, 0}, ".byte 0xEE 0x05 0x03 0x12 0x00  ; is_key_pressed: operands without a text form /5"},
      {{0xEE, 0x05, 6, 0, 0, 0xC0, 0x7F},
       ".byte 0xEE 0x05 0x06 0x00 0x00 0xC0 0x7F  ; is_key_pressed: operands without a text form /7"},
      {{0xDD, 0x05, 'a', 0, 'b', 0, 0, 0, 0, 0},
       ".byte 0xDD 0x05 0x61 0x00 0x62 0x00 0x00 0x00 0x00 0x00  ; end_script_named: operands without a text form /10"},
  };
  for (const Case& c : cases) EXPECT_EQ(FirstLine(c.code), c.text);
}

TEST(KxdisDecode, CodeThatEndsInsideACommandDoesNotDecode) {
  const Bytes cut[] = {
      {0xDC},                                          // half an opcode word
      {0xEE, 0x05},                                    // no operand
      {0xEE, 0x05, 1, 0x20, 0},                        // an operand cut short
      {0xDD, 0x05, 'a', '.', 'k'},                     // a name field cut short
      {0xDE, 0x05, 'a', 0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 0},  // a list without its end
      {0xE1, 0x05, 1, 0, 0, 0, 0, 1, 100, 0, 0, 0, 1, 0, 0, 0, 0, 0},  // 100 arguments promised
      {0xF6, 0x05, 6, 2, 0, 0, 0, 4, 5},                // a count of float bits 2, one value there
  };
  for (const Bytes& code : cut) {
    kxdis::Instruction in{};
    in.size = 12345;
    EXPECT_FALSE(kxdis::DecodeAt(code.data(), code.size(), 0, nullptr, &in)) << FirstLine(code);
    EXPECT_EQ(in.size, 12345u) << "left as it was";
  }
}

TEST(KxdisDecode, OpcodeLinesNameGameOpcodesAndTheirLayoutsDecodeThem) {
  kxdis::OpcodeNames names;
  std::vector<kxasm::Diagnostic> errors;
  ASSERT_TRUE(kxdis::ReadOpcodeNames("; names\n.opcode wait 1\nwait\n.opcode add 8 a b sum:V\n.opcode nop 0 -\n",
                                      &names, &errors));
  ASSERT_EQ(names.entries.size(), 3u);
  EXPECT_EQ(FirstLine(Code("1"), &names), "wait /2");
  // Declared without operands: what follows is the next command, not its operands.
  EXPECT_EQ(FirstLine(Code("0 1 5"), &names), "nop /2");
  EXPECT_EQ(FirstLine(Code("1 5"), &names), "wait 5 /7");
  const std::string text = kxdis::Disassemble(Code("0\n0 1 5\n"), &names);
  EXPECT_NE(text.find("\n.opcode nop 0 -\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n.opcode wait 1\n"), std::string::npos) << text;
  ExpectRoundTrip(Code("0\n0 1 5\n"), &names, "an opcode without operands");
  EXPECT_EQ(FirstLine(Code("8 g:0 1 g:0"), &names), "add g:0 1 g:0 /13");
  // Not what the layout says: a float where a value goes is still a value, but an
  // immediate in the result's place is its type byte alone.
  EXPECT_EQ(FirstLine(Code("8 g:0 1.5 l:2"), &names), "add g:0 1.5 l:2 /13");
  EXPECT_EQ(FirstLine(Code("8 g:0 1 5"), &names),
            ".byte 0x08 0x00 0x02 0x00 0x00 0x01 0x01 0x00 0x00 0x00 0x01  ; add: operands without a text form /11");
  kxdis::Instruction in;
  Bytes code = Code("8 1 2 g:0");
  ASSERT_TRUE(kxdis::DecodeAt(code.data(), code.size(), 0, &names, &in));
  EXPECT_TRUE(in.known);
  EXPECT_EQ(in.name, "add");

  EXPECT_FALSE(kxdis::ReadOpcodeNames("0\n\n.opcode w 1 x:q\n", &names, &errors));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].line, 3);
}

TEST(KxdisText, TargetsOnACommandBecomeLabelsOthersStayNumbers) {
  Bytes code = Code("0\nloop: is_key_pressed 1\njump_if_false @loop\njump -3\njump 0x20\n");
  std::string text = kxdis::Disassemble(code, nullptr);
  EXPECT_NE(text.find("L2:\n"), std::string::npos) << text;
  EXPECT_NE(text.find("jump_if_false @L2"), std::string::npos) << text;
  EXPECT_NE(text.find("jump -3"), std::string::npos) << "byte 3 is inside a command:\n" << text;
  EXPECT_NE(text.find("jump i32:32"), std::string::npos) << text;
  ExpectRoundTrip(code, nullptr, "labels");
}

TEST(KxdisText, EveryCommandOfTheTableDecodesByItsRowAndRoundTrips) {
  for (const library_rows::Row& e : library_rows::kRows) {
    Bytes code = Code(std::string("0\n") + e.name + kxasm_corpus::SampleOperands(e.layout));
    kxdis::Instruction in;
    ASSERT_TRUE(kxdis::DecodeAt(code.data(), code.size(), 2, nullptr, &in)) << e.name;
    EXPECT_TRUE(in.known) << e.name;
    EXPECT_EQ(in.name, e.name);
    EXPECT_EQ(in.offset + in.size, code.size()) << e.name;
    EXPECT_EQ(kxdis::FormatInstruction(in).rfind(e.name, 0), 0u) << kxdis::FormatInstruction(in);
    ExpectRoundTrip(code, nullptr, e.name);
  }
}

// Operands for a layout of the kinds its checks refuse where they can: an integer
// where a float is read and a float where an integer is, and a target that is a
// label of a function returning a count the results do not take.
std::string WrongKindOperands(const kx::CommandInfo& row) {
  std::string out;
  for (int i = 0; i < row.parsed.count; ++i) {
    const krix::LayoutItem& item = row.parsed.items[i];
    const bool label = i == 0 && row.Has(krix::kTakesLabel);
    switch (item.word) {
      case krix::OperandWord::kValue:
        out += label ? " @f" : item.kind == krix::NumberKind::kFloat ? " 5" : item.kind == krix::NumberKind::kInteger ? " 75.0" : " u8:3";
        break;
      case krix::OperandWord::kVariable: out += " g:2"; break;
      case krix::OperandWord::kName: out += " \"abcdefgh\""; break;
      case krix::OperandWord::kCount: out += " 1.4e-45"; break;  // float bits 1
      case krix::OperandWord::kCounted: out += " 2.5"; break;
      case krix::OperandWord::kList: out += " 1.5 u16:9 end"; break;
      case krix::OperandWord::kResults: out += " l:1 end"; break;
    }
  }
  return out;
}

// Every command of the table written by number, as an author may write one to skip
// its checks: the text must give the bytes back, whatever its name would refuse.
TEST(KxdisRoundTrip, EveryCommandByNumberComesBackWhateverItsNameWouldRefuse) {
  for (const kx::CommandInfo& row : kx::Commands()) {
    const std::string number = std::to_string(row.opcode);
    for (const std::string& operands : {kxasm_corpus::SampleOperands(row.layout), WrongKindOperands(row)}) {
      for (const char* negation : {"", "not "}) {
        const std::string source = "0\n" + std::string(negation) + number + operands +
                                   "\nend_this_script\nf: return_from_script_function 2 1 2\n";
        ExpectRoundTrip(Code(source), nullptr, source);
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST(KxdisRoundTrip, ACallByNumberThatItsNameWouldRefuseStaysByNumber) {
  // By name, one result variable where the only return gives two is refused.
  Bytes code = Code("0\n1525 @f 0 l:0 end\nend_this_script\nf: return_from_script_function 2 1 2\n");
  const kxdis::Disassembly d = kxdis::DisassembleChecked(code, nullptr);
  EXPECT_TRUE(d.ok) << d.why;
  EXPECT_NE(d.text.find("        1525 @L"), std::string::npos) << d.text;
  EXPECT_NE(d.text.find("return_from_script_function 2 1 2"), std::string::npos) << "the rest stays by name:\n"
                                                                                   << d.text;
}

TEST(KxdisRoundTrip, TextThatCannotComeBackNamesTheOffsetAndWhy) {
  // Names that no .opcode line may give: the text is refused, and nothing in the code
  // is to blame.
  kxdis::OpcodeNames names;
  names.entries.push_back({"jump", 5, "", true});
  const kxdis::Disassembly d = kxdis::DisassembleChecked(Code("0\n5\nend_this_script"), &names);
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.offset, 0u);
  EXPECT_NE(d.why.find("its text is refused: command name 'jump' is already taken"), std::string::npos) << d.why;
}

bool ReadAll(const std::string& path, std::string* out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out->append(chunk, n);
  std::fclose(f);
  return true;
}

#ifdef KRIX_EXAMPLES_SOURCE_DIR
TEST(KxdisRoundTrip, EveryExampleWithAndWithoutItsOpcodeNames) {
  // The compiled examples as the build wrote them: no opcode names of their own.
  for (const char* file : {"counter.kx", "helper.x"}) {
    std::string built;
    ASSERT_TRUE(ReadAll(std::string(KRIX_EXAMPLES_BUILD_DIR) + "/" + file, &built)) << file;
    ExpectRoundTrip(Bytes(built.begin(), built.end()), nullptr, file);
  }
  for (const char* file : {"keys.kxs"}) {
    std::string source;
    ASSERT_TRUE(ReadAll(std::string(KRIX_EXAMPLES_SOURCE_DIR) + "/" + file, &source)) << file;
    Bytes code = Code(source);
    ExpectRoundTrip(code, nullptr, file);
    kxdis::OpcodeNames names;
    std::vector<kxasm::Diagnostic> errors;
    ASSERT_TRUE(kxdis::ReadOpcodeNames(source, &names, &errors)) << file;
    ExpectRoundTrip(code, &names, file);
    // With its names, the text is the source's commands again.
    std::string text = kxdis::Disassemble(code, &names);
    EXPECT_EQ(text.find(".byte"), std::string::npos) << file << ":\n" << text;
    for (char digit = '0'; digit <= '9'; ++digit)
      EXPECT_EQ(text.find(std::string("\n        ") + digit), std::string::npos) << file << ": a command by number\n" << text;
  }
}
#endif

// Random well-formed sources: commands of the table with operands of every form.
std::string RandomSource(std::mt19937& rng) {
  static const char* const values[] = {"1", "-7", "0x5A0000", "1.5", "-0.0", "1e-40", "i32:3", "f32:2", "g:8",
                                       "l:17", "u8:200", "u16:40000", "@a", "@e"};
  std::string s = "0\na: 0\n";
  int n = 1 + static_cast<int>(rng() % 8);
  for (int i = 0; i < n; ++i) {
    if (rng() % 5 == 0) s += "m" + std::to_string(i) + ": ";
    switch (rng() % 6) {
      case 0: s += "jump_if_false " + std::string(values[rng() % 14]) + "\n"; break;
      case 1: s += "call_function 1 2 0 " + std::string(values[rng() % 14]) + " l:1 end\n"; break;
      case 2: s += "start_addon_script \"x.kx\" " + std::string(values[rng() % 14]) + " end\n"; break;
      case 3: s += std::to_string(rng() % 1600) + " " + values[rng() % 14] + "\n"; break;
      case 4: s += ".byte " + std::to_string(rng() % 256) + " " + std::to_string(rng() % 256) + "\n"; break;
      default: s += "find_in_pool3_near_point 1.0 2.5 l:3 4.0 u8:1 g:2\n"; break;
    }
  }
  return s + "e: end_this_script\n";
}

TEST(KxdisRoundTrip, TheAssemblersFuzzCorpusAndRandomSources) {
  std::mt19937 rng(12345);
  int assembled = 0;
  for (int iter = 0; iter < 3000; ++iter) {
    kxasm::Result r = kxasm::Assemble(kxasm_corpus::FuzzSource(rng));
    if (!r.ok || r.code.empty()) continue;
    ++assembled;
    ExpectRoundTrip(r.code, nullptr, "fuzz source " + std::to_string(iter));
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(assembled, 10) << "the corpus should give some code";
  for (int iter = 0; iter < 500; ++iter) {
    std::string source = RandomSource(rng);
    ExpectRoundTrip(Code(source), nullptr, source);
    if (HasFatalFailure()) return;
  }
}

TEST(KxdisRoundTrip, RandomBytesNeverBreakTheDecoderAndRoundTrip) {
  std::mt19937 rng(777);
  for (int iter = 0; iter < 2000; ++iter) {
    Bytes code(1 + rng() % 64);
    for (uint8_t& b : code) {
      // Mostly bytes that start commands and operands, so that much of it decodes.
      static const uint8_t common[] = {0, 1, 2, 3, 4, 5, 6, 0x4D, 0x50, 0xDC, 0xDD, 0xDE, 0xE1, 0xE2, 0xF5, 0xF6, 0x05};
      b = rng() % 2 ? common[rng() % sizeof common] : static_cast<uint8_t>(rng());
    }
    for (size_t at = 0; at < code.size(); ++at) {
      kxdis::Instruction in;
      if (kxdis::DecodeAt(code.data(), code.size(), at, nullptr, &in)) {
        ASSERT_GE(in.size, 2u);
        ASSERT_LE(at + in.size, code.size());
        ASSERT_EQ(kxdis::BytesOf(in), Bytes(code.begin() + at, code.begin() + at + in.size));
      }
    }
    ExpectRoundTrip(code, nullptr, "random bytes " + std::to_string(iter));
    if (HasFatalFailure()) return;
  }
}

}  // namespace
