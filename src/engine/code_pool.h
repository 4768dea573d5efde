// Code buffers kept from one reload for the next.
//
// A reload mostly loads the same files as the one before it. Their new code taken
// from the heap would land in fresh pages, each paying a fault on first touch, which
// costs about as much as reading the file; taken from here it lands in memory the
// game already had. Only buffers that nothing can reach go in: the code of records
// already released (never of a record retired but still pending). A buffer comes
// back for a file of exactly its size; every reload then gives back to the heap what
// it did not take, so what is kept between two reloads is at most the code of the
// records the last reload ended. A load that finds no memory gives it all back first.
#pragma once
#include <cstdint>

namespace krix {

// Keeps a buffer of AllocateCode for a later TakeCode; accepts null.
void KeepCode(uint8_t* code);
// A kept buffer of exactly `bytes` of code (guard written again) or a new one; null
// only when the heap has no room even after every kept buffer went back to it.
uint8_t* TakeCode(uint32_t bytes);
// Gives every kept buffer back to the heap.
void ReleaseKeptCode();
// The number of buffers kept now.
int KeptCodeCount();

}  // namespace krix
