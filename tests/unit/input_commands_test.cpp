// is_key_pressed against the real key state of the test thread, run as a command
// through ProcessCommand.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "commands/float_bits.h"
#include "engine/interpreter.h"
#include "test_support.h"

using namespace krix;
using krix_test::Global;
using krix_test::Host;
using krix_test::SetGlobal;

namespace {

// Slot 18 of the extended table, 1518 - 1500, which holds IsKeyPressed.
constexpr uint16_t kIsKeyPressed = 1518;
constexpr uint8_t kKey = 'K';

class InputCommands : public krix_test::CommandTest {
 protected:
  // The key state belongs to the thread, so a key left held here would still be held in the tests
  // that follow on it.
  void TearDown() override { SetKey(kKey, 0); }

  // Reads all 256 states and writes them back with one changed, so the other keys keep theirs. Bit
  // 0x80 means down and bit 0x01 means toggled. A failed ASSERT_TRUE leaves only this helper; the
  // calling test goes on.
  static void SetKey(uint8_t vk, uint8_t state) {
    BYTE keys[256];
    ASSERT_TRUE(GetKeyboardState(keys));
    keys[vk] = state;
    ASSERT_TRUE(SetKeyboardState(keys));
  }
};

TEST_F(InputCommands, KeyStateAsThisThreadSeesIt) {
  // What the rule below is written against: a held key reports the whole high byte.
  SetKey(kKey, 0x80);
  // GetKeyState returns a signed SHORT. Without the cast, a held key would compare as -128 and not
  // as 0xFF80.
  EXPECT_EQ(static_cast<uint16_t>(GetKeyState(kKey)), 0xFF80);
  SetKey(kKey, 0x01);
  EXPECT_EQ(static_cast<uint16_t>(GetKeyState(kKey)), 0x0001);
}

TEST_F(InputCommands, KeyTestIsTrueOnlyWhileTheKeyIsHeld) {
  struct Case {
    const char* what;
    uint8_t state;
    bool negate;
    uint8_t cond;
  };
  const Case cases[] = {
      {"held", 0x80, false, 1},
      {"held and toggled", 0x81, false, 1},
      {"toggled only", 0x01, false, 0},
      {"released", 0x00, false, 0},
      {"held, negated", 0x80, true, 0},
      {"toggled only, negated", 0x01, true, 1},
      {"released, negated", 0x00, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // googletest calls SetUp once per test, so each row calls it again to start from a fresh
    // record.
    SetUp();
    SetKey(kKey, c.state);
    // Starts at the opposite of the expected value, so a command that never writes condResult
    // fails the row.
    rec.condResult = 1 - c.cond;
    static uint8_t spaceBefore[krix_test::kSpaceSize];
    std::memcpy(spaceBefore, Host().space, sizeof spaceBefore);
    kx::Script code;
    code.op(kIsKeyPressed, c.negate).i32(kKey);
    Run(code);
    EXPECT_EQ(rec.condResult, c.cond);
    EXPECT_EQ(rec.logicState, 0);
    // The test stores nothing.
    const std::vector<uint8_t> bytes = code.bytes();
    // Run places the script at kCodeAt, after the snapshot was taken. Copying the same bytes into
    // the snapshot leaves any other difference as a store made by the command.
    std::memcpy(spaceBefore + kCodeAt, bytes.data(), bytes.size());
    EXPECT_EQ(std::memcmp(spaceBefore, Host().space, sizeof spaceBefore), 0);
  }
}

TEST_F(InputCommands, KeyTestFoldsIntoTheScriptsGroup) {
  struct Case {
    const char* what;
    uint8_t state;
    uint16_t logic;
    uint8_t prior;
    uint8_t cond;
    uint16_t logicAfter;
  };
  // Values 1 and 3 fold by AND, 21 and 22 by OR. Each test counts the state down by one, 22 to 21
  // or 3 to 2, and the last of a group, 1 or 21, drops it to 0. A released key after an earlier
  // true gives 1 under OR and 0 under AND.
  const Case cases[] = {
      {"last OR fold, held", 0x80, 21, 0, 1, 0},
      {"OR, released keeps earlier truth", 0x00, 22, 1, 1, 21},
      {"last AND fold, released", 0x00, 1, 1, 0, 0},
      {"AND, held", 0x80, 3, 1, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    SetKey(kKey, c.state);
    rec.logicState = c.logic;
    rec.condResult = c.prior;
    Run(kx::Script().op(kIsKeyPressed).i8(kKey));
    EXPECT_EQ(rec.condResult, c.cond);
    EXPECT_EQ(rec.logicState, c.logicAfter);
  }
}

TEST_F(InputCommands, KeyCodeMayComeFromAVariable) {
  SetKey(kKey, 0x80);
  SetGlobal(0x40, kKey);
  Run(kx::Script().op(kIsKeyPressed).gvar(0x40));
  EXPECT_EQ(rec.condResult, 1);
  // There is no SetUp between the two runs, so condResult still holds 1 and the second run has to
  // clear it.
  rec.locals[2] = 'J';  // not held
  Run(kx::Script().op(kIsKeyPressed).lvar(2));
  EXPECT_EQ(rec.condResult, 0);
}

// Points this exe's import of GetKeyState at `replacement`; returns the entry's old
// value, or null when the import is not found.
void* RedirectKeyStateImport(void* replacement) {
  void* real = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("user32.dll"), "GetKeyState"));
  auto* image = reinterpret_cast<uint8_t*>(GetModuleHandleA(nullptr));
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(image);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  auto* desc = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(image + dir.VirtualAddress);
  // The descriptor list ends at an entry whose Name is zero, and each thunk list at a zero
  // Function. The loader has put resolved addresses in these slots, so they are compared by
  // address, not by name.
  for (; desc->Name; ++desc) {
    for (auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(image + desc->FirstThunk); slot->u1.Function; ++slot) {
      void* current = reinterpret_cast<void*>(slot->u1.Function);
      if (current != real && current != replacement) continue;
      DWORD old;
      // The page holding the import slots may be read-only, so it is made writable for the store
      // and then given its old protection back.
      VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &old);
      slot->u1.Function = reinterpret_cast<uintptr_t>(replacement);
      VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, old, &old);
      return current;
    }
  }
  return nullptr;
}

