# Every section of a PE file takes at least one file-alignment unit (512 bytes) of the
# download, however little it holds. Derive a linker script for KRIX.asi from the
# toolchain's default for DLLs that
# - discards the export section: the DLL exports nothing, yet the linker would give it
#   an empty export directory;
# - puts the few bytes of the runtime's initialiser lists (.CRT) and of the TLS
#   markers (.tls) at the start of .data instead of in sections of their own. TLS data
#   stays first, so offsets counted from the start of its section keep their meaning.
# - puts the unwind tables of the runtime's start-up objects (.eh_frame, read only by
#   an unwinder that another module of the process may bring) into .rdata;
# - keeps every .rdata$krix_* section whole, unused sections being dropped
#   (--gc-sections): they are tables the linker gathers from many objects (the fault
#   guard's instruction table), which nothing refers to but their bounds.

# The body of output section `name`: what stands between its braces (none nest).
function(krix_output_section script name start_var end_var body_var)
  string(FIND "${script}" "  ${name} BLOCK(__section_alignment__) :" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "no ${name} section in the default linker script")
  endif()
  string(SUBSTRING "${script}" ${start} -1 rest)
  string(FIND "${rest}" "{" open)
  string(FIND "${rest}" "}" close)
  math(EXPR body_start "${open} + 1")
  math(EXPR body_length "${close} - ${body_start}")
  string(SUBSTRING "${rest}" ${body_start} ${body_length} body)
  math(EXPR end "${start} + ${close} + 1")
  set(${start_var} ${start} PARENT_SCOPE)
  set(${end_var} ${end} PARENT_SCOPE)
  set(${body_var} "${body}" PARENT_SCOPE)
endfunction()

function(krix_cut_section script_var name body_var)
  krix_output_section("${${script_var}}" ${name} start end body)
  string(SUBSTRING "${${script_var}}" 0 ${start} before)
  string(SUBSTRING "${${script_var}}" ${end} -1 after)
  set(${script_var} "${before}${after}" PARENT_SCOPE)
  set(${body_var} "${body}" PARENT_SCOPE)
endfunction()

# Replaces `from` with `to` in the script; `what` names `from` when it is not there.
function(krix_replace_in_script script_var from to what)
  string(REPLACE "${from}" "${to}" patched "${${script_var}}")
  if(patched STREQUAL "${${script_var}}")
    message(FATAL_ERROR "no ${what} in the default linker script")
  endif()
  set(${script_var} "${patched}" PARENT_SCOPE)
endfunction()

function(krix_make_dll_linker_script out)
  execute_process(COMMAND i686-w64-mingw32-ld --verbose -shared OUTPUT_VARIABLE ld_verbose)
  string(FIND "${ld_verbose}" "==================================================" first)
  math(EXPR start "${first} + 50")
  string(SUBSTRING "${ld_verbose}" ${start} -1 rest)
  string(FIND "${rest}" "==================================================" last)
  string(SUBSTRING "${rest}" 0 ${last} script)

  krix_cut_section(script .edata unused)
  krix_replace_in_script(script "/DISCARD/ :\n  {" "/DISCARD/ :\n  {\n    *(.edata)" "/DISCARD/ section")

  krix_cut_section(script .eh_frame eh_frame_body)
  krix_replace_in_script(script "    *(.rdata)\n" "    *(.rdata)\n    KEEP (*(SORT(.rdata$krix_*)))\n${eh_frame_body}\n"
                         ".rdata input line")

  krix_cut_section(script .tls tls_body)
  krix_cut_section(script .CRT crt_body)
  krix_output_section("${script}" .data data_start data_end data_body)
  string(SUBSTRING "${script}" 0 ${data_start} before)
  string(SUBSTRING "${script}" ${data_end} -1 after)
  # The default leaves the TLS initialiser bounds (.CRT$XDA, .CRT$XDZ) to orphan
  # placement, which would make a .CRT section for them alone.
  set(tls_init "    KEEP (*(SORT(.CRT$XD*)))\n")
  set(script "${before}  .data BLOCK(__section_alignment__) :\n  {${tls_body}${crt_body}${tls_init}${data_body}}${after}")
  file(WRITE "${out}" "${script}")
endfunction()
