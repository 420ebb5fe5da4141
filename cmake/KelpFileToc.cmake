# kelp_add_file_toc(<target> FUNCTION <accessor> HEADER <header> FILES <files...>)
#
# Embeds <files> in a static library as one table of FileToc records, in the order given, and
# generates <header> (relative to the build tree) that declares `const FileToc* <accessor>()`.
# <accessor> may be namespace-qualified (for example lumagrid::gl::shader_resources_create).
# Contents are pulled in by the assembler's .incbin, so large files cost no compile time.
set(KELP_FILE_TOC_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/file_toc_generate.cmake)

function(kelp_add_file_toc target)
  cmake_parse_arguments(ARG "" "FUNCTION;HEADER" "FILES" ${ARGN})
  if(NOT ARG_FUNCTION OR NOT ARG_HEADER)
    message(FATAL_ERROR "kelp_add_file_toc(${target}): FUNCTION and HEADER are required")
  endif()
  set(inputs "")
  foreach(f IN LISTS ARG_FILES)
    get_filename_component(abs "${f}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND inputs "${abs}")
  endforeach()

  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_toc)
  set(config ${out_dir}/inputs.cmake)
  set(asm ${out_dir}/${target}.S)
  set(cc ${out_dir}/${target}.cc)
  set(header ${CMAKE_BINARY_DIR}/${ARG_HEADER})
  file(CONFIGURE OUTPUT ${config} CONTENT
"set(TOC_FILES [==[${inputs}]==])
set(TOC_FUNCTION [==[${ARG_FUNCTION}]==])
set(TOC_HEADER [==[${ARG_HEADER}]==])
set(TOC_SYMBOL [==[kelp_file_toc_${target}]==])
set(TOC_ASM [==[${asm}]==])
set(TOC_CC [==[${cc}]==])
set(TOC_H [==[${header}]==])
")
  add_custom_command(
    OUTPUT ${asm} ${cc} ${header}
    COMMAND ${CMAKE_COMMAND} -DCONFIG=${config} -P ${KELP_FILE_TOC_SCRIPT}
    DEPENDS ${inputs} ${config} ${KELP_FILE_TOC_SCRIPT}
    COMMENT "Embedding ${target}"
    VERBATIM)
  add_library(${target} STATIC ${asm} ${cc} ${header})
  # The header is included by its path from the build tree's root.
  target_include_directories(${target} PUBLIC ${CMAKE_BINARY_DIR})
  target_link_libraries(${target} PUBLIC kelp_file_toc)
endfunction()
