# Every bench/*.cpp is one benchmark program (not run by the tests; bench/run.sh runs them all).
file(GLOB SRL_BENCH_SOURCES CONFIGURE_DEPENDS ${SRL_REPO_ROOT}/bench/*.cpp)
foreach(src ${SRL_BENCH_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_executable(bench_${name} ${src})
  target_link_libraries(bench_${name} PRIVATE stillreel_core)
  target_compile_definitions(bench_${name} PRIVATE SRL_BENCH_BUILD_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(bench_${name} stillreel-harness bundled_encoder)
endforeach()

# The minimal WebKitGTK window that bench/startup.py measures the application's start-up against.
if(TARGET PkgConfig::SRL_GTK)
  add_executable(minimal_window ${SRL_REPO_ROOT}/bench/minimal_window.c)
  target_link_libraries(minimal_window PRIVATE PkgConfig::SRL_GTK)
endif()
