# Every app/tests/*_test.cpp is one GoogleTest program, run by CTest.
find_package(GTest REQUIRED)
include(GoogleTest)
# The GoogleTest programs with the harness and the encoder they run: all a tree that runs only those
# tests (the sanitized one) needs to build, without the application, its test builds and the benchmarks.
add_custom_target(native_tests)
file(GLOB SRL_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
foreach(src ${SRL_TEST_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  add_dependencies(native_tests ${name})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE stillreel_core GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    SRL_TEST_BUILD_DIR="${CMAKE_BINARY_DIR}"
    SRL_TEST_HARNESS="${CMAKE_BINARY_DIR}/stillreel-harness"
    SRL_TEST_FFMPEG="${SRL_BUNDLED_FFMPEG}"
    SRL_TEST_REPO_ROOT="${SRL_REPO_ROOT}"
    SRL_TEST_ENCODER_MAJOR=${SRL_ENCODER_MAJOR})
  add_dependencies(${name} stillreel-harness bundled_encoder)
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
endforeach()

# The install layout, installed into a scratch folder and validated.
add_test(NAME install_layout
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/tests/install/test_layout.py --build ${CMAKE_BINARY_DIR})
set_tests_properties(install_layout PROPERTIES TIMEOUT 300)

# tools/install-deps.sh as an account that isn't root, with and without sudo.
add_test(NAME install_deps_as_user
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/tests/install/test_install_deps.py --build ${CMAKE_BINARY_DIR})
set_tests_properties(install_deps_as_user PROPERTIES TIMEOUT 120)
