// The process entry: start-up does everything.
#include <unistd.h>

#include <cstdio>

#include "startup.hpp"

#ifdef SRL_WINDOW_TEST_HOOKS
#include "shell/test_hooks.hpp"
#endif

int main() {
#ifdef SRL_WINDOW_TEST_HOOKS
  srl::install_window_test_hooks();
#endif
#ifdef SRL_BROKEN_CONTEXT
  // Test build: a context whose version is not a semantic version can't be built.
  int code = srl::run_with(srl::create_shell_builder, [] {
    srl::ContextSettings settings;
    settings.version = "0.6";
    return srl::build_context(settings);
  });
#else
  int code = srl::run();
#endif
  // A render's worker may still be running: end the process without tearing down what it uses.
  std::fflush(nullptr);
  ::_exit(code);
}
