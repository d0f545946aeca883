#pragma once
// The desktop shell as start-up sees it. A backend (the GTK window today) implements ShellBuilder and
// provides create_shell_builder; the core never sees the toolkit.
#include <memory>

#include "app.hpp"
#include "app_context.hpp"
#include "dispatcher.hpp"
#include "result.hpp"

namespace srl {

using CommandHandler = bool (*)(App& app, Invocation& invocation);
using CloseHandler = void (*)(App& app);

class ShellBuilder {
 public:
  virtual ~ShellBuilder() = default;

  virtual void add_dialog_addon() = 0;  // open and save dialogs for the page
  virtual void add_opener_addon() = 0;  // reveal a file, open a URL
  // The application handle: managed state and events.
  virtual App& app() = 0;
  virtual void set_command_handler(CommandHandler handler) = 0;
  virtual void set_close_handler(CloseHandler handler) = 0;
  // Opens the window on the page and runs the event loop; the exit code that exit_app asked for.
  virtual Result<int> run_shell(AppContext context) = 0;
};

// Defined by the backend. Fails when the system's random source fails.
Result<std::unique_ptr<ShellBuilder>> create_shell_builder();

}  // namespace srl
