// The extended command set: one list drives registration, the docs check and the
// assembler's command names.
#pragma once
#include <cstdint>

#include "engine/interpreter.h"

namespace krix {

// X(opcode, name, Handler, "operand layout") in ascending opcode order. The layout
// names each operand in code order (engine/operand_bounds.h has the words); it lets
// the step check an add-on's operands against the end of its code.
#define KRIX_COMMANDS(X)                                                                            \
  X(1500, end_this_script, EndThisScript, "")                                                       \
  X(1501, end_script_named, EndScriptNamed, "name:N")                                               \
  X(1502, start_addon_script, StartAddonScript, "name:N list")                                      \
  X(1503, write_memory, WriteMemory, "address:v size:v value:v protect:v")                          \
  X(1504, read_memory, ReadMemory, "address:v size:v protect:v result:V")                           \
  X(1505, call_function, CallFunction, "address:v n:n pops:v arguments:a list")                     \
  X(1506, call_function_with_result, CallFunctionWithResult, "address:v n:n pops:v arguments:a result:V list") \
  X(1507, call_method, CallMethod, "address:v object:v n:n pops:v arguments:a list")                \
  X(1508, call_method_with_result, CallMethodWithResult, "address:v object:v n:n pops:v arguments:a result:V list") \
  X(1509, get_host_build, GetHostBuild, "build:V")                                                  \
  X(1510, pool1_handle_to_address, Pool1HandleToAddress, "handle:v address:V")                      \
  X(1511, pool2_handle_to_address, Pool2HandleToAddress, "handle:v address:V")                      \
  X(1512, pool3_handle_to_address, Pool3HandleToAddress, "handle:v address:V")                      \
  X(1513, pool1_address_to_handle, Pool1AddressToHandle, "address:v handle:V")                      \
  X(1514, pool2_address_to_handle, Pool2AddressToHandle, "address:v handle:V")                      \
  X(1515, pool3_address_to_handle, Pool3AddressToHandle, "address:v handle:V")                      \
  X(1516, get_this_script_record, GetThisScriptRecord, "record:V")                                  \
  X(1517, get_script_record_named, GetScriptRecordNamed, "name:N record:V")                         \
  X(1518, is_key_pressed, IsKeyPressed, "key:v")                                                    \
  X(1519, find_in_pool1_near_point, FindInPool1NearPoint, "x:f y:f z:f radius:f continue:v exclude:v handle:V") \
  X(1520, find_in_pool2_near_point, FindInPool2NearPoint, "x:f y:f z:f radius:f continue:v exclude:v handle:V") \
  X(1521, find_in_pool3_near_point, FindInPool3NearPoint, "x:f y:f z:f radius:f continue:v handle:V") \
  X(1522, get_float_result, GetFloatResult, "result:V")                                             \
  X(1523, power, Power, "base:f exponent:f result:V")                                               \
  X(1524, log_to_base, LogToBase, "number:f base:f result:V")                                       \
  X(1525, call_script_function, CallScriptFunction, "label:v n:n arguments:a results")              \
  X(1526, return_from_script_function, ReturnFromScriptFunction, "m:n values:a")

#define KRIX_DECLARE_HANDLER(op, name, Handler, layout) uint32_t Handler(AddonScript* record);
KRIX_COMMANDS(KRIX_DECLARE_HANDLER)
#undef KRIX_DECLARE_HANDLER

struct CommandEntry {
  uint16_t opcode;
  const char* name;
  CommandHandler handler;
  const char* layout;
};

#define KRIX_COMMAND_ENTRY(op, name, Handler, layout) {op, #name, &Handler, layout},
inline constexpr CommandEntry kCommandTable[] = {KRIX_COMMANDS(KRIX_COMMAND_ENTRY)};
#undef KRIX_COMMAND_ENTRY

inline constexpr int kCommandCount = sizeof kCommandTable / sizeof kCommandTable[0];
static_assert(kCommandCount == 27);

}  // namespace krix
