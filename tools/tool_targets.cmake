# The script tools' targets, shared by the cross build (Windows exes for authors) and
# the native build (tools/native: programs for the build machine). KRIX_ROOT names the
# repository. The tools include only portable headers of the library (the command
# rows and the bytecode facts), never a Windows header.

# Builds script bytecode from C++ (tests, examples, the assembler).
add_library(kx_builder STATIC ${KRIX_ROOT}/tools/kxasm/kx_builder.cpp)
target_include_directories(kx_builder PUBLIC ${KRIX_ROOT}/tools/kxasm PRIVATE ${KRIX_ROOT}/src)

# The assembler: a parser library (tests link it) and a command-line tool.
add_library(kxasm_lib STATIC ${KRIX_ROOT}/tools/kxasm/kxasm.cpp ${KRIX_ROOT}/tools/kxasm/command_info.cpp)
target_include_directories(kxasm_lib PUBLIC ${KRIX_ROOT}/tools/kxasm ${KRIX_ROOT}/src)
target_link_libraries(kxasm_lib PUBLIC kx_builder)
target_compile_options(kxasm_lib PRIVATE -Wall -Wextra)

add_executable(kxasm ${KRIX_ROOT}/tools/kxasm/kxasm_main.cpp)
target_link_libraries(kxasm PRIVATE kxasm_lib)

# The disassembler: the decoder (the runner's trace links it too) and its tool.
add_library(kxdis_lib STATIC ${KRIX_ROOT}/tools/kxdis/kx_decode.cpp ${KRIX_ROOT}/tools/kxdis/kxdis.cpp)
target_include_directories(kxdis_lib PUBLIC ${KRIX_ROOT}/tools/kxdis)
target_link_libraries(kxdis_lib PUBLIC kxasm_lib)
target_compile_options(kxdis_lib PRIVATE -Wall -Wextra)

add_executable(kxdis ${KRIX_ROOT}/tools/kxdis/kxdis_main.cpp)
target_link_libraries(kxdis PRIVATE kxdis_lib)

# The language server (tools/kxls).
include(${KRIX_ROOT}/tools/kxls/kxls_targets.cmake)
