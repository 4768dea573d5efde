// The stand-in game's opcodes as the decoder takes names: the trace prints the
// game's commands by name.
#pragma once
#include "host_opcodes.h"
#include "kx_decode.h"

namespace kxrun {

inline kxdis::OpcodeNames StandinOpcodeNames() {
  kxdis::OpcodeNames names;
  for (const host::HostOpcode& o : host::kHostOpcodes) names.entries.push_back({o.name, o.opcode, o.layout, true});
  return names;
}

}  // namespace kxrun
