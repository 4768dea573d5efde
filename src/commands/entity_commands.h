// The pools the conversions and searches work on, bound per build at start-up.
#pragma once
#include <cstdint>

#include "host/entity_pool.h"
#include "host/host_services.h"

namespace krix {

extern EntityPool** PoolVariable[kPoolCount];
extern uint32_t PoolElementSize[kPoolCount];
extern PoolGetAtFn PoolGetAt[kPoolCount];
extern PoolGetIndexFn PoolGetIndex[kPoolCount];
extern int32_t ResumeIndex[kPoolCount];

// Binds the running build's pools; outside a known build nothing is bound.
void BindPools();

}  // namespace krix
