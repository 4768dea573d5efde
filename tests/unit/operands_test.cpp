// Reading typed operands into ParamArray, writing them back into variables, and
// stepping over argument lists.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/operands.h"
#include "test_support.h"

using namespace krix;
using krix_test::Global;
using krix_test::Host;
using krix_test::SetGlobal;

namespace {

constexpr uint32_t kUntouched = 0xDEADBEEF;

// The record sits between two blocks of known bytes, so a local index past the 18
// slots that read or wrote neighbouring memory would show.
struct GuardedRecord {
  uint8_t before[32];
  AddonScript rec;
  uint8_t after[32];
};

class Operands : public krix_test::ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    InitScriptRecord(&g.rec);
    std::memset(g.before, 0x5A, sizeof g.before);
    std::memset(g.after, 0x5A, sizeof g.after);
    for (int i = 0; i < kLocalCount; ++i) g.rec.locals[i] = 0x1000 + i;
    g.rec.extraSlots[0] = 0x2000;
    g.rec.extraSlots[1] = 0x2001;
    // Non-zero bytes right after the local area: index 18 must not read them.
    g.rec.isActive = 0x11;
    g.rec.condResult = 0x22;
    g.rec.host122[0] = 0x33;
    g.rec.host122[1] = 0x44;
    g.rec.host124 = 0x55667788;
    SetGlobal(0x0010, 0xCAFEF00D);
    SetGlobal(0xFFFC, 0x0BADC0DE);
    for (uint32_t& p : Host().params) p = kUntouched;
  }

  void LoadInto(const kx::Script& code) {
    krix_test::PutCode(kCodeAt, code);
    g.rec.ip = kCodeAt;
  }
  int32_t Moved() const { return g.rec.ip - kCodeAt; }

  GuardedRecord g;
};

struct ReadCase {
  const char* what;
  kx::Script code;
  uint32_t value;  // kUntouched: the slot must keep what it held
  int32_t advance;
};

TEST_F(Operands, EachTypeDeliversItsValueAndConsumesItsBytes) {
  const ReadCase cases[] = {
      {"i32 -2", kx::Script().raw({1, 0xFE, 0xFF, 0xFF, 0xFF}), 0xFFFFFFFE, 5},
      {"i32 byte order", kx::Script().raw({1, 0x78, 0x56, 0x34, 0x12}), 0x12345678, 5},
      {"f32 bits unconverted", kx::Script().raw({6, 0x00, 0x00, 0xC0, 0x3F}), 0x3FC00000, 5},
      {"global at 0x10", kx::Script().gvar(0x0010), 0xCAFEF00D, 3},
      {"global offset is unsigned", kx::Script().gvar(0xFFFC), 0x0BADC0DE, 3},
      {"local 0", kx::Script().lvar(0), 0x1000, 3},
      {"local 15", kx::Script().lvar(15), 0x100F, 3},
      {"local 16 is extraSlots[0]", kx::Script().lvar(16), 0x2000, 3},
      {"local 17 is extraSlots[1]", kx::Script().lvar(17), 0x2001, 3},
      {"local 18 reads 0", kx::Script().lvar(18), 0, 3},
      {"local 0xFFFF reads 0", kx::Script().lvar(0xFFFF), 0, 3},
      {"u8 0x80", kx::Script().i8(0x80), 128, 2},
      {"u8 0xFF is not -1", kx::Script().i8(0xFF), 255, 2},
      {"u16 0x8000", kx::Script().i16(0x8000), 32768, 3},
      {"u16 0xFFFF is not -1", kx::Script().i16(0xFFFF), 65535, 3},
      {"type 0", kx::Script().raw({0, 1, 2, 3, 4}), kUntouched, 1},
      {"type 7", kx::Script().raw({7, 1, 2, 3, 4}), kUntouched, 1},
      {"type 0x80", kx::Script().raw({0x80, 1, 2, 3, 4}), kUntouched, 1},
      {"type 255", kx::Script().raw({0xFF, 1, 2, 3, 4}), kUntouched, 1},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    Host().params[0] = kUntouched;
    LoadInto(c.code);
    CollectParams(&g.rec, 1);
    EXPECT_EQ(ParamArray[0], c.value);
    EXPECT_EQ(Moved(), c.advance);
    EXPECT_EQ(ParamArray[1], kUntouched);
  }
}

TEST_F(Operands, ValuelessTypeStillUsesUpItsSlot) {
  // The operand after a type-0 byte fills slot 1, not slot 0.
  LoadInto(kx::Script().raw({0}).i32(77));
  CollectParams(&g.rec, 2);
  EXPECT_EQ(ParamArray[0], kUntouched);
  EXPECT_EQ(ParamArray[1], 77u);
  EXPECT_EQ(Moved(), 6);
}

