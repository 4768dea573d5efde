// Writing (and reading) memory whose protection may forbid it: the game's code, which
// start-up patches, and any range a script accesses with the protect flag set.
//
// The range is handled one region at a time (a region being pages of one protection,
// as VirtualQuery reports them): that region's part is made readable, writable and
// executable, accessed through the fault guard, the instruction cache is flushed over
// what was written, and the region's own protection is put back. So every page ends
// with the protection it had, whatever mix of protections the range spans; a guard
// page gets its guard back.
//
// A range that reaches memory that is not committed (free, reserved, the kernel's
// range, past the top of the address space) is not touched at all. A committed
// no-access page is reachable this way: lifting its protection is what the flag is for.
// A committed region whose protection cannot be lifted (a view of a read-only file)
// stops the access there, through the fault guard: the regions before it are done.
#pragma once
#include <cstddef>
#include <cstdint>

namespace krix {

// Each returns true when the whole range was accessed; size 0 touches nothing.
bool WriteCode(uintptr_t address, const void* bytes, size_t size);
bool FillCode(uintptr_t address, uint8_t value, size_t size);
bool ReadLifted(uintptr_t address, void* out, size_t size);

}  // namespace krix
