// The extended command set, one row per command:
//
//   X(opcode, name, Handler, "operand layout", flags)
//
// in ascending opcode order from 1500. This is the only list of the commands:
// registration (command_table.h), the assembler, the disassembler, the runner, the
// docs check and the tests all read it. It carries no types of the library, so the
// tools include it without linking any handler.
//
// The layout's words are told in engine/operand_layout.h, the flags (what a command
// does to the flow of its script) in engine/bytecode.h; the tools know a command of a
// kind by its flags alone.
#pragma once

#include "engine/bytecode.h"

#define KRIX_COMMANDS(X)                                                                                          \
  X(1500, end_this_script, EndThisScript, "", kEndsScript)                                                        \
  X(1501, end_script_named, EndScriptNamed, "name:N", kEndsNamedScript | kNamesRunningScript)                     \
  X(1502, start_addon_script, StartAddonScript, "name:N list", kStartsScript)                                     \
  X(1503, write_memory, WriteMemory, "address:i size:i value:v protect:i", kAccessesMemory)                       \
  X(1504, read_memory, ReadMemory, "address:i size:i protect:i result:Vi", kAccessesMemory)                       \
  X(1505, call_function, CallFunction, "address:i n:n pops:i arguments:a list", kCallsNative)                     \
  X(1506, call_function_with_result, CallFunctionWithResult, "address:i n:n pops:i arguments:a result:Vi list",   \
    kCallsNative)                                                                                                 \
  X(1507, call_method, CallMethod, "address:i object:i n:n pops:i arguments:a list", kCallsNative | kCallsMethod) \
  X(1508, call_method_with_result, CallMethodWithResult,                                                          \
    "address:i object:i n:n pops:i arguments:a result:Vi list", kCallsNative | kCallsMethod)                      \
  X(1509, get_host_build, GetHostBuild, "build:Vi", 0)                                                            \
  X(1510, pool1_handle_to_address, Pool1HandleToAddress, "handle:i address:Vi", 0)                                \
  X(1511, pool2_handle_to_address, Pool2HandleToAddress, "handle:i address:Vi", 0)                                \
  X(1512, pool3_handle_to_address, Pool3HandleToAddress, "handle:i address:Vi", 0)                                \
  X(1513, pool1_address_to_handle, Pool1AddressToHandle, "address:i handle:Vi", 0)                                \
  X(1514, pool2_address_to_handle, Pool2AddressToHandle, "address:i handle:Vi", 0)                                \
  X(1515, pool3_address_to_handle, Pool3AddressToHandle, "address:i handle:Vi", 0)                                \
  X(1516, get_this_script_record, GetThisScriptRecord, "record:Vi", 0)                                            \
  X(1517, get_script_record_named, GetScriptRecordNamed, "name:N record:Vi", kNamesRunningScript)                 \
  X(1518, is_key_pressed, IsKeyPressed, "key:i", kTest)                                                           \
  X(1519, find_in_pool1_near_point, FindInPool1NearPoint,                                                         \
    "x:f y:f z:f radius:f continue:i exclude:i handle:Vi", kTest)                                                 \
  X(1520, find_in_pool2_near_point, FindInPool2NearPoint,                                                         \
    "x:f y:f z:f radius:f continue:i exclude:i handle:Vi", kTest)                                                 \
  X(1521, find_in_pool3_near_point, FindInPool3NearPoint, "x:f y:f z:f radius:f continue:i handle:Vi", kTest)     \
  X(1522, get_float_result, GetFloatResult, "result:Vf", 0)                                                       \
  X(1523, power, Power, "base:f exponent:f result:Vf", 0)                                                         \
  X(1524, log_to_base, LogToBase, "number:f base:f result:Vf", 0)                                                 \
  X(1525, call_script_function, CallScriptFunction, "label:v n:n arguments:a results", kCallsFunction | kTakesLabel) \
  X(1526, return_from_script_function, ReturnFromScriptFunction, "m:n values:a", kReturnsFromFunction)
