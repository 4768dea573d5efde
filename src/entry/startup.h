// The start-up sequence: what runs when the library is loaded, in its one order.
#pragma once

namespace krix {

// Static initialisation: tells the build, binds the screen record, empties the lists.
void PrepareAtLoad();

// Process attach: outside a known build nothing is touched and the answer is false
// (the load is refused); otherwise every table is filled and every patch written.
bool StartLibrary();

}  // namespace krix