TEST_F(Operands, MixedOperandsFillConsecutiveSlots) {
  LoadInto(kx::Script().i8(9).gvar(0x10).lvar(16).i16(0x1234).i32(-1).f32(1.0f));
  CollectParams(&g.rec, 6);
  const uint32_t want[] = {9, 0xCAFEF00D, 0x2000, 0x1234, 0xFFFFFFFF, 0x3F800000};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ParamArray[i], want[i]) << "slot " << i;
  EXPECT_EQ(ParamArray[6], kUntouched);
  EXPECT_EQ(Moved(), 2 + 3 + 3 + 3 + 5 + 5);
}

TEST_F(Operands, NonPositiveCountReadsNothing) {
  for (int32_t n : {0, -1, INT32_MIN}) {
    SCOPED_TRACE(n);
    LoadInto(kx::Script().i32(5));
    CollectParams(&g.rec, n);
    EXPECT_EQ(Moved(), 0);
    EXPECT_EQ(ParamArray[0], kUntouched);
    StoreParams(&g.rec, n);
    EXPECT_EQ(Moved(), 0);
  }
}

TEST_F(Operands, OperandsPastTheLastSlotAreReadButGoNowhere) {
  kx::Script code;
  for (int i = 0; i < 34; ++i) code.i8(static_cast<uint8_t>(i + 1));
  code.i8(0xEE);  // next command's bytes: must not be reached
  LoadInto(code);
  CollectParams(&g.rec, 34);
  for (int i = 0; i < kParamCapacity; ++i) EXPECT_EQ(ParamArray[i], static_cast<uint32_t>(i + 1)) << i;
  EXPECT_TRUE(krix_test::ParamCanaryIntact());
  EXPECT_EQ(Moved(), 34 * 2);
}

TEST_F(Operands, LocalIndexPastTheAreaTouchesNoNeighbour) {
  GuardedRecord before;
  std::memcpy(&before, &g, sizeof g);
  LoadInto(kx::Script().lvar(18).lvar(19).lvar(0xFFFF));
  CollectParams(&g.rec, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ParamArray[i], 0u) << i;
  LoadInto(kx::Script().lvar(18).lvar(19).lvar(0xFFFF));
  ParamArray[0] = ParamArray[1] = ParamArray[2] = 0x99999999;
  StoreParams(&g.rec, 3);
  EXPECT_EQ(Moved(), 9);
  g.rec.ip = before.rec.ip;
  EXPECT_EQ(std::memcmp(&before, &g, sizeof g), 0);
}

struct WriteCase {
  const char* what;
  kx::Script code;
  int32_t advance;
  // Where ParamArray[0] must land: a global offset, or a local slot; neither means
  // nothing may be written anywhere.
  int global;
  int local;
};

TEST_F(Operands, StoreWritesOnlyTheNamedVariable) {
  const WriteCase cases[] = {
      {"global at 0x10", kx::Script().gvar(0x0010), 3, 0x10, -1},
      {"global offset is unsigned", kx::Script().gvar(0xFFFC), 3, 0xFFFC, -1},
      {"unaligned global", kx::Script().gvar(0x0123), 3, 0x123, -1},
      {"local 0", kx::Script().lvar(0), 3, -1, 0},
      {"local 15", kx::Script().lvar(15), 3, -1, 15},
      {"local 16", kx::Script().lvar(16), 3, -1, 16},
      {"local 17", kx::Script().lvar(17), 3, -1, 17},
      {"local 18", kx::Script().lvar(18), 3, -1, -1},
      {"i32 immediate", kx::Script().i32(0x10), 1, -1, -1},
      {"u8 immediate", kx::Script().i8(0x10), 1, -1, -1},
      {"type 0", kx::Script().raw({0, 0x10, 0}), 1, -1, -1},
      {"type 7", kx::Script().raw({7, 0x10, 0}), 1, -1, -1},
  };
  static uint8_t spaceBefore[krix_test::kSpaceSize];
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.what);
    LoadInto(c.code);
    std::memcpy(spaceBefore, Host().space, sizeof spaceBefore);
    GuardedRecord recBefore;
    std::memcpy(&recBefore, &g, sizeof g);
    ParamArray[0] = 0x600DF00D;
    StoreParams(&g.rec, 1);
    EXPECT_EQ(Moved(), c.advance);
    if (c.global >= 0) {
      EXPECT_EQ(Global(static_cast<uint16_t>(c.global)), 0x600DF00Du);
      std::memcpy(Host().space + c.global, spaceBefore + c.global, 4);
    }
    EXPECT_EQ(std::memcmp(spaceBefore, Host().space, sizeof spaceBefore), 0) << "other script memory changed";
    if (c.local >= 0) {
      EXPECT_EQ(g.rec.LocalSlots()[c.local], 0x600DF00Du);
      g.rec.LocalSlots()[c.local] = recBefore.rec.LocalSlots()[c.local];
    }
    g.rec.ip = recBefore.rec.ip;
    EXPECT_EQ(std::memcmp(&recBefore, &g, sizeof g), 0) << "record or its neighbours changed";
  }
}

