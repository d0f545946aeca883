# The 360° box editor's fuzz target: built with clang's libFuzzer by its script and run for a
# bounded time as one CTest test.
if(SRL_BUILD_TESTS)
  find_program(SRL_CLANGXX NAMES clang++-14 clang++)
  if(SRL_CLANGXX)
    set(SRL_FUZZ_SECONDS 60 CACHE STRING "How long the fuzz test runs, in seconds")
    add_test(NAME spherical_fuzz
      COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/run_spherical_fuzz.sh ${CMAKE_BINARY_DIR}/fuzz ${SRL_FUZZ_SECONDS})
    set_tests_properties(spherical_fuzz PROPERTIES TIMEOUT 900 LABELS fuzz)
  else()
    message(WARNING "clang++ not found: the spherical fuzz test is not registered")
  endif()
endif()
