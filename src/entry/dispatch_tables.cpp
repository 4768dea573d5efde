#include "entry/dispatch_tables.h"

#include "commands/command_table.h"
#include "engine/interpreter.h"

namespace krix {

void FillDispatchTables(const GroupHandlerFn (&hostGroups)[kHostGroupCount]) {
  for (int g = 0; g < kHostGroupCount; ++g) HandlerGroupTable[g] = hostGroups[g];
  for (int g = kHostGroupCount; g < kGroupCount; ++g) HandlerGroupTable[g] = DispatchExtended;
  for (const CommandEntry& c : kCommandTable) RegisterOpcode(c.opcode, c.handler);
}

}  // namespace krix
