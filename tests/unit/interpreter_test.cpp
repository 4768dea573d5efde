// The command step: opcode decoding, the three control-flow opcodes with their label
// rules, routing to host groups and to extended handlers, and the dispatch tables.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "commands/command_table.h"
#include "debug_lines.h"
#include "entry/dispatch_tables.h"
#include "engine/interpreter.h"
#include "engine/operand_bounds.h"
#include "engine/operands.h"
#include "host/fault_guard.h"
#include "host/host_build.h"
#include "test_support.h"

using namespace krix;
using krix_test::Host;
using krix_test::SetGlobal;

namespace {

// What the last stub saw.
struct Seen {
  int calls;
  int group;  // host group stubs only
  HostScriptRecord* record;
  uint32_t opcode;
  int32_t ip;
};
Seen seen;
uint32_t stubResult = 0;

template <int G>
uint32_t __thiscall GroupStub(HostScriptRecord* r, uint32_t opcode) {
  seen = {seen.calls + 1, G, r, opcode, r->ip};
  return stubResult;
}

// The library's own tables, with a stub behind each host group.
template <int... G>
void FillTablesWithGroupStubs(std::integer_sequence<int, G...>) {
  const GroupHandlerFn stubs[] = {&GroupStub<G>...};
  FillDispatchTables(stubs);
}

uint32_t ExtendedStub(HostScriptRecord* r) {
  seen = {seen.calls + 1, -1, r, 0, r->ip};
  return stubResult;
}
uint32_t OtherStub(HostScriptRecord*) { return 0x77; }

class Interpreter : public krix_test::ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    FillTablesWithGroupStubs(std::make_integer_sequence<int, kHostGroupCount>());
    // The cases register handlers of their own.
    std::memset(ExtendedOpcodeTable, 0, sizeof ExtendedOpcodeTable);
    seen = {};
    stubResult = 0;
  }
};

struct FlowCase {
  const char* what;
  kx::Script code;
  uint16_t isAddon;
  int32_t baseOffset;
  uint8_t condResult;
  int32_t ip;  // expected afterwards
  uint8_t notFlag;
};

TEST_F(Interpreter, ControlFlowOpcodesResolveTheirTargets) {
  const int32_t after = kCodeAt + 2 + 5;  // ip just past an opcode and an i32 target
  const FlowCase cases[] = {
      {"jump to 0", kx::Script().op(2).i32(0), 0, 0, 0, 0, 0},
      {"jump absolute", kx::Script().op(2).i32(0x1234), 0, 0, 0, 0x1234, 0},
      {"negated jump word 0x8002", kx::Script().word(0x8002).i32(0x1234), 0, 0, 0, 0x1234, 1},
      {"host label -10", kx::Script().op(2).i32(-10), 0, 0, 0, 225522, 0},
      {"host label -1", kx::Script().op(2).i32(-1), 0, 0, 0, 225513, 0},
      {"add-on label -10", kx::Script().op(2).i32(-10), 1, 5000, 0, 5010, 0},
      {"add-on non-negative target stays absolute", kx::Script().op(2).i32(300), 1, 5000, 0, 300, 0},
      {"isAddon other than 1 counts as add-on", kx::Script().op(2).i32(-10), 0x100, 5000, 0, 5010, 0},
      {"target in a u16 operand", kx::Script().op(2).i16(0x9000), 1, 5000, 0, 0x9000, 0},
      {"target in a global variable", kx::Script().op(2).gvar(0x20), 1, 5000, 0, 5010, 0},
      {"77 with test true steps over its target", kx::Script().op(77).i32(-10), 1, 5000, 1, after, 0},
      {"77 with test false jumps", kx::Script().op(77).i32(-10), 1, 5000, 0, 5010, 0},
      {"77 host label", kx::Script().op(77).i32(-10), 0, 0, 0, 225522, 0},
      {"negated 77 still reads condResult", kx::Script().op(77, true).i32(-10), 1, 5000, 1, after, 1},
  };
  for (const FlowCase& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    SetGlobal(0x20, static_cast<uint32_t>(-10));
    if (c.isAddon) {
      // An add-on's labels must name bytes of its code: 16 bytes of it, the command
      // first. Where the code lies (baseOffset) is the case's.
      kx::Script padded = c.code;
      while (padded.size() < 16) padded.op(0);
      krix_test::LoadAddonCode(&rec, kCodeAt, padded);
    } else {
      Load(c.code);
    }
    rec.isAddon = c.isAddon;
    rec.baseOffset = c.baseOffset;
    rec.condResult = c.condResult;
    rec.notFlag = 1 - c.notFlag;  // must be overwritten from the word
    EXPECT_EQ(ProcessCommand(&rec), 0u);
    EXPECT_EQ(rec.ip, c.ip);
    EXPECT_EQ(rec.notFlag, c.notFlag);
    EXPECT_EQ(rec.condResult, c.condResult);
    EXPECT_EQ(rec.gosubDepth, 0);
    EXPECT_EQ(seen.calls, 0) << "a control-flow opcode reached a group handler";
  }
}

