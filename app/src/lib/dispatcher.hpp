#pragma once
// The single entry through which the page reaches the native side.
#include <functional>
#include <string>

#include "json.hpp"
#include "result.hpp"

namespace srl {

class App;

// One page request as the shell hands it over.
struct Invocation {
  std::string name;
  Json args;               // normally an object of named arguments
  bool raw_bytes = false;  // the arguments arrived as raw bytes, not JSON
  // Answers the page once: compact JSON text on success, or one error text.
  std::function<void(Result<std::string>)> answer;
};

// True when the name is one of the six commands (the invocation has been answered);
// false otherwise, and the shell rejects it with unknown_command_text.
bool dispatch_command(App& app, Invocation& invocation);

std::string unknown_command_text(const std::string& name);  // "Command {} not found"

}  // namespace srl
