// Shared pieces of the unit tests: host memory (script space, parameter slots, the
// ActiveList head) that the test owns and points the library's globals at, fixtures
// that run script bytecode in it, and a fake host for the host's command groups.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "commands/command_table.h"
#include "engine/code_buffer.h"
#include "engine/condition.h"
#include "engine/interpreter.h"
#include "engine/operands.h"
#include "engine/script_record.h"
#include "engine/script_space.h"
#include "entry/dispatch_tables.h"
#include "host/host_build.h"
#include "kx_builder.h"

namespace krix_test {

// Bytecode comes from kx::Script, the builder the assembler is made of.
inline int32_t Size(const kx::Script& code) { return static_cast<int32_t>(code.size()); }

// A pointer, data or function, as the 32-bit value a script passes for it.
template <typename T>
uint32_t Address(T* p) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

inline constexpr int32_t kSpaceSize = 0x10000;  // every u16 global offset lands inside
inline constexpr uint32_t kCanary = 0xC0DEC0DEu;
inline constexpr int kCanarySlots = 4;

// One per process. The canary slots sit directly after the 32 parameter slots, so a
// write past the last slot shows there.
struct HostMemory {
  alignas(16) uint8_t space[kSpaceSize + 16];
  uint32_t params[krix::kParamCapacity];
  uint32_t paramCanary[kCanarySlots];
  krix::HostScriptRecord* activeHead;
};

inline HostMemory& Host() {
  static HostMemory memory;
  return memory;
}

// Clears the test-owned host memory and points ScriptSpace, ParamArray and the
// ActiveList head at it.
inline void BindHostMemory() {
  HostMemory& m = Host();
  std::memset(m.space, 0, sizeof m.space);
  std::memset(m.params, 0, sizeof m.params);
  for (uint32_t& c : m.paramCanary) c = kCanary;
  m.activeHead = nullptr;
  krix::ScriptSpace = m.space;
  krix::ParamArray = m.params;
  krix::ActiveListHead = &m.activeHead;
}

inline bool ParamCanaryIntact() {
  for (uint32_t c : Host().paramCanary)
    if (c != kCanary) return false;
  return true;
}

inline void PutCode(int32_t at, const kx::Script& code) {
  EXPECT_TRUE(code.ok()) << code.error();
  const std::vector<uint8_t> bytes = code.bytes();
  std::memcpy(Host().space + at, bytes.data(), bytes.size());
}

inline uint32_t Global(uint16_t offset) {
  uint32_t v;
  std::memcpy(&v, Host().space + offset, 4);
  return v;
}

inline void SetGlobal(uint16_t offset, uint32_t v) { std::memcpy(Host().space + offset, &v, 4); }

// Places `code` at `at` in the test's script memory laid out as the loader lays out an
// add-on's buffer (its size in the header before it, the guard tail after it) and
// makes it the add-on record's own code, with baseOffset and ip at its first byte.
// The buffer is not the library's: such a record must not be released.
inline void LoadAddonCode(krix::AddonScript* r, int32_t at, const kx::Script& code) {
  PutCode(at, code);
  const uint32_t size = static_cast<uint32_t>(code.size());
  uint8_t* buffer = Host().space + at;
  std::memcpy(buffer - krix::kCodeHeaderBytes, &size, sizeof size);
  std::memset(buffer + size, krix::kCodeGuardFill, krix::kCodeGuardBytes);
  r->isAddon = 1;
  r->codeBuffer = buffer;
  r->baseOffset = at;
  r->ip = at;
}

// Fixture: host memory bound, one initialised record whose code starts at kCodeAt.
class ScriptTest : public ::testing::Test {
 protected:
  static constexpr int32_t kCodeAt = 0x4000;

  void SetUp() override {
    BindHostMemory();
    std::memset(&rec, 0, sizeof rec);  // no add-on state: no buffer, frames or links
    krix::InitScriptRecord(&rec);
  }

  // Places `code` at kCodeAt and points the record's ip at it.
  void Load(const kx::Script& code) {
    PutCode(kCodeAt, code);
    rec.ip = kCodeAt;
  }

  int32_t Advanced() const { return rec.ip - kCodeAt; }

  krix::AddonScript rec;
};

// A stand-in for the host's own command groups: kFakeWait stops the script for now;
// kFakeAdd a b var stores a + b and makes the test true when the sum is above 0;
// every other host opcode does nothing and goes on.
inline constexpr uint16_t kFakeWait = 1, kFakeAdd = 5;

inline uint32_t __thiscall FakeHostGroup(krix::HostScriptRecord* r, uint32_t op) {
  switch (op) {
    case kFakeWait:
      return 1;
    case kFakeAdd:
      krix::CollectParams(r, 2);
      krix::ParamArray[0] += krix::ParamArray[1];
      krix::UpdateCondition(r, static_cast<int32_t>(krix::ParamArray[0]) > 0);
      krix::StoreParams(r, 1);
      return 0;
    default:
      return 0;
  }
}

// The dispatch tables as the library fills them at start-up, with the fake host
// behind every host group.
inline void InstallFakeHost() {
  krix::GroupHandlerFn groups[krix::kHostGroupCount];
  for (krix::GroupHandlerFn& g : groups) g = FakeHostGroup;
  krix::FillDispatchTables(groups);
}

// Fixture: the library's commands run on one add-on record, its code at kCodeAt.
class CommandTest : public ScriptTest {
 protected:
  static void SetUpTestSuite() { InstallFakeHost(); }
  void SetUp() override {
    ScriptTest::SetUp();
    rec.isAddon = 1;
  }

  // Runs the one command in `code`: it returns 0 and consumes exactly its operands.
  void Run(const kx::Script& code) {
    Load(code);
    EXPECT_EQ(krix::ProcessCommand(&rec), 0u);
    EXPECT_EQ(Advanced(), Size(code));
  }
};

}  // namespace krix_test
