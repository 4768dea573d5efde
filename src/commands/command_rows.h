// The extended command set, one row per command:
//
//   X(opcode, name, Handler, "operand layout")
//
// in ascending opcode order from 1500. This is the only list of the commands:
// registration (command_table.h), the assembler, the disassembler, the docs check and
// the tests all read it. It carries no types of the library, so the tools include it
// without linking any handler.
//
// The operand layout names each operand in code order, one word per operand:
//   NAME or NAME:v  a value (one typed operand, read)
//   NAME:f          a value read as a float
//   NAME:V          a variable (type 2 or 3) that receives a result
//   NAME:N          an 8-byte name field, no type byte
//   NAME:n          a count; when it is an immediate, NAME:a takes that many values
//   NAME:a          the values counted by the NAME:n before it
//   list            values up to a zero byte, which belongs to the command
//   results         variables up to a zero byte; written by the matching return
#pragma once

#define KRIX_COMMANDS(X)                                                                                        \
  X(1500, end_this_script, EndThisScript, "")                                                                   \
  X(1501, end_script_named, EndScriptNamed, "name:N")                                                           \
  X(1502, start_addon_script, StartAddonScript, "name:N list")                                                  \
  X(1503, write_memory, WriteMemory, "address:v size:v value:v protect:v")                                      \
  X(1504, read_memory, ReadMemory, "address:v size:v protect:v result:V")                                       \
  X(1505, call_function, CallFunction, "address:v n:n pops:v arguments:a list")                                 \
  X(1506, call_function_with_result, CallFunctionWithResult, "address:v n:n pops:v arguments:a result:V list")  \
  X(1507, call_method, CallMethod, "address:v object:v n:n pops:v arguments:a list")                            \
  X(1508, call_method_with_result, CallMethodWithResult,                                                        \
    "address:v object:v n:n pops:v arguments:a result:V list")                                                  \
  X(1509, get_host_build, GetHostBuild, "build:V")                                                              \
  X(1510, pool1_handle_to_address, Pool1HandleToAddress, "handle:v address:V")                                  \
  X(1511, pool2_handle_to_address, Pool2HandleToAddress, "handle:v address:V")                                  \
  X(1512, pool3_handle_to_address, Pool3HandleToAddress, "handle:v address:V")                                  \
  X(1513, pool1_address_to_handle, Pool1AddressToHandle, "address:v handle:V")                                  \
  X(1514, pool2_address_to_handle, Pool2AddressToHandle, "address:v handle:V")                                  \
  X(1515, pool3_address_to_handle, Pool3AddressToHandle, "address:v handle:V")                                  \
  X(1516, get_this_script_record, GetThisScriptRecord, "record:V")                                              \
  X(1517, get_script_record_named, GetScriptRecordNamed, "name:N record:V")                                     \
  X(1518, is_key_pressed, IsKeyPressed, "key:v")                                                                \
  X(1519, find_in_pool1_near_point, FindInPool1NearPoint, "x:f y:f z:f radius:f continue:v exclude:v handle:V") \
  X(1520, find_in_pool2_near_point, FindInPool2NearPoint, "x:f y:f z:f radius:f continue:v exclude:v handle:V") \
  X(1521, find_in_pool3_near_point, FindInPool3NearPoint, "x:f y:f z:f radius:f continue:v handle:V")           \
  X(1522, get_float_result, GetFloatResult, "result:V")                                                         \
  X(1523, power, Power, "base:f exponent:f result:V")                                                           \
  X(1524, log_to_base, LogToBase, "number:f base:f result:V")                                                   \
  X(1525, call_script_function, CallScriptFunction, "label:v n:n arguments:a results")                          \
  X(1526, return_from_script_function, ReturnFromScriptFunction, "m:n values:a")
