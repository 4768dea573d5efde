// Registration with a layout's text, read at run time. The library registers its rows
// with layouts parsed when it is compiled; this file is for tests and benchmarks, and
// stays out of the DLL while nothing there calls it.
#include "engine/interpreter.h"

namespace krix {

int RegisterOpcode(uint32_t opcode, CommandHandler handler, const char* layout) {
  if (!layout) return RegisterOpcode(opcode, handler, static_cast<const OperandLayout*>(nullptr));
  const ParsedLayout parsed = ParseLayout(layout);
  if (!parsed.ok()) return 0;
  return RegisterOpcode(opcode, handler, &parsed.layout);
}

}  // namespace krix
