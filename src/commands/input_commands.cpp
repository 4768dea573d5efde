// is_key_pressed.
#include <windows.h>

#include "commands/command_table.h"
#include "engine/condition.h"
#include "engine/operands.h"

namespace krix {

// Held means the whole high byte of the key state is set, not bit 15 alone.
uint32_t IsKeyPressed(HostScriptRecord* r) {
  CollectParams(r, 1);
  uint16_t state = static_cast<uint16_t>(GetKeyState(static_cast<int>(ParamArray[0])));
  UpdateCondition(r, (state >> 8) == 0xFF);
  return 0;
}

}  // namespace krix