// An add-on buffer may lie anywhere relative to ScriptSpace: below it (negative
// baseOffset) or so far away that ScriptSpace + ip wraps around 2^32.
TEST_F(Interpreter, AddonLabelsWorkWhereverTheBufferLies) {
  const uintptr_t distances[] = {0x7000, 0x80000000u, 0x90000000u, 0xFFFFF000u};
  uint8_t* buffer = Host().space + 0x1000;
  for (uintptr_t d : distances) {
    SCOPED_TRACE(testing::Message() << "ScriptSpace = buffer + 0x" << std::hex << d);
    SetUp();
    RegisterOpcode(1600, ExtendedStub);
    kx::Script code;
    code.op(2).i32(-12).raw({0xEE, 0xEE, 0xEE, 0xEE, 0xEE}).op(1600);  // label at byte 12
    const std::vector<uint8_t> bytes = code.bytes();
    std::memcpy(buffer, bytes.data(), bytes.size());
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    std::memcpy(buffer - kCodeHeaderBytes, &size, sizeof size);
    ScriptSpace = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(buffer) + d);
    rec.isAddon = 1;
    rec.codeBuffer = buffer;
    rec.baseOffset = static_cast<int32_t>(reinterpret_cast<uintptr_t>(buffer) -
                                          reinterpret_cast<uintptr_t>(ScriptSpace));
    rec.ip = rec.baseOffset;
    EXPECT_EQ(ProcessCommand(&rec), 0u);
    EXPECT_EQ(static_cast<uint32_t>(rec.ip), static_cast<uint32_t>(rec.baseOffset) + 12);
    EXPECT_EQ(ProcessCommand(&rec), 0u);
    EXPECT_EQ(seen.calls, 1) << "the command at the label did not run";
    EXPECT_EQ(static_cast<uint32_t>(seen.ip), static_cast<uint32_t>(rec.baseOffset) + 14);
  }
  ScriptSpace = Host().space;
}

