// The six pool conversions, the three searches near a point.
#include "commands/entity_commands.h"

#include <cmath>
#include <cstring>

#include "commands/command_table.h"
#include "commands/float_bits.h"
#include "engine/condition.h"
#include "engine/operands.h"
#include "host/host_build.h"

namespace krix {

EntityPool** PoolVariable[kPoolCount];
uint32_t PoolElementSize[kPoolCount];
PoolGetAtFn PoolGetAt[kPoolCount];
PoolGetIndexFn PoolGetIndex[kPoolCount];
int32_t ResumeIndex[kPoolCount];

void BindPools() {
  const BuildLayout* b = RunningBuild();
  if (!b) return;
  for (int k = 0; k < kPoolCount; ++k) {
    PoolVariable[k] = reinterpret_cast<EntityPool**>(static_cast<uintptr_t>(b->poolVariable[k]));
    PoolElementSize[k] = b->poolElementSize[k];
    PoolGetAt[k] = reinterpret_cast<PoolGetAtFn>(static_cast<uintptr_t>(b->poolGetAt[k]));
    PoolGetIndex[k] = reinterpret_cast<PoolGetIndexFn>(static_cast<uintptr_t>(b->poolGetIndex[k]));
  }
}

// A pool variable that holds no pool (the host has not created it yet) converts to 0
// without calling the host method on a null object.
static uint32_t Convert(HostScriptRecord* r, int k, bool toAddress) {
  CollectParams(r, 1);
  EntityPool* pool = *PoolVariable[k];
  uint32_t in = ParamArray[0];
  ParamArray[0] = !pool ? 0 : toAddress ? PoolGetAt[k](pool, in) : PoolGetIndex[k](pool, in);
  StoreParams(r, 1);
  return 0;
}

uint32_t Pool1HandleToAddress(HostScriptRecord* r) { return Convert(r, 0, true); }
uint32_t Pool2HandleToAddress(HostScriptRecord* r) { return Convert(r, 1, true); }
uint32_t Pool3HandleToAddress(HostScriptRecord* r) { return Convert(r, 2, true); }
uint32_t Pool1AddressToHandle(HostScriptRecord* r) { return Convert(r, 0, false); }
uint32_t Pool2AddressToHandle(HostScriptRecord* r) { return Convert(r, 1, false); }
uint32_t Pool3AddressToHandle(HostScriptRecord* r) { return Convert(r, 2, false); }

static float FieldFloat(const uint8_t* e, uint32_t offset) {
  float f;
  std::memcpy(&f, e + offset, 4);
  return f;
}
static uint32_t FieldWord(const uint8_t* e, uint32_t offset) {
  uint32_t v;
  std::memcpy(&v, e + offset, 4);
  return v;
}

static bool PassesElementTests(int k, const uint8_t* e, bool exclude) {
  if (k == 0) {
    if (FieldWord(e, kPool1Presence) == 0) return false;
    uint32_t kind = FieldWord(e, kPool1Kind);
    if (exclude && (kind == 0x36 || kind == 0x37)) return false;
  } else if (k == 1 && exclude) {
    if ((e[kPool2KindByte] & 0xF8) == 0x28 || (e[kPool2FlagByte] & 1)) return false;
  }
  return true;
}

// Differences rounded to single; the sum of squares in double; rounded to single;
// the root as a double power of 0.5, rounded to single. A NaN fails the comparison.
static bool WithinRadius(const uint8_t* e, float x, float y, float z, float radius) {
  float dx = RoundToFloat(static_cast<long double>(FieldFloat(e, kElementPosition)) - x);
  float dy = RoundToFloat(static_cast<long double>(FieldFloat(e, kElementPosition + 4)) - y);
  float dz = RoundToFloat(static_cast<long double>(FieldFloat(e, kElementPosition + 8)) - z);
  double xy = RoundToDouble(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
  float s = RoundToFloat(RoundToDouble(xy + static_cast<double>(dz) * dz));
  float d = DoubleResultToFloat(std::pow(static_cast<double>(s), 0.5));
  return radius >= d;
}

// The first match scanning down from the start slot, not the nearest one. A continued
// search resumes below the slot found last and may wrap once to the top. A resume
// position above the pool's current size (the pool shrank) starts from the top; a
// missing pool finds nothing.
static uint32_t FindNearPoint(HostScriptRecord* r, int k, bool hasExclusion) {
  CollectParams(r, hasExclusion ? 6 : 5);
  float x = BitsToFloat(ParamArray[0]), y = BitsToFloat(ParamArray[1]), z = BitsToFloat(ParamArray[2]);
  float radius = BitsToFloat(ParamArray[3]);
  bool resume = (ParamArray[4] & 0xFF) != 0;
  bool exclude = hasExclusion && (ParamArray[5] & 0xFF) != 0;

  if (EntityPool* pool = *PoolVariable[k]) {
    int32_t size = pool->size;
    int32_t start = size;
    bool wrap = false;
    if (resume) {
      wrap = true;
      if (ResumeIndex[k] != 0 && ResumeIndex[k] <= size) start = ResumeIndex[k];
    }
    for (;;) {
      for (int32_t i = start - 1; i >= 0; --i) {
        if (pool->flags[i] & 0x80) continue;
        const uint8_t* e = pool->elements + static_cast<uint32_t>(i) * PoolElementSize[k];
        if (!PassesElementTests(k, e, exclude) || !WithinRadius(e, x, y, z, radius)) continue;
        ParamArray[0] = PoolGetIndex[k](pool, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(e)));
        UpdateCondition(r, 1);
        StoreParams(r, 1);
        ResumeIndex[k] = i;
        return 0;
      }
      if (!wrap) break;
      wrap = false;
      start = size;
    }
  }
  ParamArray[0] = 0;
  UpdateCondition(r, 0);
  StoreParams(r, 1);
  return 0;
}

uint32_t FindInPool1NearPoint(HostScriptRecord* r) { return FindNearPoint(r, 0, true); }
uint32_t FindInPool2NearPoint(HostScriptRecord* r) { return FindNearPoint(r, 1, true); }
uint32_t FindInPool3NearPoint(HostScriptRecord* r) { return FindNearPoint(r, 2, false); }

}  // namespace krix
