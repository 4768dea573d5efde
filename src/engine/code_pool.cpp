#include "engine/code_pool.h"

#include <cstring>

#include "engine/code_buffer.h"

namespace krix {

// Kept buffers in chains by size. While kept, a buffer's first code bytes hold the
// link to the next one of its chain; the guard tail makes room for it in any buffer.
static_assert(kCodeGuardBytes >= sizeof(uint8_t*), "a kept buffer must hold its link");

static constexpr uint32_t kChains = 256;
static uint8_t* chains[kChains];
static int keptCount = 0;

static uint32_t ChainOf(uint32_t bytes) { return (bytes * 0x9E3779B1u) >> 24; }

static uint8_t* LinkOf(const uint8_t* code) {
  uint8_t* next;
  std::memcpy(&next, code, sizeof next);
  return next;
}
static void SetLink(uint8_t* code, uint8_t* next) { std::memcpy(code, &next, sizeof next); }

void KeepCode(uint8_t* code) {
  if (!code) return;
  uint8_t*& head = chains[ChainOf(CodeSize(code))];
  SetLink(code, head);
  head = code;
  ++keptCount;
}

static uint8_t* TakeKept(uint32_t bytes) {
  const uint32_t chain = ChainOf(bytes);
  uint8_t* prev = nullptr;
  for (uint8_t* code = chains[chain]; code; prev = code, code = LinkOf(code)) {
    if (CodeSize(code) != bytes) continue;
    if (prev)
      SetLink(prev, LinkOf(code));
    else
      chains[chain] = LinkOf(code);
    --keptCount;
    WriteCodeGuard(code);
    return code;
  }
  return nullptr;
}

uint8_t* TakeCode(uint32_t bytes) {
  if (uint8_t* kept = keptCount ? TakeKept(bytes) : nullptr) return kept;
  uint8_t* code = AllocateCode(bytes);
  if (!code && keptCount) {
    ReleaseKeptCode();
    code = AllocateCode(bytes);
  }
  return code;
}

void ReleaseKeptCode() {
  for (uint8_t*& head : chains) {
    while (head) {
      uint8_t* next = LinkOf(head);
      ReleaseCode(head);
      head = next;
    }
  }
  keptCount = 0;
}

int KeptCodeCount() { return keptCount; }

}  // namespace krix
