#include "entry/dispatch_tables.h"

#include "commands/command_table.h"
#include "engine/interpreter.h"
#include "engine/operand_layout.h"

namespace krix {

// Only what registration needs: the names of the rows are for the tools and the docs,
// and would cost the DLL their bytes. The layouts are parsed by the compiler, so the
// DLL carries neither their text nor a parser.
struct Registration {
  uint16_t opcode;
  CommandHandler handler;
  OperandLayout layout;
};
#define KRIX_REGISTRATION(op, name, Handler, text, flags) {op, &Handler, ParseLayout(text).layout},
static constexpr Registration kRegistrations[] = {KRIX_COMMANDS(KRIX_REGISTRATION)};
#undef KRIX_REGISTRATION

void FillDispatchTables(const GroupHandlerFn (&hostGroups)[kHostGroupCount]) {
  for (int g = 0; g < kHostGroupCount; ++g) HandlerGroupTable[g] = hostGroups[g];
  for (int g = kHostGroupCount; g < kGroupCount; ++g) HandlerGroupTable[g] = DispatchExtended;
  for (const Registration& c : kRegistrations) RegisterOpcode(c.opcode, c.handler, &c.layout);
}

}  // namespace krix
