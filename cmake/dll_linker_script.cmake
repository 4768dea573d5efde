# KRIX.asi exports nothing, yet the linker gives every DLL an export directory of its
# own section, which costs a file-alignment unit of the download. Derive a linker
# script from the toolchain's default for DLLs that discards that section.
function(krix_make_dll_linker_script out)
  execute_process(COMMAND i686-w64-mingw32-ld --verbose -shared OUTPUT_VARIABLE ld_verbose)
  string(FIND "${ld_verbose}" "==================================================" first)
  math(EXPR start "${first} + 50")
  string(SUBSTRING "${ld_verbose}" ${start} -1 rest)
  string(FIND "${rest}" "==================================================" last)
  string(SUBSTRING "${rest}" 0 ${last} script)
  string(REGEX REPLACE
    "\\.edata BLOCK\\(__section_alignment__\\) :[ \t\r\n]*{[ \t\r\n]*\\*\\(\\.edata\\)[ \t\r\n]*}"
    "/DISCARD/ : { *(.edata) }"
    patched "${script}")
  if(patched STREQUAL script)
    message(FATAL_ERROR "could not find the export section in the default linker script")
  endif()
  file(WRITE "${out}" "${patched}")
endfunction()
