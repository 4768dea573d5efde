// get_host_build.
#include "commands/command_table.h"
#include "engine/operands.h"
#include "host/host_build.h"

namespace krix {

uint32_t GetHostBuild(HostScriptRecord* r) {
  ParamArray[0] = static_cast<uint32_t>(HostBuild);
  StoreParams(r, 1);
  return 0;
}

}  // namespace krix
