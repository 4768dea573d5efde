// The extended command set: one list drives registration, the docs check and the
// assembler's command names.
#pragma once
#include <cstdint>

#include "engine/interpreter.h"

namespace krix {

// X(opcode, name, Handler) in ascending opcode order.
#define KRIX_COMMANDS(X)                                            \
  X(1500, end_this_script, EndThisScript)                           \
  X(1501, end_script_named, EndScriptNamed)                         \
  X(1502, start_addon_script, StartAddonScript)                     \
  X(1503, write_memory, WriteMemory)                                \
  X(1504, read_memory, ReadMemory)                                  \
  X(1505, call_function, CallFunction)                              \
  X(1506, call_function_with_result, CallFunctionWithResult)        \
  X(1507, call_method, CallMethod)                                  \
  X(1508, call_method_with_result, CallMethodWithResult)            \
  X(1509, get_host_build, GetHostBuild)                             \
  X(1510, pool1_handle_to_address, Pool1HandleToAddress)            \
  X(1511, pool2_handle_to_address, Pool2HandleToAddress)            \
  X(1512, pool3_handle_to_address, Pool3HandleToAddress)            \
  X(1513, pool1_address_to_handle, Pool1AddressToHandle)            \
  X(1514, pool2_address_to_handle, Pool2AddressToHandle)            \
  X(1515, pool3_address_to_handle, Pool3AddressToHandle)            \
  X(1516, get_this_script_record, GetThisScriptRecord)              \
  X(1517, get_script_record_named, GetScriptRecordNamed)            \
  X(1518, is_key_pressed, IsKeyPressed)                             \
  X(1519, find_in_pool1_near_point, FindInPool1NearPoint)           \
  X(1520, find_in_pool2_near_point, FindInPool2NearPoint)           \
  X(1521, find_in_pool3_near_point, FindInPool3NearPoint)           \
  X(1522, get_float_result, GetFloatResult)                         \
  X(1523, power, Power)                                             \
  X(1524, log_to_base, LogToBase)                                   \
  X(1525, call_script_function, CallScriptFunction)                 \
  X(1526, return_from_script_function, ReturnFromScriptFunction)

#define KRIX_DECLARE_HANDLER(op, name, Handler) uint32_t Handler(AddonScript* record);
KRIX_COMMANDS(KRIX_DECLARE_HANDLER)
#undef KRIX_DECLARE_HANDLER

struct CommandEntry {
  uint16_t opcode;
  const char* name;
  CommandHandler handler;
};

#define KRIX_COMMAND_ENTRY(op, name, Handler) {op, #name, &Handler},
inline constexpr CommandEntry kCommandTable[] = {KRIX_COMMANDS(KRIX_COMMAND_ENTRY)};
#undef KRIX_COMMAND_ENTRY

inline constexpr int kCommandCount = sizeof kCommandTable / sizeof kCommandTable[0];
static_assert(kCommandCount == 27);

}  // namespace krix
