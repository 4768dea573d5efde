// The bytecode builder every test, example and the assembler rely on.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kx_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct EncodingCase {
  const char* what;
  kx::Script script;
  Bytes expected;
};

TEST(KxBuilder, EncodesOpcodesOperandsAndNamesByteForByte) {
  // Operands are a type byte followed by a little-endian value: -2 becomes 1, FE FF FF FF, and
  // 1.5f, whose bits are 0x3FC00000, becomes 6, 00 00 C0 3F. A local's index takes two bytes even
  // when it is small.
  const EncodingCase cases[] = {
      {"opcode little-endian", kx::Script().op(0x05DC), {0xDC, 0x05}},
      {"negated opcode sets bit 15", kx::Script().op(0x0002, true), {0x02, 0x80}},
      {"opcode word as it stands, bit 15 included", kx::Script().word(0x85DC), {0xDC, 0x85}},
      {"opcode word without bit 15", kx::Script().word(0x0002), {0x02, 0x00}},
      {"i32 is type 1", kx::Script().i32(-2), {1, 0xFE, 0xFF, 0xFF, 0xFF}},
      {"global is type 2", kx::Script().gvar(0x1234), {2, 0x34, 0x12}},
      {"local is type 3", kx::Script().lvar(17), {3, 17, 0}},
      {"u8 is type 4", kx::Script().i8(0x80), {4, 0x80}},
      {"u16 is type 5", kx::Script().i16(0x8000), {5, 0x00, 0x80}},
      {"f32 is type 6 with the float's bits", kx::Script().f32(1.5f), {6, 0x00, 0x00, 0xC0, 0x3F}},
      {"end is a zero byte", kx::Script().end(), {0}},
      {"short name is NUL-padded to 8", kx::Script().name("a.kx"), {'a', '.', 'k', 'x', 0, 0, 0, 0}},
      {"8-character name has no NUL", kx::Script().name("abcdefgh"), {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}},
      {"raw bytes pass through", kx::Script().raw({9, 8, 7}), {9, 8, 7}},
  };
  for (const EncodingCase& c : cases) {
    EXPECT_TRUE(c.script.ok()) << c.what << ": " << c.script.error();
    EXPECT_EQ(c.script.bytes(), c.expected) << c.what;
    EXPECT_EQ(c.script.size(), c.expected.size()) << c.what;
  }
}

TEST(KxBuilder, TargetsBecomeNegativeFileOffsetsBackwardAndForward) {
  kx::Script s;
  // Each jump takes 7 bytes: opcode 2, type 1, value 4. They start at 2 and 9, so "fwd" lands on
  // 16 and is stored as -16 (0xF0), while "back" is -2 (0xFE). The first target is written before
  // its label has an offset.
  s.op(0).label("back").op(2).target("fwd").op(2).target("back").label("fwd").op(1);
  ASSERT_TRUE(s.ok()) << s.error();
  Bytes b = s.bytes();
  // back = 2, fwd = 16: each target is type 1 with -offset
  Bytes expected = {0, 0, 2, 0, 1, 0xF0, 0xFF, 0xFF, 0xFF, 2, 0, 1, 0xFE, 0xFF, 0xFF, 0xFF, 1, 0};
  EXPECT_EQ(b, expected);
}

struct ErrorCase {
  const char* what;
  kx::Script script;
};

TEST(KxBuilder, ReportsMistakesInsteadOfEmittingWrongCode) {
  // A label at offset 0 can't be targeted because -0 is 0, which the interpreter takes as an
  // absolute offset and not a label. Opcode 0x8000 is refused because bit 15 is the negation flag.
  const ErrorCase cases[] = {
      {"unknown label", kx::Script().op(0).op(2).target("nowhere")},
      {"duplicate label", kx::Script().op(0).label("x").op(0).label("x")},
      {"label at offset 0 targeted", kx::Script().label("start").op(2).target("start")},
      {"name longer than 8", kx::Script().name("toolong.kx")},
      {"opcode beyond 15 bits", kx::Script().op(0x8000)},
  };
  for (const ErrorCase& c : cases) {
    EXPECT_FALSE(c.script.ok()) << c.what;
    EXPECT_FALSE(c.script.error().empty()) << c.what;
  }
  // The error comes from the target, not from the label standing at 0.
  kx::Script unused;
  unused.label("start").op(0);
  EXPECT_TRUE(unused.ok()) << "a label at 0 that nothing targets is harmless";
}

TEST(KxBuilder, ALabelDefinedAfterItsUseResolvesOnceDefined) {
  kx::Script s;
  s.op(0).op(2).target("later");
  // An unresolved target is not a lasting error: ok() turns true once the label exists.
  EXPECT_FALSE(s.ok());
  s.label("later").op(1);
  EXPECT_TRUE(s.ok()) << s.error();
  Bytes b = s.bytes();
  // Bytes 0 to 3 are the two opcodes and byte 4 is the operand type, so byte 5 is the low byte of
  // the target. The label stands at 9.
  EXPECT_EQ(b[5], 0xF7);  // -9
}

}  // namespace
