#include "engine/operand_bounds.h"

#include "engine/code_buffer.h"
#include "engine/operands.h"

namespace krix {

namespace {

// Script memory from the command's first operand, bounded by the code's end by the walk.
struct ScriptReader : OperandReader {
  const AddonScript* r;
  const uint8_t* p;
  uint8_t Byte(uint32_t at) const { return p[at]; }
  // The value a count operand gives the handler, as CollectParams would deliver it
  // into parameter slot `slot`; its bytes are known to lie inside the code.
  CountRead CountOf(uint8_t type, uint32_t at, int slot) const {
    switch (type) {
      case kOperandGlobal: return {true, Load32(ScriptSpace + Load16(p + at + 1))};
      case kOperandLocal: {
        const uint32_t index = Load16(p + at + 1);
        return {true, index < static_cast<uint32_t>(kLocalSlots) ? r->locals[index] : 0};
      }
      default: return {true, slot < kParamCapacity ? ParamArray[slot] : 0};  // left as it was
    }
  }
  static constexpr bool kWalksResults = false;
};

}  // namespace

OperandCheck CheckOperands(const AddonScript* r, const CodeExtent& code, const OperandLayout& layout) {
  ScriptReader reader{{}, r, CodeAt(r->ip)};
  const WalkResult walk = WalkOperands(layout, code.Left(r->ip), reader);
  switch (walk.end) {
    case WalkEnd::kCutOff: return {Reason::kHeldPastEnd, 0, false};
    case WalkEnd::kCountCutOff: return {Reason::kHeldCountPastEnd, static_cast<uint32_t>(walk.count), false};
    default: return {Reason::kHeldPastEnd, 0, true};
  }
}

// Two global variables take 6 bytes, so at least 7 must be left: the last one holds the closing
// zero.
bool ResultVariablesInside(const CodeExtent& code, int32_t ip, int32_t n) {
  if (!code.Bounds(ip)) return true;  // a call made outside its code: the game's memory
  const uint8_t* p = CodeAt(ip);
  const uint32_t left = code.Left(ip);
  uint32_t at = 0;
  for (int32_t k = 0; k < n; ++k) {
    if (!VariableFits(p, at, left)) return false;
    at += VariableOperandBytes(p[at]);
  }
  return at < left;  // the zero byte after the results
}

// A list operand that the end of an add-on's code cuts off ends the list as its end
// would: it is not read.
bool ListGoesOn(const HostScriptRecord* r) {
  const uint8_t* p = CodeAt(r->ip);
  if (const AddonScript* addon = AsAddon(r)) {
    const CodeExtent code = ExtentOf(addon);
    if (code.Bounds(r->ip)) {
      const uint32_t left = code.Left(r->ip);
      if (!ValueFits(p, 0, left)) return false;
    }
  }
  return p[0] != 0;
}

void EndArgumentList(HostScriptRecord* r) {
  if (const AddonScript* addon = AsAddon(r)) {
    const CodeExtent code = ExtentOf(addon);
    if (code.Bounds(r->ip) && (code.Left(r->ip) == 0 || *CodeAt(r->ip) != 0)) {
      r->ip = static_cast<int32_t>(static_cast<uint32_t>(code.start) + code.size);
      return;
    }
  }
  Advance(r, 1);
}

void SkipArgumentList(HostScriptRecord* r) {
  while (ListGoesOn(r)) CollectParams(r, 1);
  EndArgumentList(r);
}

}  // namespace krix
