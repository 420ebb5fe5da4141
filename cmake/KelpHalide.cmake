# kelp_add_halide_kernel(<name> FROM <generator target> GENERATOR <registered name> [PARAMS ...]
#                        [TARGETS ...])
#
# Compiles one kernel ahead of time for x86-64 with SSE4.1 (or for TARGETS, the first one the
# processor supports being used), taking a user context argument. All
# kernels share one Halide runtime (kelp_halide_runtime), so the exposure library carries one
# worker pool; the library's version script keeps the runtime's symbols hidden.
find_package(Halide 14 REQUIRED COMPONENTS Halide)

set(KELP_HALIDE_TARGET x86-64-linux-sse41)

function(kelp_add_halide_generator name)
  add_halide_generator(${name} SOURCES ${ARGN})
endfunction()

function(kelp_add_halide_kernel name)
  cmake_parse_arguments(ARG "" "FROM;GENERATOR" "PARAMS;TARGETS" ${ARGN})
  if(NOT ARG_TARGETS)
    set(ARG_TARGETS ${KELP_HALIDE_TARGET})
  endif()
  # The first kernel creates the runtime, published as kelp_halide_runtime; the others share it.
  get_property(runtime GLOBAL PROPERTY KELP_HALIDE_RUNTIME)
  if(runtime)
    set(use_runtime USE_RUNTIME ${runtime})
  else()
    set(use_runtime "")
  endif()
  add_halide_library(${name} FROM ${ARG_FROM}
    GENERATOR ${ARG_GENERATOR}
    TARGETS ${ARG_TARGETS}
    FEATURES user_context
    PARAMS ${ARG_PARAMS}
    ${use_runtime})
  if(NOT runtime)
    set_property(GLOBAL PROPERTY KELP_HALIDE_RUNTIME ${name}.runtime)
    add_library(kelp_halide_runtime INTERFACE)
    target_link_libraries(kelp_halide_runtime INTERFACE ${name}.runtime)
  endif()
endfunction()
