#include "engine/operand_bounds.h"

#include <cstring>

#include "engine/code_buffer.h"
#include "engine/operands.h"

namespace krix {

bool ParseOperandLayout(const char* text, OperandLayout* out) {
  OperandLayout layout{};
  uint32_t reach = 0;
  bool bounded = true;
  for (const char* p = text; *p;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    const char* end = p;
    while (*end && *end != ' ') ++end;
    const size_t n = static_cast<size_t>(end - p);
    const char* colon = static_cast<const char*>(std::memchr(p, ':', n));
    OperandItem item;
    if (n == 4 && std::memcmp(p, "list", 4) == 0) {
      item = OperandItem::kList;
    } else if (n == 7 && std::memcmp(p, "results", 7) == 0) {
      item = OperandItem::kResults;
    } else if (!colon) {
      item = OperandItem::kValue;
    } else if (colon + 2 != end) {
      return false;
    } else {
      switch (colon[1]) {
        case 'v':
        case 'f': item = OperandItem::kValue; break;
        case 'V': item = OperandItem::kVariable; break;
        case 'N': item = OperandItem::kName; break;
        case 'n': item = OperandItem::kCount; break;
        case 'a': item = OperandItem::kCounted; break;
        default: return false;
      }
    }
    if (layout.count == kMaxLayoutItems) return false;
    layout.items[layout.count++] = item;
    switch (item) {
      case OperandItem::kValue:
      case OperandItem::kCount: reach += ValueOperandBytes(kOperandInt32); break;
      case OperandItem::kVariable: reach += VariableOperandBytes(kOperandGlobal); break;
      case OperandItem::kName: reach += kNameSize; break;
      case OperandItem::kCounted:
      case OperandItem::kList: bounded = false; break;
      case OperandItem::kResults: break;
    }
    p = end;
  }
  layout.reach = bounded && reach < kUnboundedReach ? static_cast<uint8_t>(reach) : kUnboundedReach;
  *out = layout;
  return true;
}

// The value a count operand gives the handler, as CollectParams would deliver it into
// parameter slot `slot`; its bytes are known to lie inside the code.
static uint32_t CountValue(const AddonScript* r, const uint8_t* p, int slot) {
  switch (p[0]) {
    case kOperandInt32:
    case kOperandFloat: return Load32(p + 1);
    case kOperandGlobal: return Load32(ScriptSpace + Load16(p + 1));
    case kOperandLocal: {
      const uint32_t index = Load16(p + 1);
      return index < static_cast<uint32_t>(kLocalSlots) ? r->locals[index] : 0;
    }
    case kOperandU8: return p[1];
    case kOperandU16: return Load16(p + 1);
    default: return slot < kParamCapacity ? ParamArray[slot] : 0;  // left as it was
  }
}

OperandCheck CheckOperands(const AddonScript* r, const CodeExtent& code, const OperandLayout& layout) {
  const uint8_t* p = CodeAt(r->ip);
  const uint32_t left = code.Left(r->ip);
  const OperandCheck cutOff{Reason::kHeldPastEnd, 0, false};
  uint32_t at = 0;
  int valueSlot = 0;  // the parameter slot the next value goes to
  int32_t count = 0;
  for (int i = 0; i < layout.count; ++i) {
    switch (layout.items[i]) {
      case OperandItem::kValue:
      case OperandItem::kCount: {
        if (!ValueFits(p, at, left)) return cutOff;
        if (layout.items[i] == OperandItem::kCount)
          count = static_cast<int32_t>(CountValue(r, p + at, valueSlot));
        at += ValueOperandBytes(p[at]);
        ++valueSlot;
        break;
      }
      case OperandItem::kVariable:
        if (!VariableFits(p, at, left)) return cutOff;
        at += VariableOperandBytes(p[at]);
        break;
      case OperandItem::kName:
        if (static_cast<uint32_t>(kNameSize) > left - at) return cutOff;
        at += kNameSize;
        break;
      case OperandItem::kCounted:
        // Each operand takes at least a byte, so even a count of 0x7FFFFFFF ends at
        // the end of the code.
        for (int32_t k = 0; k < count; ++k) {
          if (!ValueFits(p, at, left))
            return {Reason::kHeldCountPastEnd, static_cast<uint32_t>(count), false};
          at += ValueOperandBytes(p[at]);
        }
        break;
      case OperandItem::kList:
        for (;;) {
          if (at >= left) return cutOff;
          if (p[at] == 0) break;
          if (ValueOperandBytes(p[at]) > left - at) return cutOff;
          at += ValueOperandBytes(p[at]);
        }
        ++at;
        break;
      case OperandItem::kResults:
        return {Reason::kHeldPastEnd, 0, true};
    }
  }
  return {Reason::kHeldPastEnd, 0, true};
}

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
