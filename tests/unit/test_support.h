// Shared pieces of the unit tests: script bytecode in the host's own encoding, and
// host memory (script space, parameter slots, the ActiveList head) that the test owns
// and points the library's globals at.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "commands/float_bits.h"
#include "engine/script_record.h"
#include "engine/script_space.h"

namespace krix_test {

// Opcode word, then typed operands, little-endian:
//   1 i32 (4)  2 global offset (2)  3 local index (2)  4 u8 (1)  5 u16 (2)  6 f32 (4)
class Code {
 public:
  Code& op(uint16_t opcode, bool negate = false) { return put16(negate ? (opcode | 0x8000) : opcode); }
  Code& word(uint16_t w) { return put16(w); }
  Code& i32(int32_t v) { put8(1); return put32(static_cast<uint32_t>(v)); }
  Code& gvar(uint16_t offset) { put8(2); return put16(offset); }
  Code& lvar(uint16_t index) { put8(3); return put16(index); }
  Code& i8(uint8_t v) { put8(4); return put8(v); }
  Code& i16(uint16_t v) { put8(5); return put16(v); }
  Code& f32(float v) { put8(6); return put32(krix::FloatToBits(v)); }
  Code& end() { return put8(0); }
  Code& raw(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) put8(b);
    return *this;
  }
  int32_t size() const { return static_cast<int32_t>(bytes_.size()); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  Code& put8(uint8_t v) { bytes_.push_back(v); return *this; }
  Code& put16(uint16_t v) { put8(v & 0xFF); return put8(v >> 8); }
  Code& put32(uint32_t v) { put16(v & 0xFFFF); return put16(v >> 16); }
  std::vector<uint8_t> bytes_;
};

inline constexpr int32_t kSpaceSize = 0x10000;  // every u16 global offset lands inside
inline constexpr uint32_t kCanary = 0xC0DEC0DEu;
inline constexpr int kCanarySlots = 4;

// One per process. The canary slots sit directly after the 32 parameter slots, so a
// write past the last slot shows there.
struct HostMemory {
  alignas(16) uint8_t space[kSpaceSize + 16];
  uint32_t params[krix::kParamCapacity];
  uint32_t paramCanary[kCanarySlots];
  krix::AddonScript* activeHead;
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

inline void PutCode(int32_t at, const Code& code) {
  std::memcpy(Host().space + at, code.bytes().data(), code.bytes().size());
}

inline uint32_t Global(uint16_t offset) {
  uint32_t v;
  std::memcpy(&v, Host().space + offset, 4);
  return v;
}

inline void SetGlobal(uint16_t offset, uint32_t v) { std::memcpy(Host().space + offset, &v, 4); }

// Fixture: host memory bound, one initialised record whose code starts at kCodeAt.
class ScriptTest : public ::testing::Test {
 protected:
  static constexpr int32_t kCodeAt = 0x4000;

  void SetUp() override {
    BindHostMemory();
    krix::InitScriptRecord(&rec);
    rec.loadStatus = 0;
    rec.codeBuffer = nullptr;
    rec.baseOffset = 0;
    rec.callFrames = nullptr;
    rec.nextAddon = nullptr;
    rec.prevAddon = nullptr;
  }

  // Places `code` at kCodeAt and points the record's ip at it.
  void Load(const Code& code) {
    PutCode(kCodeAt, code);
    rec.ip = kCodeAt;
  }

  int32_t Advanced() const { return rec.ip - kCodeAt; }

  krix::AddonScript rec;
};

}  // namespace krix_test
