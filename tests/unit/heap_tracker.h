// Replaces the program's allocator so that a test can tell a released block from a
// live one, count what the library holds and refuse it an allocation. Include it in
// the one source file of a test program; it defines the library's krix::Allocate and
// krix::Release (in place of the library's own) and the global operator new and delete.
//
// Each block carries a header with a live/dead mark. With `quarantine` on, released
// blocks are filled and never handed back, so a later look at the header still tells
// "released" and nothing new can take the address of a released record. Only the
// library's blocks count in `liveBlocks`: the test's own containers do not disturb it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace track {
constexpr uint32_t kLive = 0x4556494C;
constexpr uint32_t kDead = 0x44414544;
struct alignas(16) Header {
  uint32_t magic;
  uint32_t size;
  bool library;
};
inline int liveBlocks = 0;
inline int badFrees = 0;
inline bool quarantine = false;
inline size_t failSize = 0;  // the library's next allocation of exactly this size fails

inline void* Allocate(size_t n, bool library) {
  auto* h = static_cast<Header*>(std::malloc(sizeof(Header) + n));
  if (!h) return nullptr;
  h->magic = kLive;
  h->size = static_cast<uint32_t>(n);
  h->library = library;
  std::memset(h + 1, 0xCD, n);
  if (library) ++liveBlocks;
  return h + 1;
}
inline void* AllocateForLibrary(size_t n) {
  if (failSize != 0 && n == failSize) {
    failSize = 0;
    return nullptr;
  }
  return Allocate(n, true);
}
inline void Release(void* p) {
  if (!p) return;
  Header* h = static_cast<Header*>(p) - 1;
  if (h->magic != kLive) {
    ++badFrees;
    return;
  }
  h->magic = kDead;
  if (h->library) --liveBlocks;
  if (quarantine) {
    std::memset(p, 0xDD, h->size);
    return;
  }
  std::free(h);
}
inline bool IsLive(const void* p) { return p && (static_cast<const Header*>(p) - 1)->magic == kLive; }
// Only meaningful while quarantine is on: otherwise the header went with the block.
inline bool IsReleased(const void* p) { return p && (static_cast<const Header*>(p) - 1)->magic == kDead; }
}  // namespace track

namespace krix {
void* Allocate(size_t n) { return track::AllocateForLibrary(n); }
void Release(void* p) { track::Release(p); }
}  // namespace krix

void* operator new(size_t n) {
  void* p = track::Allocate(n, false);
  if (!p) std::abort();
  return p;
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { track::Release(p); }
void operator delete[](void* p) noexcept { track::Release(p); }
void operator delete(void* p, size_t) noexcept { track::Release(p); }
void operator delete[](void* p, size_t) noexcept { track::Release(p); }