uint16_t fakeState = 0;
int fakeKey = 0;
// Has to match GetKeyState's signature and WINAPI convention, since calls through the import slot
// land here.
SHORT WINAPI FakeGetKeyState(int key) {
  fakeKey = key;
  return static_cast<SHORT>(fakeState);
}

// States the real keyboard of a test thread cannot produce, through a stand-in for
// GetKeyState: the test takes the whole high byte, not bit 15 alone.
TEST_F(InputCommands, KeyTestTakesTheWholeHighByte) {
  void* real = RedirectKeyStateImport(reinterpret_cast<void*>(&FakeGetKeyState));
  ASSERT_NE(real, nullptr) << "GetKeyState import not found";
  struct Case {
    uint16_t state;
    uint8_t cond;
  };
  // Only a high byte of exactly 0xFF counts as held: 0x8000 and 0xFE80 have bit 15 set and still
  // give 0, while 0xFF00 gives 1 with an empty low byte.
  const Case cases[] = {{0xFF80, 1}, {0xFF81, 1}, {0xFF00, 1}, {0xFFFF, 1}, {0x8000, 0},
                        {0x8080, 0}, {0xFE80, 0}, {0x7F80, 0}, {0x0080, 0}, {0x0001, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "state 0x" << std::hex << c.state);
    SetUp();
    fakeState = c.state;
    rec.condResult = 1 - c.cond;
    Run(kx::Script().op(kIsKeyPressed).i32(kKey));
    EXPECT_EQ(rec.condResult, c.cond);
  }
  // The key code goes to GetKeyState whole, not cut to a byte.
  fakeKey = 0;
  // A key code cut to a byte would arrive as 0x78.
  Run(kx::Script().op(kIsKeyPressed).i32(0x12345678));
  EXPECT_EQ(fakeKey, 0x12345678);
  RedirectKeyStateImport(real);
}

}  // namespace
