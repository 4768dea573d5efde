# JSON for the tools (never the DLL): Debian's header-only nlohmann-json3-dev.
# krix_use_json(target [PUBLIC|PRIVATE]) puts it on the target's include path
# (PRIVATE when not said). The cross compiler does
# not search /usr/include (and must not: its headers are the build machine's), so the
# target gets a folder of its own in the build tree holding only a link to the
# library's headers.
set(KRIX_JSON_HEADERS /usr/include/nlohmann)
if(NOT EXISTS ${KRIX_JSON_HEADERS}/json.hpp)
  message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev (./dev does)")
endif()
set(KRIX_JSON_INCLUDE_DIR ${CMAKE_BINARY_DIR}/json-include)
file(MAKE_DIRECTORY ${KRIX_JSON_INCLUDE_DIR})
file(CREATE_LINK ${KRIX_JSON_HEADERS} ${KRIX_JSON_INCLUDE_DIR}/nlohmann SYMBOLIC)

function(krix_use_json target)
  set(scope PRIVATE)
  if(ARGC GREATER 1)
    set(scope ${ARGV1})
  endif()
  target_include_directories(${target} SYSTEM ${scope} ${KRIX_JSON_INCLUDE_DIR})
endfunction()
