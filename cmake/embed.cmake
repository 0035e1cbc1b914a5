# Embeds a file as one read-only block through assembler .incbin: fast for tens of MiB, and the
# same source assembles for ELF and Mach-O.
#
#   harmoloom_embed(TARGET target SYMBOL name FILE path)
# defines the C symbols `name` (first byte) and `name_end` (one past the last byte).
function(harmoloom_embed)
  cmake_parse_arguments(E "" "TARGET;SYMBOL;FILE" "" ${ARGN})
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embed_${E_SYMBOL}.S")
  file(CONFIGURE OUTPUT "${out}" @ONLY CONTENT [=[
#if defined(__APPLE__)
#define SYM(x) _##x
    .section __TEXT,__const
#else
#define SYM(x) x
    .section .rodata.@E_SYMBOL@,"a",@progbits
#endif
    .balign 16
    .globl SYM(@E_SYMBOL@)
SYM(@E_SYMBOL@):
    .incbin "@E_FILE@"
    .globl SYM(@E_SYMBOL@_end)
SYM(@E_SYMBOL@_end):
    .byte 0
#if !defined(__APPLE__)
    .section .note.GNU-stack,"",@progbits
#endif
]=])
  set_source_files_properties("${out}" PROPERTIES OBJECT_DEPENDS "${E_FILE}" LANGUAGE ASM)
  target_sources(${E_TARGET} PRIVATE "${out}")
endfunction()
