# The 360° box editor's fuzz target: built with clang's libFuzzer by its script, which replays the
# inputs that once failed and then fuzzes a fixed number of runs from a fixed seed, as one CTest test.
if(SRL_BUILD_TESTS)
  find_program(SRL_CLANGXX NAMES clang++-14 clang++)
  if(SRL_CLANGXX)
    set(SRL_FUZZ_RUNS 40000 CACHE STRING "How many inputs the fuzz test tries")
    set(SRL_FUZZ_SEED 1 CACHE STRING "The fuzz test's random seed")
    add_test(NAME spherical_fuzz
      COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/run_spherical_fuzz.sh ${CMAKE_BINARY_DIR}/fuzz ${SRL_FUZZ_RUNS}
              ${SRL_FUZZ_SEED})
    set_tests_properties(spherical_fuzz PROPERTIES TIMEOUT 900 LABELS fuzz)
  else()
    message(WARNING "clang++ not found: the spherical fuzz test is not registered")
  endif()
endif()
