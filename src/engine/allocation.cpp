// Kept alone in its file: unit tests that watch the library's memory link their own
// definitions of these two functions in its place.
#include "engine/allocation.h"

#include <cstdlib>

namespace krix {

void* Allocate(size_t bytes) { return std::malloc(bytes); }
void Release(void* block) { std::free(block); }

}  // namespace krix
