// The library's one way to get and give back memory.
//
// Everything the library owns (records, code buffers, call frames, text storage, the
// text index, native-call argument lists) comes from here. Running out of memory is
// an ordinary outcome inside a game: Allocate returns null and every caller has a
// soft path for it. The throwing or aborting forms of the language's allocation
// never appear in the library.
#pragma once
#include <cstddef>

namespace krix {

// Null when `bytes` cannot be had; never ends the process.
void* Allocate(size_t bytes);
// Accepts null.
void Release(void* block);

template <class T>
T* AllocateObject() {
  return static_cast<T*>(Allocate(sizeof(T)));
}

}  // namespace krix
