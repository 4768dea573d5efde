// Operand reading and writing.
//
// An operand is a type byte followed by its value, little-endian (the types and
// their value sizes: engine/bytecode.h).
//
// Everything here runs for every operand of every extended command, so it reads
// straight from script memory, switches once on the type byte and allocates nothing.
// None of it checks where the code ends: an add-on command whose operands could
// reach past the end of its code is checked before its handler runs
// (engine/operand_bounds.h), and the list readers below stop at that end.
#pragma once
#include <cstdint>
#include <cstring>

#include "engine/bytecode.h"
#include "engine/script_record.h"
#include "engine/script_space.h"

namespace krix {

inline uint8_t* CodeAt(int32_t ip) {
  return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(ScriptSpace) + static_cast<uint32_t>(ip));
}
inline uint16_t Load16(const uint8_t* p) { uint16_t v; std::memcpy(&v, p, 2); return v; }
inline uint32_t Load32(const uint8_t* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void Advance(HostScriptRecord* r, uint32_t n) { r->ip = static_cast<int32_t>(static_cast<uint32_t>(r->ip) + n); }

// A local index past the 18 slots reads as 0 and writes nowhere: the record has no
// such slot and the bytes after it belong to the library or to the next host record.
inline uint32_t* LocalSlot(HostScriptRecord* r, uint32_t index) {
  return index < static_cast<uint32_t>(kLocalSlots) ? r->LocalSlots() + index : nullptr;
}

// Reads one operand at ip; returns false (and consumes only the type byte) for the
// types that carry no value.
inline bool ReadOperand(HostScriptRecord* r, uint32_t* value) {
  const uint8_t* p = CodeAt(r->ip);
  switch (p[0]) {
    case kOperandInt32:
    case kOperandFloat:
      *value = Load32(p + 1);
      Advance(r, 5);
      return true;
    case kOperandGlobal:
      *value = Load32(ScriptSpace + Load16(p + 1));
      Advance(r, 3);
      return true;
    case kOperandLocal: {
      uint32_t* slot = LocalSlot(r, Load16(p + 1));
      *value = slot ? *slot : 0;
      Advance(r, 3);
      return true;
    }
    case kOperandU8:
      *value = p[1];
      Advance(r, 2);
      return true;
    case kOperandU16:
      *value = Load16(p + 1);
      Advance(r, 3);
      return true;
    default:
      Advance(r, 1);
      return false;
  }
}

inline void CollectParams(HostScriptRecord* r, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    uint32_t value;
    if (ReadOperand(r, &value) && i < kParamCapacity) ParamArray[i] = value;
  }
}

inline void StoreParams(HostScriptRecord* r, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t* p = CodeAt(r->ip);
    uint32_t* dest = nullptr;
    if (p[0] == kOperandGlobal) {
      dest = reinterpret_cast<uint32_t*>(ScriptSpace + Load16(p + 1));
    } else if (p[0] == kOperandLocal) {
      dest = LocalSlot(r, Load16(p + 1));
    } else {
      Advance(r, 1);  // an immediate in an output position: its value bytes are read next
      continue;
    }
    Advance(r, 3);
    if (dest && i < kParamCapacity) Store32(reinterpret_cast<uint8_t*>(dest), ParamArray[i]);
  }
}

// Lists ended by a zero byte (arguments of calls and starts). ListGoesOn is true while
// an operand of the list stands at ip; EndArgumentList then steps over the zero byte.
// An add-on's list also ends where its code ends, and at an operand cut off by that
// end: EndArgumentList leaves ip at the end of the code, and the next fetch holds
// the script as having run past it. (The commands with lists are checked before
// they run, so for them this is the second line.)
bool ListGoesOn(const HostScriptRecord* r);
void EndArgumentList(HostScriptRecord* r);

// Steps over the rest of a list and its zero byte.
void SkipArgumentList(HostScriptRecord* r);

}  // namespace krix
