# quorin_add_test_suites(<target> [TEST_FILTER <gtest filter>] [PROPERTIES <name> <value> ...]
#                        [COSTS <suite> <seconds> ...])
#
# Registers one CTest test per GoogleTest suite of <target>, named
# "<target's label>.<suite>", each running that suite in one process. Starting a
# test program costs more than most of its tests (a sanitized program linked
# against WebKitGTK takes one to two seconds to start on a busy machine), so
# one process per test case spent most of the test run starting processes.
#
# The suites are listed by the built program itself after every link (as
# gtest_discover_tests does), so a suite is never missed and none is run twice.
# PROPERTIES go to every suite's test; LABELS among them name the prefix.
# TEST_FILTER may only leave tests out ("-A*:B*"). COSTS gives a long suite
# its CTest COST (see QUORIN_TEST_COSTS in tests/CMakeLists.txt).
function(quorin_add_test_suites target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TEST_FILTER" "PROPERTIES;COSTS")
  set(filter "*")
  if(arg_TEST_FILTER)
    if(NOT arg_TEST_FILTER MATCHES "^-")
      message(FATAL_ERROR "quorin_add_test_suites: TEST_FILTER may only leave tests out")
    endif()
    set(filter "${arg_TEST_FILTER}")
  endif()
  # Properties are written as bracket arguments, so lists (ENVIRONMENT) and
  # spaces arrive as given.
  set(properties "")
  set(prefix "${target}")
  list(LENGTH arg_PROPERTIES count)
  set(index 0)
  while(index LESS count)
    list(GET arg_PROPERTIES ${index} name)
    math(EXPR value_index "${index} + 1")
    list(GET arg_PROPERTIES ${value_index} value)
    string(APPEND properties " ${name} [==[${value}]==]")
    if(name STREQUAL "LABELS")
      list(GET value 0 prefix)
    endif()
    math(EXPR index "${index} + 2")
  endwhile()

  list(LENGTH arg_COSTS count)
  math(EXPR odd "${count} % 2")
  if(odd)
    message(FATAL_ERROR "quorin_add_test_suites: COSTS takes pairs of a suite and its seconds")
  endif()
  set(costs "")
  set(index 0)
  while(index LESS count)
    list(GET arg_COSTS ${index} suite)
    math(EXPR value_index "${index} + 1")
    list(GET arg_COSTS ${value_index} seconds)
    string(APPEND costs "${suite} ${seconds}\n")
    math(EXPR index "${index} + 2")
  endwhile()

  # Written to files: a custom command would split the lists in them.
  set(properties_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suite_properties.txt")
  file(WRITE "${properties_file}" "${properties}")
  set(costs_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suite_costs.txt")
  file(WRITE "${costs_file}" "${costs}")
  set(suites_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  file(WRITE "${include_file}"
    "if(EXISTS [==[${suites_file}]==])\n"
    "  include([==[${suites_file}]==])\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND}
            -D "program=$<TARGET_FILE:${target}>"
            -D "filter=${filter}"
            -D "prefix=${prefix}"
            -D "properties_file=${properties_file}"
            -D "costs_file=${costs_file}"
            -D "output=${suites_file}"
            -P "${PROJECT_SOURCE_DIR}/cmake/list_test_suites.cmake"
    VERBATIM)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
