// KRIX's own commands as the compiler sees them: name, opcode, typed parameters,
// whether each is a test. The one place that reads the command rows for the compiler.
#pragma once

#include <string>
#include <vector>

#include "ast.h"

namespace krs {

struct CommandSig {
  std::string name;
  uint16_t opcode;
  std::vector<Param> params;
  bool test = false;
  bool endsScript = false;
  // Counted arguments, lists or result lists: written through native, function,
  // start and return instead of by name.
  bool special = false;
};

const std::vector<CommandSig>& KrixCommands();

}  // namespace krs
