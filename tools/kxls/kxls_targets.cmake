# The language server: its core library (the tests link it), the kxls program, and
# the command summaries it shows, generated from the authors' pages. Included by
# tools/tool_targets.cmake, so both the cross and the native build have it.
include(${KRIX_ROOT}/cmake/json.cmake)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(KXLS_DIR ${KRIX_ROOT}/tools/kxls)
set(KXLS_GENERATED ${CMAKE_CURRENT_BINARY_DIR}/kxls_generated)
add_custom_command(OUTPUT ${KXLS_GENERATED}/command_docs.inc
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KXLS_GENERATED}
  COMMAND ${Python3_EXECUTABLE} ${KXLS_DIR}/command_docs.py ${KRIX_ROOT}/docs/commands.md
    ${KRIX_ROOT}/docs/script-format.md ${KXLS_GENERATED}/command_docs.inc
  DEPENDS ${KXLS_DIR}/command_docs.py ${KRIX_ROOT}/docs/commands.md ${KRIX_ROOT}/docs/script-format.md
  COMMENT "Command summaries for kxls from docs/commands.md"
  VERBATIM)

set(KXLS_CORE_SOURCES
  ${KXLS_DIR}/text_position.cpp ${KXLS_DIR}/message_stream.cpp ${KXLS_DIR}/command_docs.cpp
  ${KXLS_DIR}/kxs_analysis.cpp ${KXLS_DIR}/fxt_analysis.cpp ${KXLS_DIR}/krs_analysis.cpp ${KXLS_DIR}/server.cpp
  # The library's own line cutting for .fxt files: the editor sees what the game reads.
  ${KRIX_ROOT}/src/text/text_lines.cpp
  ${KXLS_GENERATED}/command_docs.inc)

# kxls_add_core(NAME [flags...]): the core as a library; a checked build passes
# sanitizer flags, which then also cover the assembler it runs.
function(kxls_add_core name)
  set(sources ${KXLS_CORE_SOURCES})
  if(ARGC GREATER 1)
    # The compiler's and the assembler's libraries' own source lists, so that every
    # file is checked too.
    foreach(lib kxc_lib kxasm_lib kx_builder kx_commands)
      get_target_property(srcs ${lib} SOURCES)
      list(APPEND sources ${srcs})
    endforeach()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${KXLS_DIR} ${KRIX_ROOT}/tools/kxc ${KRIX_ROOT}/tools/kxasm ${KRIX_ROOT}/tools/kx_commands ${KRIX_ROOT}/src
    PRIVATE ${KXLS_GENERATED} ${KRIX_ROOT}/src)
  target_compile_options(${name} PRIVATE -Wall -Wextra -Wno-missing-field-initializers ${ARGN})
  target_link_options(${name} PUBLIC ${ARGN})
  if(ARGC GREATER 1)
    target_include_directories(${name} PRIVATE ${KRIX_ROOT}/src)
  else()
    target_link_libraries(${name} PUBLIC kxc_lib kxasm_lib)
  endif()
  krix_use_json(${name} PUBLIC)
endfunction()

kxls_add_core(kxls_core)
add_executable(kxls ${KXLS_DIR}/kxls_main.cpp)
target_link_libraries(kxls PRIVATE kxls_core)
