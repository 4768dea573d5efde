// The library's command rows as plain data, read straight from commands/command_rows.h
// rather than through the registration table: the tools' tests build natively too,
// where the handlers' host records do not fit their 32-bit size checks.
#pragma once

#include <cstdint>

#include "commands/command_rows.h"

namespace library_rows {

struct Row {
  uint16_t opcode;
  const char* name;
  const char* layout;
  uint16_t flags;
};

using namespace krix;  // the rows' flags are the library's names

#define LIBRARY_ROW(op, name, Handler, layout, flags) {op, #name, layout, flags},
inline constexpr Row kRows[] = {KRIX_COMMANDS(LIBRARY_ROW)};
#undef LIBRARY_ROW

}  // namespace library_rows
