# The script tools' targets, shared by the cross build (Windows exes for authors) and
# the native build (tools/native: programs for the build machine). KRIX_ROOT names the
# repository. The tools include only portable headers of the library (the command
# rows and the bytecode facts), never a Windows header.

# Builds script bytecode from C++ (tests, examples, the assembler).
add_library(kx_builder STATIC ${KRIX_ROOT}/tools/kxasm/kx_builder.cpp)
target_include_directories(kx_builder PUBLIC ${KRIX_ROOT}/tools/kxasm PRIVATE ${KRIX_ROOT}/src)

# The commands the tools know, with their layouts and flags (the library's rows and
# step opcodes): the one table the assembler, the disassembler and the runner read.
# Its folder holds text_pieces.h too, the header-only cutting of lines and paths.
add_library(kx_commands STATIC ${KRIX_ROOT}/tools/kx_commands/command_info.cpp)
target_include_directories(kx_commands PUBLIC ${KRIX_ROOT}/tools/kx_commands ${KRIX_ROOT}/src)
target_compile_options(kx_commands PRIVATE -Wall -Wextra)

# The assembler: a parser library (tests link it) and a command-line tool.
set(KXASM_DIR ${KRIX_ROOT}/tools/kxasm)
add_library(kxasm_lib STATIC ${KXASM_DIR}/kxasm.cpp ${KXASM_DIR}/lexer.cpp ${KXASM_DIR}/operand_text.cpp
  ${KXASM_DIR}/hints.cpp ${KXASM_DIR}/opcode_lines.cpp ${KXASM_DIR}/layout_check.cpp ${KXASM_DIR}/emitter.cpp
  ${KXASM_DIR}/flow.cpp ${KXASM_DIR}/listing.cpp ${KXASM_DIR}/line_map.cpp)
target_include_directories(kxasm_lib PUBLIC ${KRIX_ROOT}/tools/kxasm ${KRIX_ROOT}/src)
target_link_libraries(kxasm_lib PUBLIC kx_builder kx_commands)
target_compile_options(kxasm_lib PRIVATE -Wall -Wextra)

add_executable(kxasm ${KRIX_ROOT}/tools/kxasm/kxasm_main.cpp)
target_link_libraries(kxasm PRIVATE kxasm_lib)

# The decoder: one command of bytecode and its text (the runner's trace links it).
add_library(kx_decode STATIC ${KRIX_ROOT}/tools/kxdis/kx_decode.cpp)
target_include_directories(kx_decode PUBLIC ${KRIX_ROOT}/tools/kxdis)
target_link_libraries(kx_decode PUBLIC kx_commands)
target_compile_options(kx_decode PRIVATE -Wall -Wextra)

# The disassembler. It reads .opcode lines, and checks the text it gives, with the
# assembler.
add_library(kxdis_lib STATIC ${KRIX_ROOT}/tools/kxdis/kxdis.cpp)
target_include_directories(kxdis_lib PUBLIC ${KRIX_ROOT}/tools/kxdis)
target_link_libraries(kxdis_lib PUBLIC kx_decode kxasm_lib)
target_compile_options(kxdis_lib PRIVATE -Wall -Wextra)

add_executable(kxdis ${KRIX_ROOT}/tools/kxdis/kxdis_main.cpp)
target_link_libraries(kxdis PRIVATE kxdis_lib)

# The KRIX Script compiler: the front end as a library (kxc and the language server
# link it) and the command-line tool.
add_library(kxc_lib STATIC ${KRIX_ROOT}/tools/kxc/parser.cpp ${KRIX_ROOT}/tools/kxc/compile.cpp
  ${KRIX_ROOT}/tools/kxc/commands.cpp)
target_include_directories(kxc_lib PUBLIC ${KRIX_ROOT}/tools/kxc)
target_link_libraries(kxc_lib PUBLIC kxasm_lib)
target_compile_options(kxc_lib PRIVATE -Wall -Wextra -Wno-missing-field-initializers)

add_executable(kxc ${KRIX_ROOT}/tools/kxc/kxc_main.cpp)
target_link_libraries(kxc PRIVATE kxc_lib)

# The stand-in game's description, written from its opcode table.
add_executable(gen_kxh ${KRIX_ROOT}/tools/kxc/gen_kxh.cpp)
target_include_directories(gen_kxh PRIVATE ${KRIX_ROOT}/standin ${KRIX_ROOT}/src)

# The language server (tools/kxls).
include(${KRIX_ROOT}/tools/kxls/kxls_targets.cmake)
