# Run by quorin_add_test_suites after a test program is linked: lists the
# program's GoogleTest suites and writes one CTest test per suite.
# Inputs: program, filter, prefix, properties_file, costs_file ("<suite>
# <seconds>" lines), output.
file(READ "${properties_file}" properties)
file(STRINGS "${costs_file}" cost_lines)
set(costed_suites "")
foreach(cost_line IN LISTS cost_lines)
  string(REPLACE " " ";" cost_pair "${cost_line}")
  list(GET cost_pair 0 suite)
  list(GET cost_pair 1 seconds)
  list(APPEND costed_suites "${suite}")
  set("cost_of_${suite}" "${seconds}")
endforeach()
execute_process(COMMAND "${program}" --gtest_list_tests "--gtest_filter=${filter}"
                OUTPUT_VARIABLE listing RESULT_VARIABLE result TIMEOUT 120)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${program} failed (${result}):\n${listing}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(code "")
set(count 0)
foreach(line IN LISTS lines)
  # A suite line starts in the first column and ends with a dot (a typed or
  # parameterised suite's line is followed by a comment).
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    string(REPLACE "/" "." name "${prefix}.${suite}")
    # The suite's own cases, less those the program-wide filter leaves out.
    set(suite_filter "${suite}.*")
    if(filter MATCHES "^-")
      string(APPEND suite_filter "${filter}")
    endif()
    string(APPEND code
      "add_test([==[${name}]==] [==[${program}]==] [==[--gtest_filter=${suite_filter}]==])\n")
    if(NOT properties STREQUAL "")
      string(APPEND code "set_tests_properties([==[${name}]==] PROPERTIES${properties})\n")
    endif()
    if(DEFINED "cost_of_${suite}")
      string(APPEND code "set_tests_properties([==[${name}]==] PROPERTIES COST ${cost_of_${suite}})\n")
      list(REMOVE_ITEM costed_suites "${suite}")
    endif()
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${program} lists no test suite")
endif()
# A cost for a suite that no longer exists would quietly stop counting.
if(costed_suites)
  message(FATAL_ERROR "${program} has no suite ${costed_suites} (named in COSTS)")
endif()
file(WRITE "${output}" "${code}")
