// The game's three element pools and its handle conversions:
// handle = (slot << 8) | flag byte of the slot.
#include <vector>

#include "game_state.h"
#include "host_sim.h"

namespace host {

namespace {

std::vector<uint8_t> poolElements[3];
std::vector<uint8_t> poolFlags[3];

// Both conversions are recorded alike: the pool, its number, what was asked and the
// answer, with the stack pointer the call came in with.
uint32_t Recorded(Fn fn, int espSlot, EntityPool* pool, int p, uint32_t asked, uint32_t result) {
  Call c{fn};
  c.self = reinterpret_cast<uint32_t>(pool);
  c.a[0] = p;
  c.a[1] = asked;
  c.a[2] = result;
  c.entryEsp = gEntryEsp[espSlot];
  RecordCall(std::move(c));
  return result;
}

uint32_t PoolGetAtImpl(int p, EntityPool* pool, uint32_t handle) {
  uint32_t result = 0;
  if (pool) {
    uint32_t slot = handle >> 8;
    if (slot < static_cast<uint32_t>(pool->size) && pool->flags[slot] == (handle & 0xFF))
      result = reinterpret_cast<uint32_t>(pool->elements + slot * kPoolElementSize[p]);
  }
  return Recorded(Fn::PoolGetAt, kFnPoolGetAt0 + p, pool, p, handle, result);
}

uint32_t PoolGetIndexImpl(int p, EntityPool* pool, uint32_t address) {
  uint32_t result = 0xFFFFFFFFu;
  if (pool && pool->size > 0) {
    uint32_t offset = address - reinterpret_cast<uint32_t>(pool->elements);
    uint32_t slot = offset / kPoolElementSize[p];
    if (slot < static_cast<uint32_t>(pool->size)) result = (slot << 8) | pool->flags[slot];
  }
  return Recorded(Fn::PoolGetIndex, kFnPoolGetIndex0 + p, pool, p, address, result);
}

template <int P>
uint32_t __thiscall PoolGetAt(EntityPool* pool, uint32_t handle) {
  return PoolGetAtImpl(P, pool, handle);
}
template <int P>
uint32_t __thiscall PoolGetIndex(EntityPool* pool, uint32_t address) {
  return PoolGetIndexImpl(P, pool, address);
}

}  // namespace

void AddPoolTargets(HostTargets* t) {
  auto P = [](auto f) { return reinterpret_cast<const void*>(f); };
  t->fn[kFnPoolGetAt0 + 0] = P(&PoolGetAt<0>);
  t->fn[kFnPoolGetAt0 + 1] = P(&PoolGetAt<1>);
  t->fn[kFnPoolGetAt0 + 2] = P(&PoolGetAt<2>);
  t->fn[kFnPoolGetIndex0 + 0] = P(&PoolGetIndex<0>);
  t->fn[kFnPoolGetIndex0 + 1] = P(&PoolGetIndex<1>);
  t->fn[kFnPoolGetIndex0 + 2] = P(&PoolGetIndex<2>);
}

EntityPool* SetPool(int p, int slots) {
  poolElements[p].assign(static_cast<size_t>(slots) * kPoolElementSize[p] + 1, 0);
  poolFlags[p].assign(static_cast<size_t>(slots) + 1, 0);
  auto* pool = reinterpret_cast<EntityPool*>(kHostPools + 16 * p);
  pool->elements = poolElements[p].data();
  pool->flags = poolFlags[p].data();
  pool->size = slots;
  SetPoolVariable(p, pool);
  return pool;
}

uint8_t* PoolElement(int p, int slot) { return poolElements[p].data() + static_cast<size_t>(slot) * kPoolElementSize[p]; }

void SetPoolVariable(int p, EntityPool* pool) { *reinterpret_cast<EntityPool**>(Build().poolVariable[p]) = pool; }

}  // namespace host
