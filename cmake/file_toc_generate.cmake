# Build-time half of kelp_add_file_toc: writes the assembler table, the accessor and its header.
# Placement: every content block is 16-byte aligned and followed by one zero byte outside `size`.
include(${CONFIG})

function(asm_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

set(contents "\t.section .rodata.${TOC_SYMBOL},\"a\",@progbits\n")
set(records "")
set(index 0)
foreach(path IN LISTS TOC_FILES)
  get_filename_component(name "${path}" NAME)
  file(MD5 "${path}" md5)
  asm_string(quoted_path "${path}")
  asm_string(quoted_name "${name}")
  string(APPEND contents
    "\t.balign 16\n.Ldata${index}:\n\t.incbin ${quoted_path}\n.Lend${index}:\n\t.byte 0\n"
    ".Lname${index}:\n\t.asciz ${quoted_name}\n")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," md5_bytes "${md5}")
  string(REGEX REPLACE ",$" "" md5_bytes "${md5_bytes}")
  string(APPEND records
    "\t.quad .Lname${index}\n\t.quad .Ldata${index}\n\t.quad .Lend${index} - .Ldata${index}\n"
    "\t.byte ${md5_bytes}\n")
  math(EXPR index "${index} + 1")
endforeach()

file(WRITE ${TOC_ASM} "${contents}
\t.section .data.rel.ro.${TOC_SYMBOL},\"aw\",@progbits
\t.balign 16
\t.globl ${TOC_SYMBOL}
\t.hidden ${TOC_SYMBOL}
\t.type ${TOC_SYMBOL}, @object
${TOC_SYMBOL}:
${records}\t.zero 40
\t.size ${TOC_SYMBOL}, . - ${TOC_SYMBOL}
\t.section .note.GNU-stack,\"\",@progbits
")

# Split "a::b::fn" into the namespace "a::b" and the function "fn".
string(REGEX MATCH "[^:]+$" function "${TOC_FUNCTION}")
string(REGEX REPLACE "::[^:]+$" "" namespace "${TOC_FUNCTION}")
if(namespace STREQUAL TOC_FUNCTION)
  set(declaration "const FileToc* ${function}();")
else()
  set(declaration "namespace ${namespace} {\nconst FileToc* ${function}();\n}  // namespace ${namespace}")
endif()

file(WRITE ${TOC_H} "// Generated at build time: the embedded file table of ${TOC_FUNCTION}.
#pragma once

#include \"base/file_toc.h\"

${declaration}
")
file(WRITE ${TOC_CC} "// Generated at build time.
#include \"${TOC_HEADER}\"

extern \"C\" const FileToc ${TOC_SYMBOL}[];

const FileToc* ${TOC_FUNCTION}() { return ${TOC_SYMBOL}; }
")
