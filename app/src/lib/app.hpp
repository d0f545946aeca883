#pragma once
// The application as the core sees the shell: events to the page, exit, and managed state.
// Shell backends (the GTK window, the headless harness) derive from it; the core never sees GTK.
#include <map>
#include <memory>
#include <string>
#include <typeindex>

#include "json.hpp"

namespace srl {

class App {
 public:
  virtual ~App() = default;

  // Sends a named event with a JSON payload to the page. Callable from any thread; failures are ignored.
  virtual void emit_event(const std::string& name, const Json& payload) = 0;

  // Asks the shell to end the application with this exit code.
  virtual void exit_app(int code) = 0;

  // Registered once at start-up, before any command can arrive.
  template <class T>
  void manage_state(std::shared_ptr<T> state) {
    states_[std::type_index(typeid(T))] = std::move(state);
  }

  // Managed state of a type that start-up registered.
  template <class T>
  T& managed_state() {
    return *static_cast<T*>(states_.at(std::type_index(typeid(T))).get());
  }

 private:
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace srl
