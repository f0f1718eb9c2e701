# Run by quorin_add_test_suites after a test program is linked: lists the
# program's GoogleTest suites and writes one CTest test per suite.
# Inputs: program, filter, prefix, properties_file, output.
file(READ "${properties_file}" properties)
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
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${program} lists no test suite")
endif()
file(WRITE "${output}" "${code}")
