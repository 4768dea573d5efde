// The power and logarithm commands, run as commands through ProcessCommand: the
// result bits, rounding included.
#include <gtest/gtest.h>

#include <cstdint>

#include "commands/float_bits.h"
#include "test_support.h"

using namespace krix;
using krix_test::Global;
using krix_test::SetGlobal;

namespace {

// Each table row becomes a one-command script whose result goes to a global variable, which is
// read back as raw bits and compared exactly, or only as NaN or not. A second test chains two
// commands, the logarithm reading the local variable that the power stored.
constexpr uint16_t kPower = 1523, kLogToBase = 1524;
constexpr uint16_t kResult = 0x200;

class MathCommands : public krix_test::CommandTest {};

// For a power, a is the base and b the exponent; for a logarithm, a is the number and b the base,
// so 8 and 2 give 3.0, 0x40400000.
struct MathCase {
  const char* what;
  uint16_t opcode;
  float a, b;
  uint32_t bits;  // expected result bits; kAnyNaN for any NaN
};
// This pattern is itself a NaN, so it cannot clash with a finite or infinite expected result.
constexpr uint32_t kAnyNaN = 0xFFFFFFFFu;

// An all-ones exponent alone is infinity: 0x7F800000 fails the second test, 0x7FC00000 passes
// both.
bool IsNaNBits(uint32_t bits) { return (bits & 0x7F800000u) == 0x7F800000u && (bits & 0x007FFFFFu) != 0; }

TEST_F(MathCommands, PowerAndLogarithmStoreTheseBits) {
  const MathCase cases[] = {
      {"2^10", kPower, 2.0f, 10.0f, 0x44800000},
      {"2^0.5", kPower, 2.0f, 0.5f, 0x3FB504F3},
      {"x^0", kPower, 123.0f, 0.0f, 0x3F800000},
      {"2^-1", kPower, 2.0f, -1.0f, 0x3F000000},
      {"(-2)^3", kPower, -2.0f, 3.0f, 0xC1000000},
      {"(-8)^0.5 is NaN", kPower, -8.0f, 0.5f, kAnyNaN},
      {"0^-1 is +inf", kPower, 0.0f, -1.0f, 0x7F800000},
      {"overflow to +inf", kPower, 10.0f, 39.0f, 0x7F800000},
      {"log 8 base 2", kLogToBase, 8.0f, 2.0f, 0x40400000},
      {"log 100 base 10", kLogToBase, 100.0f, 10.0f, 0x40000000},
      {"log 21 base 2, logs rounded first", kLogToBase, 21.0f, 2.0f, 0x408C8DDE},
      {"log 1 base 2", kLogToBase, 1.0f, 2.0f, 0x00000000},
      {"log 0.5 base 2", kLogToBase, 0.5f, 2.0f, 0xBF800000},
      {"log 8 base 1 is +inf", kLogToBase, 8.0f, 1.0f, 0x7F800000},
      {"log 0.5 base 1 is -inf", kLogToBase, 0.5f, 1.0f, 0xFF800000},
      {"log 1 base 1 is NaN", kLogToBase, 1.0f, 1.0f, kAnyNaN},
      {"log of a negative is NaN", kLogToBase, -4.0f, 2.0f, kAnyNaN},
  };
  for (const MathCase& c : cases) {
    SCOPED_TRACE(c.what);
    // gtest calls this once per test, not once per row.
    SetUp();
    // No row expects this value, so a command that stores nothing fails.
    SetGlobal(kResult, 0x12345678);
    rec.condResult = 1;
    Run(kx::Script().op(c.opcode).f32(c.a).f32(c.b).gvar(kResult));
    const uint32_t got = Global(kResult);
    if (c.bits == kAnyNaN)
      EXPECT_TRUE(IsNaNBits(got)) << std::hex << got;
    else
      EXPECT_EQ(got, c.bits) << std::hex << got;
    EXPECT_EQ(rec.condResult, 1) << "arithmetic leaves the condition alone";
  }
}

TEST_F(MathCommands, ArithmeticOperandsMayBeVariablesAndResultALocal) {
  SetGlobal(0x60, FloatToBits(3.0f));
  rec.locals[5] = FloatToBits(4.0f);
  Run(kx::Script().op(kPower).gvar(0x60).lvar(5).lvar(16));
  EXPECT_EQ(rec.extraSlots[0], FloatToBits(81.0f));
  // Needs the 81 left by the run before: log 81 base 3 is 4.
  Run(kx::Script().op(kLogToBase).lvar(16).gvar(0x60).lvar(0));
  EXPECT_EQ(rec.locals[0], FloatToBits(4.0f));
}

}  // namespace