TEST_F(Interpreter, SubroutineCallStoresTheOffsetAfterItsOperand) {
  struct Case {
    const char* what;
    uint16_t isAddon;
    int32_t target;
    int32_t ip;
  };
  const Case cases[] = {
      {"add-on label", 1, -10, 5010},
      {"host label", 0, -10, 225522},
      {"absolute", 1, 0x300, 0x300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    krix_test::LoadAddonCode(&rec, kCodeAt, kx::Script().op(80).i32(c.target).raw({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    rec.isAddon = c.isAddon;
    rec.baseOffset = 5000;
    rec.gosubDepth = 2;
    rec.gosubStack[2] = 0x11111111;
    EXPECT_EQ(ProcessCommand(&rec), 0u);
    EXPECT_EQ(rec.gosubDepth, 3);
    EXPECT_EQ(rec.gosubStack[2], kCodeAt + 7);
    EXPECT_EQ(rec.gosubStack[3], 0);
    EXPECT_EQ(rec.ip, c.ip);
  }
}

TEST_F(Interpreter, NestedSubroutineCallsFillTheStackInOrder) {
  // byte 0: call -10; byte 10: call -20; byte 20: call -30 ...
  kx::Script code;
  for (int i = 0; i < 6; ++i) code.op(80).i32(-10 * (i + 1)).raw({0, 0, 0});
  code.op(0);
  krix_test::LoadAddonCode(&rec, kCodeAt, code);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(ProcessCommand(&rec), 0u) << i;
    EXPECT_EQ(rec.ip, kCodeAt + 10 * (i + 1)) << i;
  }
  EXPECT_EQ(rec.gosubDepth, 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(rec.gosubStack[i], kCodeAt + 10 * i + 7) << i;
}

TEST_F(Interpreter, SubroutineCallAtFullDepthHoldsAndWritesNothingButItsReason) {
  struct {
    AddonScript rec;
    AddonScript after;  // a canary record right behind gosubStack's owner
  } pair;
  InitScriptRecord(&pair.rec);
  std::memset(&pair.after, 0x5A, sizeof pair.after);
  pair.rec.isAddon = 1;
  pair.rec.baseOffset = 5000;
  pair.rec.gosubDepth = 6;
  for (int i = 0; i < 6; ++i) pair.rec.gosubStack[i] = 0x100 + i;
  krix_test::PutCode(kCodeAt, kx::Script().op(80).i32(-10));
  pair.rec.ip = kCodeAt;
  auto before = pair;
  NoteHoldReason(&before.rec, Reason::kHeldGosubStackFull);  // the one byte a hold writes
  Host().params[0] = 0x12345678;
  EXPECT_EQ(ProcessCommand(&pair.rec), 1u);
  EXPECT_EQ(pair.rec.ip, kCodeAt);
  EXPECT_EQ(std::memcmp(&before, &pair, sizeof pair), 0);
  // It holds again on the next pass rather than running on.
  EXPECT_EQ(ProcessCommand(&pair.rec), 1u);
  EXPECT_EQ(pair.rec.ip, kCodeAt);
}

TEST_F(Interpreter, OtherOpcodesGoToTheirHostGroup) {
  struct Case {
    uint16_t word;
    int group;
    uint32_t opcode;
    uint8_t notFlag;
  };
  const Case cases[] = {
      {0, 0, 0, 0},         {1, 0, 1, 0},         {3, 0, 3, 0},      {76, 0, 76, 0},
      {78, 0, 78, 0},       {79, 0, 79, 0},       {81, 0, 81, 0},    {99, 0, 99, 0},
      {100, 1, 100, 0},     {102, 1, 102, 0},     {177, 1, 177, 0},  {180, 1, 180, 0},
      {999, 9, 999, 0},     {1000, 10, 1000, 0},  {1499, 14, 1499, 0},
      {0x8000 | 1499, 14, 1499, 1}, {0x8000 | 4, 0, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "word 0x" << std::hex << c.word);
    SetUp();
    Load(kx::Script().word(c.word).i32(0));
    rec.notFlag = 1 - c.notFlag;
    ProcessCommand(&rec);
    ASSERT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.group, c.group);
    EXPECT_EQ(seen.opcode, c.opcode);
    EXPECT_EQ(seen.record, &rec);
    EXPECT_EQ(seen.ip, kCodeAt + 2) << "the handler reads its own operands";
    EXPECT_EQ(rec.notFlag, c.notFlag);
  }
}

TEST_F(Interpreter, HandlerResultsPassThroughUnchanged) {
  RegisterOpcode(1500, ExtendedStub);
  for (uint32_t result : {0u, 1u, 0x100u, 0xABCDEF01u, 0xFFFFFFFFu}) {
    for (uint16_t opcode : {uint16_t(5), uint16_t(1500)}) {
      SCOPED_TRACE(testing::Message() << "opcode " << opcode << " result 0x" << std::hex << result);
      stubResult = result;
      Load(kx::Script().op(opcode));
      EXPECT_EQ(ProcessCommand(&rec), result);
    }
  }
}

TEST_F(Interpreter, ExtendedOpcodesReachTheirOwnSlot) {
  struct Case {
    uint16_t word;
    int slot;
  };
  const Case cases[] = {{1500, 0},    {1526, 26},   {1599, 99},      {1600, 100},
                        {1650, 150},  {0x8000 | 1650, 150}, {32767, 31267}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "word 0x" << std::hex << c.word);
    SetUp();
    ExtendedOpcodeTable[c.slot] = ExtendedStub;  // every other slot is empty and would hold
    Load(kx::Script().word(c.word).i8(1));
    stubResult = 0;
    EXPECT_EQ(ProcessCommand(&rec), 0u);
    ASSERT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.record, &rec);
    EXPECT_EQ(seen.ip, kCodeAt + 2);
    EXPECT_EQ(rec.notFlag, c.word >> 15);
  }
}

TEST_F(Interpreter, EmptyExtendedSlotHoldsTheScriptOnItsCommand) {
  for (uint16_t word : {uint16_t(1500), uint16_t(1527), uint16_t(0x8000 | 1600), uint16_t(32767)}) {
    SCOPED_TRACE(word);
    SetUp();
    RegisterOpcode(1501, ExtendedStub);
    // The operand bytes after the opcode would decode as command 1501: holding must
    // not run on into them.
    Load(kx::Script().word(word).op(1501).op(1501));
    for (int pass = 0; pass < 2; ++pass) {
      EXPECT_EQ(ProcessCommand(&rec), 1u);
      EXPECT_EQ(rec.ip, kCodeAt);
    }
    EXPECT_EQ(seen.calls, 0);
  }
}

TEST_F(Interpreter, DispatchExtendedCalledDirectly) {
  rec.ip = kCodeAt + 2;  // as after the fetch
  EXPECT_EQ(DispatchExtended(&rec, 1650), 1u);
  EXPECT_EQ(rec.ip, kCodeAt);
  ExtendedOpcodeTable[150] = ExtendedStub;
  stubResult = 0x42;
  rec.ip = kCodeAt + 2;
  EXPECT_EQ(DispatchExtended(&rec, 1650), 0x42u);
  EXPECT_EQ(seen.record, &rec);
}

TEST_F(Interpreter, RegisterOpcodeKeepsTheFirstHandler) {
  EXPECT_EQ(RegisterOpcode(1500, ExtendedStub), 1);
  EXPECT_EQ(RegisterOpcode(1500, OtherStub), 0);
  EXPECT_EQ(ExtendedOpcodeTable[0], &ExtendedStub);
  Load(kx::Script().op(1500));
  ProcessCommand(&rec);
  EXPECT_EQ(seen.calls, 1);
}

TEST_F(Interpreter, RegisterOpcodeRange) {
  struct Case {
    uint32_t opcode;
    int result;
    int slot;  // -1: nothing may be stored anywhere
  };
  const Case cases[] = {
      {0, 0, -1},        {2, 0, -1},        {1499, 0, -1},       {1500, 1, 0},
      {1650, 1, 150},    {32767, 1, 31267}, {32799, 1, 31299},   {32800, 0, -1},
      {0x10000, 0, -1},  {0xFFFFFFFFu, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opcode);
    std::memset(ExtendedOpcodeTable, 0, sizeof ExtendedOpcodeTable);
    EXPECT_EQ(RegisterOpcode(c.opcode, ExtendedStub), c.result);
    for (int i = 0; i < kExtendedSlots; ++i) {
      if (i == c.slot)
        EXPECT_EQ(ExtendedOpcodeTable[i], &ExtendedStub);
      else if (ExtendedOpcodeTable[i])
        ADD_FAILURE() << "slot " << i << " written";
    }
  }
}

TEST_F(Interpreter, FillingTheTablesPutsTheHostGroupsBelowTheExtendedOnesAndEveryCommandInItsSlot) {
  GroupHandlerFn hostGroups[kHostGroupCount];
  for (int g = 0; g < kHostGroupCount; ++g) hostGroups[g] = reinterpret_cast<GroupHandlerFn>(0x1000 + g);
  for (int g = 0; g < kGroupCount; ++g) HandlerGroupTable[g] = nullptr;
  FillDispatchTables(hostGroups);
  for (int g = 0; g < kHostGroupCount; ++g) EXPECT_EQ(HandlerGroupTable[g], hostGroups[g]) << "group " << g;
  for (int g = kHostGroupCount; g < kGroupCount; ++g)
    if (HandlerGroupTable[g] != &DispatchExtended) ADD_FAILURE() << "group " << g;
  for (int i = 0; i < kCommandCount; ++i) EXPECT_NE(ExtendedOpcodeTable[i], nullptr) << "slot " << i;
  for (int i = kCommandCount; i < kExtendedSlots; ++i)
    if (ExtendedOpcodeTable[i]) ADD_FAILURE() << "slot " << i << " filled";
  // Each command sits in the slot of its own opcode.
  EXPECT_EQ(ExtendedOpcodeTable[0], &EndThisScript);
  EXPECT_EQ(ExtendedOpcodeTable[1], &EndScriptNamed);
  EXPECT_EQ(ExtendedOpcodeTable[9], &GetHostBuild);
  EXPECT_EQ(ExtendedOpcodeTable[18], &IsKeyPressed);
  EXPECT_EQ(ExtendedOpcodeTable[22], &GetFloatResult);
  EXPECT_EQ(ExtendedOpcodeTable[23], &Power);
  EXPECT_EQ(ExtendedOpcodeTable[24], &LogToBase);
  EXPECT_EQ(ExtendedOpcodeTable[26], &ReturnFromScriptFunction);
  for (const CommandEntry& c : kCommandTable)
    EXPECT_EQ(ExtendedOpcodeTable[c.opcode - 1500], c.handler) << c.name;
}

// ---- an add-on's reads stay inside its code ----

// The guard tail after the last byte reads as an opcode with no command: a script that
// runs off its end holds there, whether its last command ended on the last byte or an
// odd byte is left over, and the group handlers never see the guard.
TEST_F(Interpreter, AnAddonThatRunsOffItsEndHoldsAtTheEnd) {
  struct Case {
    const char* what;
    kx::Script code;
    int commands;  // that run before the hold
    int32_t heldAt;
  };
  const Case cases[] = {
      {"last command ends on the last byte", kx::Script().op(5).op(5), 2, 4},
      {"an odd byte left over", kx::Script().op(5).op(5).raw({0x05}), 2, 4},
      // The game's handler reads its cut-off i32 from the guard (type, 4 bytes).
      {"a game command's operand cut off by the end", kx::Script().op(5).raw({0x01, 0x02}), 1, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    krix_test::DebugLines debug;
    krix_test::LoadAddonCode(&rec, kCodeAt, c.code);
    for (int i = 0; i < c.commands; ++i) EXPECT_EQ(ProcessCommand(&rec), 0u);
    if (c.commands == 1) rec.ip += 5;  // as the game's handler would leave it
    for (int pass = 0; pass < 3; ++pass) {
      EXPECT_EQ(ProcessCommand(&rec), 1u);
      EXPECT_EQ(rec.ip, kCodeAt + c.heldAt);
    }
    EXPECT_EQ(seen.calls, c.commands) << "a group handler was reached past the end";
    ASSERT_EQ(debug.lines().size(), 1u);
    EXPECT_EQ(debug.lines()[0], "KRIX: noname +" + std::to_string(c.heldAt) + ": held: ran past the end of its code\n");
  }
}

// A negative target must name a byte of the code, whichever of the three opcodes
// carries it; the script holds on the command with nothing changed. Byte size-1 is the
// last good label. A not-taken jump-if-false does not use its target.
TEST_F(Interpreter, AddonLabelsOutsideTheCodeHold) {
  const int32_t size = 16;
  struct Case {
    uint16_t op;
    int32_t target;
    uint8_t condResult;
    bool held;
  };
  const Case cases[] = {
      {2, -(size - 1), 0, false},  {2, -size, 0, true},          {2, -(size + 1000), 0, true},
      {2, INT32_MIN, 0, true},     {77, -size, 0, true},         {77, -size, 1, false},
      {80, -size, 0, true},        {80, -(size - 1), 0, false},  {2, 0x7FFFFFF0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "op " << c.op << " target " << c.target << " cond " << int(c.condResult));
    SetUp();
    krix_test::DebugLines debug;
    kx::Script code;
    code.op(c.op).i32(c.target);
    while (code.size() < size) code.raw({0});
    krix_test::LoadAddonCode(&rec, kCodeAt, code);
    rec.condResult = c.condResult;
    const AddonScript before = rec;
    const uint32_t result = ProcessCommand(&rec);
    if (c.held) {
      EXPECT_EQ(result, 1u);
      EXPECT_EQ(rec.ip, kCodeAt);
      EXPECT_EQ(rec.gosubDepth, before.gosubDepth);
      EXPECT_EQ(std::memcmp(rec.gosubStack, before.gosubStack, sizeof rec.gosubStack), 0);
      EXPECT_EQ(debug.Count("+0: held: a jump to a label outside its code (" +
                            std::to_string(0u - static_cast<uint32_t>(c.target)) + ")"),
                1);
    } else {
      EXPECT_EQ(result, 0u);
      EXPECT_NE(rec.ip, kCodeAt);
      EXPECT_TRUE(debug.lines().empty());
    }
  }
}

// A target operand that the end cuts off is not read from the guard: an i32 target of
// which two bytes are missing, a u16 target missing one, a bare type byte.
TEST_F(Interpreter, AnAddonJumpWhoseTargetIsCutOffHolds) {
  const std::vector<kx::Script> codes = {
      kx::Script().op(0).op(2).raw({0x01, 0xF0, 0xFF}),
      kx::Script().op(0).op(80).raw({0x05, 0x10}),
      kx::Script().op(0).op(77).raw({0x02}),
  };
  for (const kx::Script& code : codes) {
    SetUp();
    krix_test::DebugLines debug;
    krix_test::LoadAddonCode(&rec, kCodeAt, code);
    EXPECT_EQ(ProcessCommand(&rec), 0u);
    for (int pass = 0; pass < 2; ++pass) {
      EXPECT_EQ(ProcessCommand(&rec), 1u);
      EXPECT_EQ(rec.ip, kCodeAt + 2);
    }
    EXPECT_EQ(rec.gosubDepth, 0);
    EXPECT_EQ(debug.Count("+2: held: ran past the end of its code"), 1);
  }
}

// The game's own scripts and an add-on running in the game's script memory (reached by
// an absolute jump) are not checked: a host label far past anything and an add-on
// command outside its buffer run as they always did.
TEST_F(Interpreter, TheGamesScriptsAndItsMemoryAreNotChecked) {
  krix_test::DebugLines debug;
  Load(kx::Script().op(2).i32(-100000));
  EXPECT_EQ(ProcessCommand(&rec), 0u);
  EXPECT_EQ(rec.ip, kHostLabelBase + 100000);

  SetUp();
  krix_test::LoadAddonCode(&rec, kCodeAt, kx::Script().op(0).op(0));
  krix_test::PutCode(0x300, kx::Script().op(80).i32(0x320));
  rec.ip = 0x300;
  EXPECT_EQ(ProcessCommand(&rec), 0u);
  EXPECT_EQ(rec.ip, 0x320);
  EXPECT_EQ(rec.gosubDepth, 1);
  EXPECT_TRUE(debug.lines().empty());
}

// An absolute target may lie anywhere in script memory, also where nothing can be read:
// the script is held on the command it cannot fetch there, once reported, a game
// script as an add-on, instead of the fetch ending the game. A guard page keeps its
// guard.
TEST_F(Interpreter, AFetchWhereNothingCanBeReadHoldsTheScriptThere) {
  ASSERT_TRUE(InstallFaultGuard());
  constexpr size_t kPage = 4096;
  auto* region = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4 * kPage, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(region, nullptr);
  VirtualAlloc(region + kPage, kPage, MEM_COMMIT, PAGE_NOACCESS);
  VirtualAlloc(region + 2 * kPage, kPage, MEM_COMMIT, PAGE_READWRITE | PAGE_GUARD);
  auto* released = static_cast<uint8_t*>(VirtualAlloc(nullptr, kPage, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  VirtualFree(released, 0, MEM_RELEASE);
  const struct {
    const char* what;
    const uint8_t* at;
  } cases[] = {
      {"reserved", region},
      {"no access", region + kPage},
      {"a guard page", region + 2 * kPage},
      {"released", released},
      {"the system's half of the address space", reinterpret_cast<const uint8_t*>(uintptr_t{0x80001000})},
      {"the last byte of a readable page", region + 4 * kPage - 1},
  };
  VirtualAlloc(region + 3 * kPage, kPage, MEM_COMMIT, PAGE_READWRITE);
  for (const auto& c : cases) {
    for (uint16_t addon : {0, 1}) {
      SCOPED_TRACE(testing::Message() << c.what << (addon ? ", an add-on" : ", a game script"));
      SetUp();
      krix_test::DebugLines debug;
      if (addon) krix_test::LoadAddonCode(&rec, kCodeAt, kx::Script().op(0));
      const int32_t ip = static_cast<int32_t>(reinterpret_cast<uintptr_t>(c.at) - reinterpret_cast<uintptr_t>(ScriptSpace));
      rec.ip = ip;  // where an absolute jump or a subroutine's return left it
      for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(ProcessCommand(&rec), 1u);
        EXPECT_EQ(rec.ip, ip);
      }
      EXPECT_EQ(seen.calls, 0);
      const int32_t where = addon ? static_cast<int32_t>(static_cast<uint32_t>(ip) - kCodeAt) : ip;
      EXPECT_EQ(debug.lines(), std::vector<std::string>{"KRIX: noname " + std::string(addon ? "+" : "@") +
                                                        std::to_string(where) +
                                                        ": held: its next command lies in memory that cannot be read\n"});
    }
  }
  MEMORY_BASIC_INFORMATION info{};
  VirtualQuery(region + 2 * kPage, &info, sizeof info);
  EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_READWRITE | PAGE_GUARD));
  VirtualFree(region, 0, MEM_RELEASE);
}

// Before an extended command of an add-on runs, operands that could reach past the end
// of its code are walked; one cut off holds the command before its handler sees it.
// Layouts in the command table's words.
TEST_F(Interpreter, ExtendedOperandsCutOffByTheEndHoldBeforeTheHandler) {
  struct Case {
    const char* what;
    const char* layout;
    kx::Script operands;
    bool runs;
    const char* reason;
  };
  const Case cases[] = {
      {"values that end on the last byte", "a:v b:V", kx::Script().i32(1).gvar(4), true, ""},
      {"a value cut off", "a:v b:v", kx::Script().i32(1).raw({0x01, 0x00}), false, "ran past the end"},
      // One byte short of the most the layout can take: the last byte would come from
      // the guard.
      {"nine bytes left where ten can be read", "a:v b:v", kx::Script().i32(1).raw({0x01, 0x02, 0x03, 0x04}), false,
       "ran past the end"},
      {"a variable missing", "a:v b:V", kx::Script().i32(1), false, "ran past the end"},
      {"an immediate as a variable takes one byte", "a:V", kx::Script().raw({0x01}), true, ""},
      {"a name field of five bytes", "name:N", kx::Script().raw({'a', 'b', 'c', 'd', 0}), false, "ran past the end"},
      {"a full name field", "name:N", kx::Script().name("abc"), true, ""},
      {"a list with its zero byte", "name:N list", kx::Script().name("abc").i8(4).end(), true, ""},
      {"a list without its zero byte", "name:N list", kx::Script().name("abc").i8(4).i8(5), false,
       "ran past the end"},
      {"a count that fits", "n:n values:a", kx::Script().i32(2).i8(1).i16(2), true, ""},
      {"a count of two with one value", "n:n values:a", kx::Script().i32(2).i8(1), false,
       "a count carries operands past the end of its code (2)"},
      {"a count of 0x7FFFFFFF", "n:n values:a", kx::Script().i32(0x7FFFFFFF).i8(1).i16(2), false,
       "a count carries operands past the end of its code (2147483647)"},
      {"a negative count reads nothing", "n:n values:a", kx::Script().i32(-5), true, ""},
      // An immediate count of any type is its 32 bits, those of a float too (the
      // tools read the same count).
      {"a count of float bits 1", "n:n values:a", kx::Script().f32(1.4e-45f).i8(1), true, ""},
      {"a count of float bits 2", "n:n values:a", kx::Script().f32(2.8e-45f).i8(1), false,
       "a count carries operands past the end of its code (2)"},
      {"a count of 16 bits", "n:n values:a", kx::Script().i16(2).i8(1), false,
       "a count carries operands past the end of its code (2)"},
      {"a count in a global", "x:v n:n values:a", kx::Script().i8(0).gvar(0x40).i8(1), false,
       "a count carries operands past the end of its code (3)"},
      {"results are not read by the call", "label:v n:n arguments:a results", kx::Script().i32(-2).i8(0), true,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    krix_test::DebugLines debug;
    SetGlobal(0x40, 3);
    ASSERT_EQ(RegisterOpcode(1600, ExtendedStub, c.layout), 1);
    kx::Script code;
    code.op(1600);
    for (uint8_t b : c.operands.bytes()) code.raw({b});
    krix_test::LoadAddonCode(&rec, kCodeAt, code);
    const uint32_t result = ProcessCommand(&rec);
    if (c.runs) {
      EXPECT_EQ(result, 0u);
      EXPECT_EQ(seen.calls, 1);
      EXPECT_TRUE(debug.lines().empty());
    } else {
      EXPECT_EQ(result, 1u);
      EXPECT_EQ(seen.calls, 0) << "the handler ran";
      EXPECT_EQ(rec.ip, kCodeAt);
      EXPECT_EQ(debug.Count(std::string("+0: held: ") + c.reason), 1) << (debug.lines().empty() ? "" : debug.lines()[0]);
    }
  }
}

// The same commands far from the end, in the game's own scripts, or standing in the
// game's memory are not walked: the handler runs whatever the operands say.
TEST_F(Interpreter, ExtendedOperandsAreOnlyCheckedForAnAddonInItsCode) {
  const kx::Script huge = kx::Script().op(1600).i32(0x7FFFFFFF);
  for (int where = 0; where < 2; ++where) {
    SCOPED_TRACE(where == 0 ? "host script" : "add-on command in the game's memory");
    SetUp();
    ASSERT_EQ(RegisterOpcode(1600, ExtendedStub, "n:n values:a"), 1);
    if (where == 0) {
      Load(huge);
    } else {
      krix_test::LoadAddonCode(&rec, kCodeAt, kx::Script().op(0));
      krix_test::PutCode(0x300, huge);
      rec.ip = 0x300;
    }
    EXPECT_EQ(ProcessCommand(&rec), 0u);
    EXPECT_EQ(seen.calls, 1);
  }
}

TEST_F(Interpreter, ALayoutThatCannotBeReadLeavesTheCommandUnregistered) {
  for (const char* layout : {"a:x", "a:vv", "a b c d e f g h i"}) {
    SCOPED_TRACE(layout);
    std::memset(ExtendedOpcodeTable, 0, sizeof ExtendedOpcodeTable);
    EXPECT_EQ(RegisterOpcode(1600, ExtendedStub, layout), 0);
    EXPECT_EQ(ExtendedOpcodeTable[100], nullptr);
  }
  for (const CommandEntry& c : kCommandTable) EXPECT_TRUE(ParseLayout(c.layout).ok()) << c.name;
}

// An opcode without a command inside the code is reported as such, not as the end.
TEST_F(Interpreter, AnOpcodeWithoutACommandInsideTheCodeIsNotTheEnd) {
  krix_test::DebugLines debug;
  krix_test::LoadAddonCode(&rec, kCodeAt, kx::Script().op(0).op(1650).op(0));
  EXPECT_EQ(ProcessCommand(&rec), 0u);
  EXPECT_EQ(ProcessCommand(&rec), 1u);
  EXPECT_EQ(rec.ip, kCodeAt + 2);
  EXPECT_EQ(debug.Count("+2: held: an opcode with no command (1650)"), 1);
}

// Every hold of an add-on keeps its reason in the record, also one the debug channel
// does not tell again: a second script of the same name held at the same offset. A
// game script's record has no tail, and a hold leaves the bytes after its 136 alone.
TEST_F(Interpreter, EveryHoldOfAnAddonKeepsItsReasonInTheRecord) {
  struct Case {
    const char* what;
    kx::Script code;
    int before;  // commands that run before the hold
    Reason reason;
  };
  const Case cases[] = {
      {"no command", kx::Script().op(1650), 0, Reason::kHeldNoCommand},
      {"past the end", kx::Script().op(0), 1, Reason::kHeldPastEnd},
      {"label outside", kx::Script().op(2).i32(-100), 0, Reason::kHeldLabelOutside},
      {"count past the end", kx::Script().op(1600).i32(0x7FFFFFFF), 0, Reason::kHeldCountPastEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    krix_test::DebugLines debug;
    ASSERT_EQ(RegisterOpcode(1600, ExtendedStub, "n:n values:a"), 1);
    for (int script = 0; script < 2; ++script) {
      std::memset(&rec, 0, sizeof rec);
      InitScriptRecord(&rec);
      krix_test::LoadAddonCode(&rec, kCodeAt, c.code);
      for (int i = 0; i < c.before; ++i) EXPECT_EQ(ProcessCommand(&rec), 0u);
      EXPECT_EQ(ProcessCommand(&rec), 1u);
      Reason kept{};
      ASSERT_TRUE(LastHoldReason(rec.loadStatus, &kept)) << "script " << script;
      EXPECT_EQ(kept, c.reason) << "script " << script;
      EXPECT_EQ(rec.loadStatus & ~kStatusHoldMask, 0u) << "another bit of loadStatus changed";
    }
    EXPECT_EQ(debug.lines().size(), 1u) << "the channel tells the second hold again";
  }
  // A game script holding on a full subroutine stack and on an opcode with no command.
  for (const kx::Script& code : {kx::Script().op(1650), kx::Script().op(80).i32(0)}) {
    SetUp();
    rec.gosubDepth = 6;
    std::memset(&rec.loadStatus, 0xA5, sizeof rec - krix::kHostRecordSize);
    const AddonScript before = rec;
    Load(code);
    EXPECT_EQ(ProcessCommand(&rec), 1u);
    EXPECT_EQ(std::memcmp(&rec.loadStatus, &before.loadStatus, sizeof rec - krix::kHostRecordSize), 0);
  }
}

TEST(CommandTable, OpcodesAscendFrom1500WithoutGaps) {
  for (int i = 0; i < kCommandCount; ++i) EXPECT_EQ(kCommandTable[i].opcode, 1500 + i) << kCommandTable[i].name;
}

}  // namespace
