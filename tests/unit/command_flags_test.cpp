// The tools know a command's kind by the flags of its row, never by its name: a row
// added to the table they read, of a kind no command of the library has, is handled
// by the assembler's checks, its flow analysis, the decoder and the disassembler
// without an edit of theirs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_info.h"
#include "engine/bytecode.h"
#include "kx_decode.h"
#include "kxasm.h"
#include "kxdis.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Extended opcodes the library leaves free, given rows for one test.
class ExtraRows : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two commands that take a label: one always goes there (as a jump does), the
    // other goes on after itself; and a call and a return of a script function
    // under names and layouts of their own (a call without a count).
    ASSERT_TRUE(kx::AddCommand("leave_for", 1600, "to:v", krix::kTakesLabel | krix::kJumps));
    ASSERT_TRUE(kx::AddCommand("note_place", 1601, "to:v", 0));
    ASSERT_TRUE(kx::AddCommand("invoke", 1602, "to:v results", krix::kTakesLabel | krix::kCallsFunction));
    ASSERT_TRUE(kx::AddCommand("give", 1603, "m:n values:a", krix::kReturnsFromFunction));
  }
  void TearDown() override { kx::RemoveAddedCommands(); }
};

TEST_F(ExtraRows, TheTableRefusesARowThatClashesOrDoesNotParse) {
  EXPECT_FALSE(kx::AddCommand("leave_for", 1650, "", 0)) << "a name taken";
  EXPECT_FALSE(kx::AddCommand("other", 1600, "", 0)) << "an opcode taken";
  EXPECT_FALSE(kx::AddCommand("other", 1650, "x:q", 0)) << "a layout that is none";
  EXPECT_EQ(kx::FindCommand(1650), nullptr);
}

TEST_F(ExtraRows, TheAssemblerFollowsTheFlagsInItsFlowChecks) {
  struct Case {
    const char* source;
    const char* warning;  // empty: none
    const char* error;    // empty: none
  } cases[] = {
      // Always going to the label, the loop never runs off the end ...
      {"0\nloop: 0\nleave_for @loop\n", "", ""},
      // ... while a command that only names a label goes on past the last byte.
      {"0\nloop: 0\nnote_place @loop\n", "can run past its last byte", ""},
      // The call's results are walked by its layout and held to the function's return.
      {"0\ninvoke @f l:0 l:1 end\nend_this_script\nf: give 1 5\n", "",
       "invoke has 2 result variables, but its function can return 1 value at line 4"},
      {"0\ninvoke @f l:0 end\nend_this_script\nf: give 1 5\n", "", ""},
      {"0\ninvoke @f 5 end\nend_this_script\nf: give 1 5\n", "", "a result must be a variable"},
      {"0\nleave_for\n", "", "leave_for: missing 'to' (leave_for to)"},
  };
  for (const Case& c : cases) {
    kxasm::Result r = kxasm::Assemble(c.source);
    std::string errors, warnings;
    for (const kxasm::Diagnostic& d : r.errors) errors += d.message + "\n";
    for (const kxasm::Diagnostic& d : r.warnings) warnings += d.message + "\n";
    if (*c.error) {
      EXPECT_NE(errors.find(c.error), std::string::npos) << c.source << " -> " << errors;
    } else {
      EXPECT_TRUE(r.ok) << c.source << " -> " << errors;
    }
    if (*c.warning) {
      EXPECT_NE(warnings.find(c.warning), std::string::npos) << c.source << " -> " << warnings;
    } else {
      EXPECT_TRUE(warnings.empty()) << c.source << " -> " << warnings;
    }
  }
}

TEST_F(ExtraRows, TheDecoderAndTheDisassemblerLabelTheTargetOfACommandThatTakesOne) {
  kxasm::Result r = kxasm::Assemble("0\nback: note_place @back\nleave_for @back\ninvoke @back l:2 end\n");
  ASSERT_TRUE(r.ok);
  kxdis::Instruction in;
  ASSERT_TRUE(kxdis::DecodeAt(r.code.data(), r.code.size(), 9, nullptr, &in));
  EXPECT_TRUE(in.known);
  EXPECT_EQ(in.name, "leave_for");
  ASSERT_EQ(in.operands.size(), 1u);
  EXPECT_EQ(in.operands[0].role, 't');
  ASSERT_TRUE(kxdis::DecodeAt(r.code.data(), r.code.size(), 2, nullptr, &in));
  ASSERT_EQ(in.operands.size(), 1u);
  EXPECT_EQ(in.operands[0].role, 'v') << "no flag, no label";
  ASSERT_TRUE(kxdis::DecodeAt(r.code.data(), r.code.size(), 16, nullptr, &in));
  EXPECT_EQ(in.size, 11u) << "the results and their end belong to the call";

  std::string text = kxdis::Disassemble(r.code, nullptr);
  EXPECT_NE(text.find("L2:\n        note_place -2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("leave_for @L2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("invoke @L2 l:2 end\n"), std::string::npos) << text;
  kxasm::Result back = kxasm::Assemble(text);
  ASSERT_TRUE(back.ok) << text;
  EXPECT_EQ(back.code, r.code);
}

}  // namespace
