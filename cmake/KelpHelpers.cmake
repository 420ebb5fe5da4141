# Small helpers shared by every directory of the tree.

# kelp_add_test(<name> SOURCES <files...> DEPS <targets...> [ENVIRONMENT <VAR=value...>])
# Builds one GoogleTest executable and registers each of its tests with CTest.
function(kelp_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # Every test may collect what the code under test prints (base/testing/captured_stderr.h).
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} kelp_captured_stderr GTest::gmock
                                        GTest::gtest_main)
  # Marks test code for the layering check, which keeps it out of every library.
  set_target_properties(${name} PROPERTIES FOLDER testing)
  set(env_mods "")
  foreach(assignment IN LISTS ARG_ENVIRONMENT)
    string(REGEX REPLACE "^([^=]+)=(.*)$" "\\1=set:\\2" mod "${assignment}")
    list(APPEND env_mods "${mod}")
  endforeach()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT_MODIFICATION "${env_mods}")
endfunction()

# kelp_export_only(<shared library target> <version script>)
# Hides every symbol of the library except those the version script lists as global.
function(kelp_export_only target version_script)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${version_script})
  target_link_options(${target} PRIVATE
    "LINKER:--version-script=${version_script}"
    "LINKER:--no-undefined"
    "LINKER:--exclude-libs,ALL")
endfunction()
