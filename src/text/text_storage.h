// Storage for text entries and their texts: large blocks carved in order.
//
// Entries live as long as the process and are never released one by one, so one
// allocation per block serves many lines instead of two allocations per line, and
// each text takes exactly its length and terminator.
#pragma once
#include <cstddef>
#include <cstdint>

namespace krix {

// Just under 64 KB, so that a block and the heap's own header fit in 64 KB, and no
// power of two.
inline constexpr size_t kTextBlockBytes = 64 * 1024 - 64;
// Blocks of a large load: fewer allocations. Only taken while the load expects to
// fill them, so a small table holds no more than before.
inline constexpr size_t kTextLargeBlockBytes = 256 * 1024 - 64;

class TextStorage {
 public:
  // Room for `bytes` (at most kTextBlockBytes) at the current position, from a fresh
  // block when the current one has too little left; null when no block can be had.
  // Nothing is taken until Commit.
  void* Room(size_t bytes) { return bytes <= left_ ? next_ : NewBlock(bytes); }
  // Takes the first `bytes` of the room just asked for.
  void Commit(size_t bytes) {
    bytes = (bytes + kAlign - 1) & ~(kAlign - 1);
    next_ += bytes;
    left_ -= bytes;
    committed_ += bytes;
    ++entries_;
  }
  // Entries the load still expects to store, to choose the size of the next block.
  void Expect(uint64_t entries) { expected_ = entries; }
  // Bytes of every block taken so far, used or not.
  size_t BlockBytes() const { return blockBytes_; }

 private:
  void* NewBlock(size_t bytes);
  // An entry's pointers; blocks are a multiple of it, so a rounded Commit always fits.
  static constexpr size_t kAlign = 4;
  static_assert(kTextBlockBytes % kAlign == 0);
  uint8_t* next_ = nullptr;
  size_t left_ = 0;
  size_t blockBytes_ = 0;
  uint64_t committed_ = 0, entries_ = 0, expected_ = 0;
};

}  // namespace krix
