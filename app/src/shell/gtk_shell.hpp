#pragma once
// The GTK 3 + WebKitGTK backend of the shell. Only app/src/shell/ includes the toolkit.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace srl {

class App;

// Test builds observe the window once it exists (the production executable installs none).
class ShellTestHooks {
 public:
  virtual ~ShellTestHooks() = default;
  virtual void window_ready(App& app, GtkWindow* window, WebKitWebView* view) = 0;
};
void set_shell_test_hooks(ShellTestHooks* hooks);

}  // namespace srl
