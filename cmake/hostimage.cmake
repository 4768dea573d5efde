# The test host must own 0x401000-0xB00000 so it can lay out host code and data at
# the game's fixed addresses. Derive a linker script from the toolchain's default
# that puts an uninitialised .hostimg section there, ahead of .text.
function(krix_make_host_linker_script out)
  execute_process(COMMAND i686-w64-mingw32-ld --verbose OUTPUT_VARIABLE ld_verbose)
  string(FIND "${ld_verbose}" "==================================================" first)
  math(EXPR start "${first} + 50")
  string(SUBSTRING "${ld_verbose}" ${start} -1 rest)
  string(FIND "${rest}" "==================================================" last)
  string(SUBSTRING "${rest}" 0 ${last} script)
  string(REGEX REPLACE
    "\\.text[ \t]+__image_base__ \\+ \\( __section_alignment__ < 0x1000 \\? \\. : __section_alignment__ \\) :"
    ".hostimg __image_base__ + 0x1000 : { *(.hostimg) . = 0x6FF000; }\n  .text ALIGN(__section_alignment__) :"
    patched "${script}")
  if(patched STREQUAL script)
    message(FATAL_ERROR "could not place .hostimg in the default linker script")
  endif()
  file(WRITE "${out}" "${patched}")
endfunction()
