# The GTK 3 + WebKitGTK window, the page embedded at build time, and start-up.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SRL_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 x11)
pkg_check_modules(SRL_BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(SRL_EMBED_DEPS REQUIRED IMPORTED_TARGET libbrotlienc glib-2.0 gdk-pixbuf-2.0)

# The maker's site and support address: the one setting behind the page's `config`, the policy and the
# URL scope.
if(NOT SRL_SITE MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?$")
  message(FATAL_ERROR "SRL_SITE must be an https origin without a path, got \"${SRL_SITE}\"")
endif()
if(NOT SRL_SUPPORT_EMAIL MATCHES "^[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+$")
  message(FATAL_ERROR "SRL_SUPPORT_EMAIL must be a plain mail address, got \"${SRL_SUPPORT_EMAIL}\"")
endif()
set(SRL_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
file(CONFIGURE OUTPUT ${SRL_GENERATED_DIR}/build_settings.hpp CONTENT [[
#pragma once
// Generated from the build's settings; do not edit.
#define SRL_BUILD_SITE "@SRL_SITE@"
#define SRL_BUILD_SUPPORT_EMAIL "@SRL_SUPPORT_EMAIL@"
]] @ONLY)
target_include_directories(stillreel_core PUBLIC ${SRL_GENERATED_DIR})
target_link_libraries(stillreel_core PUBLIC PkgConfig::SRL_BROTLIDEC)

# The page's files, the shell's page scripts and the window icon, compressed into a generated source.
add_executable(embed_page ${CMAKE_CURRENT_SOURCE_DIR}/tools/embed_page.cpp)
target_link_libraries(embed_page PRIVATE PkgConfig::SRL_EMBED_DEPS)
file(GLOB_RECURSE SRL_PAGE_FILES CONFIGURE_DEPENDS ${SRL_REPO_ROOT}/src/*)
set(SRL_SHELL_SCRIPTS
  shell=${CMAKE_CURRENT_SOURCE_DIR}/src/shell/page_interface.js
  dialog=${CMAKE_CURRENT_SOURCE_DIR}/src/shell/dialog_interface.js
  dialog-startup=${CMAKE_CURRENT_SOURCE_DIR}/src/shell/dialog_alerts.js
  opener=${CMAKE_CURRENT_SOURCE_DIR}/src/shell/opener_interface.js
  opener-startup=${CMAKE_CURRENT_SOURCE_DIR}/src/shell/opener_links.js)
set(SRL_EMBED_ARGS)
set(SRL_SHELL_SCRIPT_FILES)
foreach(entry ${SRL_SHELL_SCRIPTS})
  list(APPEND SRL_EMBED_ARGS --script ${entry})
  string(REGEX REPLACE "^[^=]*=" "" file ${entry})
  list(APPEND SRL_SHELL_SCRIPT_FILES ${file})
endforeach()
set(SRL_WINDOW_ICON ${CMAKE_CURRENT_SOURCE_DIR}/icons/32x32.png)
add_custom_command(OUTPUT ${SRL_GENERATED_DIR}/page_files_data.cpp
  COMMAND embed_page --page ${SRL_REPO_ROOT}/src --icon ${SRL_WINDOW_ICON} ${SRL_EMBED_ARGS}
          --out ${SRL_GENERATED_DIR}/page_files_data.cpp
  DEPENDS embed_page ${SRL_PAGE_FILES} ${SRL_SHELL_SCRIPT_FILES} ${SRL_WINDOW_ICON}
  COMMENT "Embedding the page" VERBATIM)
add_library(stillreel_page STATIC ${SRL_GENERATED_DIR}/page_files_data.cpp)
target_include_directories(stillreel_page PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src/lib)

# The toolkit backend.
add_library(stillreel_shell STATIC ${CMAKE_CURRENT_SOURCE_DIR}/src/shell/gtk_shell.cpp)
target_link_libraries(stillreel_shell PUBLIC stillreel_core stillreel_page PkgConfig::SRL_GTK)

# The application, and two test builds of it: one a test script can drive, one whose context can't be built.
function(srl_app_executable name)
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/src/main.cpp ${ARGN})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE stillreel_shell stillreel_core stillreel_page)
  add_dependencies(${name} bundled_encoder)
endfunction()
srl_app_executable(stillreel)
srl_app_executable(stillreel-window-test ${CMAKE_CURRENT_SOURCE_DIR}/src/shell/test_hooks.cpp)
target_compile_definitions(stillreel-window-test PRIVATE SRL_WINDOW_TEST_HOOKS)
srl_app_executable(stillreel-broken-context)
target_compile_definitions(stillreel-broken-context PRIVATE SRL_BROKEN_CONTEXT)
# What the window tests start.
add_custom_target(window_programs)
add_dependencies(window_programs stillreel stillreel-window-test stillreel-broken-context)

# Test targets are made after this file; wire the shell's tests once they exist.
function(srl_wire_shell_tests)
  if(NOT SRL_BUILD_TESTS)
    return()
  endif()
  get_property(targets DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    if(t MATCHES "^(shell|window)_.*_test$")
      target_link_libraries(${t} PRIVATE stillreel_page PkgConfig::SRL_EMBED_DEPS)
    endif()
  endforeach()
  file(GLOB window_scripts CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/window/test_*.py)
  foreach(script ${window_scripts})
    get_filename_component(name ${script} NAME_WE)
    add_test(NAME window_${name}
      COMMAND /usr/bin/python3 ${script} --build ${CMAKE_BINARY_DIR}
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    set_tests_properties(window_${name} PROPERTIES TIMEOUT 900)
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL srl_wire_shell_tests)
