// Filling the two dispatch tables, the one place that knows both the engine's tables
// and the command set. The library's start-up and the unit tests fill them alike.
#pragma once
#include "host/host_services.h"

namespace krix {

// Host groups 0-14 get `hostGroups` (the running build's own handlers, or a test's
// stand-ins); every group above goes to DispatchExtended; each of the library's
// commands is registered in the slot of its opcode.
void FillDispatchTables(const GroupHandlerFn (&hostGroups)[kHostGroupCount]);

}  // namespace krix