TEST_F(Operands, ImmediateInOutputPositionLeavesItsValueToBeReadNext) {
  // 01 | 02 10 00 | ...: the i32's type byte is skipped alone, and its first value
  // bytes then read as a global operand that takes the second value.
  LoadInto(kx::Script().raw({1, 2, 0x10, 0x00, 0x00}));
  ParamArray[0] = 111;
  ParamArray[1] = 222;
  StoreParams(&g.rec, 2);
  EXPECT_EQ(Moved(), 4);
  EXPECT_EQ(Global(0x10), 222u);
}

TEST_F(Operands, StoresFollowSlotOrderAndStopAtTheLastSlot) {
  kx::Script code;
  for (int i = 0; i < 34; ++i) code.gvar(static_cast<uint16_t>(0x100 + 4 * i));
  for (int i = 0; i < 34; ++i) SetGlobal(static_cast<uint16_t>(0x100 + 4 * i), 0x77777777);
  for (int i = 0; i < kParamCapacity; ++i) Host().params[i] = 0x500 + i;
  LoadInto(code);
  StoreParams(&g.rec, 34);
  EXPECT_EQ(Moved(), 34 * 3);
  for (int i = 0; i < kParamCapacity; ++i)
    EXPECT_EQ(Global(static_cast<uint16_t>(0x100 + 4 * i)), static_cast<uint32_t>(0x500 + i)) << i;
  EXPECT_EQ(Global(0x100 + 4 * 32), 0x77777777u);
  EXPECT_EQ(Global(0x100 + 4 * 33), 0x77777777u);
}

TEST_F(Operands, StoreMixesGlobalsAndLocals) {
  LoadInto(kx::Script().lvar(3).gvar(0x40).lvar(17));
  ParamArray[0] = 1;
  ParamArray[1] = 2;
  ParamArray[2] = 3;
  StoreParams(&g.rec, 3);
  EXPECT_EQ(g.rec.locals[3], 1u);
  EXPECT_EQ(Global(0x40), 2u);
  EXPECT_EQ(g.rec.extraSlots[1], 3u);
  EXPECT_EQ(Moved(), 9);
}

struct SkipCase {
  const char* what;
  kx::Script list;  // ends with its zero byte
};

TEST_F(Operands, SkipArgumentListStopsJustPastTheZeroByte) {
  const SkipCase cases[] = {
      {"empty list", kx::Script().end()},
      {"three operands", kx::Script().i32(5).lvar(2).i8(9).end()},
      {"zero bytes inside values", kx::Script().i32(0).i16(0).i8(0).gvar(0).end()},
      {"every kind", kx::Script().i8(1).i16(2).i32(3).f32(4.0f).gvar(8).lvar(1).end()},
  };
  for (const SkipCase& c : cases) {
    SCOPED_TRACE(c.what);
    LoadInto(kx::Script(c.list).raw({0xAB, 0xCD}));
    SkipArgumentList(&g.rec);
    EXPECT_EQ(Moved(), krix_test::Size(c.list));
  }
}

// An add-on's list also ends where its code ends, and at an operand the end cuts off:
// neither the guard nor anything after it is read as an operand. ip is left at the end
// of the code (no zero byte to step over), where the next fetch holds. The game's own
// scripts read on to the zero byte, as they always did.
TEST_F(Operands, AnAddonsListEndsAtTheEndOfItsCode) {
  struct Case {
    const char* what;
    kx::Script list;
    int values;  // read before the list ends
  };
  const Case cases[] = {
      {"no zero byte", kx::Script().i8(1).i16(2), 2},
      {"the last operand cut off", kx::Script().i8(1).raw({0x01, 0x02, 0x03}), 1},
      {"nothing but a type byte", kx::Script().raw({0x05}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    krix_test::LoadAddonCode(&g.rec, kCodeAt, c.list);
    int values = 0;
    while (ListGoesOn(&g.rec)) {
      CollectParams(&g.rec, 1);
      ++values;
    }
    EXPECT_EQ(values, c.values);
    EndArgumentList(&g.rec);
    EXPECT_EQ(Moved(), krix_test::Size(c.list));
    g.rec.ip = kCodeAt;
    SkipArgumentList(&g.rec);
    EXPECT_EQ(Moved(), krix_test::Size(c.list));
  }
  // The same bytes in a host script: read on to the zero byte after them.
  SetUp();
  LoadInto(kx::Script().i8(1).i16(2).raw({0x04, 0x07}).end());
  SkipArgumentList(&g.rec);
  EXPECT_EQ(Moved(), 8);
}

TEST_F(Operands, OperandsAreReadWhereverIpPoints) {
  // ip is an offset, not a pointer: code at the very start of script memory works.
  krix_test::PutCode(0, kx::Script().i16(0x4321));
  g.rec.ip = 0;
  CollectParams(&g.rec, 1);
  EXPECT_EQ(ParamArray[0], 0x4321u);
  EXPECT_EQ(g.rec.ip, 3);
}

}  // namespace
