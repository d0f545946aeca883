#pragma once
// The application's start-up: assembles the shell, registers the render state, installs the command and
// close handlers, builds the context on its own thread, and hands the main thread to the shell.
#include <functional>

#include "app_context.hpp"
#include "platform.hpp"
#include "shell.hpp"

namespace srl {

inline constexpr std::size_t kContextStackSize = std::size_t{8} * 1024 * 1024;

// Start-up with the shell and the context builder given (tests and test builds pass their own). The exit
// code the shell's run ended with; every start-up failure ends the process with 101 instead.
using ShellFactory = std::function<Result<std::unique_ptr<ShellBuilder>>()>;
using ContextBuilder = std::function<Result<AppContext>()>;
int run_with(const ShellFactory& make_shell, const ContextBuilder& build);

// Removes this user's own "stillreel-{pid}-render" and "-thumbs" folders in `parent` whose process no longer
// runs and that no process holds locked: what a program that was killed outright left behind.
void sweep_leftover_folders(const fs::path& parent);

// The application's start-up: the toolkit's shell and the build's context.
inline int run() {
  return run_with(create_shell_builder, [] { return build_context(); });
}

}  // namespace srl
