/*
 * Runs a line-based conversation over standard input and output on the GTK main loop. Once the
 * window exists, window_ready stores the app and view, connects the page signals and starts
 * watching standard input, where on_input then takes one line per call. A dialog query or an event
 * is answered before on_input returns. A script is only started there, and its answer arrives
 * later in on_result, so replies can come in a different order from the requests and are matched
 * by id.
 */
#include "test_hooks.hpp"

#include <gdk/gdkx.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "app.hpp"
#include "gtk_shell.hpp"
#include "json.hpp"

namespace srl {

namespace {

// The flush matters because standard output is normally block-buffered when piped, and a reader
// waiting for a reply would otherwise hang.
void say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Script results and errors on one line each.
std::string one_line(std::string text) {
  for (auto& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// Carries the request's id across the asynchronous script call: on_input allocates it, on_result
// takes ownership and frees it.
struct Call {
  std::string id;
};

class WindowTestHooks final : public ShellTestHooks {
 public:
  void window_ready(App& app, GtkWindow* window, WebKitWebView* view) override {
    // Both pointers are borrowed and must be set before the input watch is added, since on_input
    // uses them.
    app_ = &app;
    view_ = view;
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_crash), nullptr);
    GIOChannel* in = g_io_channel_unix_new(0);
    // HUP and ERR are watched too, so that a closed input wakes on_input, which then ends the
    // watch. The watch holds its own reference to the channel.
    g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, this);
    g_io_channel_unref(in);
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    // Stays 0 when the window has no GdkWindow yet or the display isn't X11.
    unsigned long xid = gdk_window && GDK_IS_X11_WINDOW(gdk_window) ? gdk_x11_window_get_xid(gdk_window) : 0;
    say("ready " + std::to_string(xid));
  }

 private:
  // The open file dialog as GTK holds it: what the page's options turned into.
  static std::string chooser_state() {
    Json state;  // null when no dialog is open
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
      // Hidden dialogs are skipped; with several visible ones, the last in the list wins because
      // the state is rebuilt each time.
      if (!GTK_IS_FILE_CHOOSER_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(w->data);
      state = Json::object();
      state["title"] = gtk_window_get_title(GTK_WINDOW(w->data));
      state["action"] = static_cast<int>(gtk_file_chooser_get_action(chooser));
      state["multiple"] = static_cast<bool>(gtk_file_chooser_get_select_multiple(chooser));
      state["filters"] = Json::array();
      GSList* filters = gtk_file_chooser_list_filters(chooser);
      for (GSList* f = filters; f; f = f->next) {
        GtkFileFilter* filter = GTK_FILE_FILTER(f->data);
        Json entry = {{"name", gtk_file_filter_get_name(filter) ? gtk_file_filter_get_name(filter) : ""}};
        // Runs the filter on sample names to show what it accepts; "b.PNG" reveals whether case
        // matters. Only a display name is supplied, so rules that need a MIME type don't match.
        for (const char* probe : {"a.png", "b.PNG", "c.mp4", "d.txt"}) {
          GtkFileFilterInfo info{};
          info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
          info.display_name = probe;
          entry[probe] = static_cast<bool>(gtk_file_filter_filter(filter, &info));
        }
        state["filters"].push_back(entry);
      }
      // Frees just the list cells; the filters still belong to the chooser.
      g_slist_free(filters);
      char* folder = gtk_file_chooser_get_current_folder(chooser);
      state["folder"] = folder ? folder : "";
      g_free(folder);
      if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE) {
        char* name = gtk_file_chooser_get_current_name(chooser);
        state["name"] = name ? name : "";
        g_free(name);
      }
    }
    g_list_free(windows);
    return json_write(state);
  }

  static void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED) say(std::string("loaded ") + webkit_web_view_get_uri(view));
  }

  static void on_crash(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
    say("web-process-terminated " + std::to_string(static_cast<int>(reason)));
  }

  static gboolean on_input(GIOChannel* channel, GIOCondition, gpointer self) {
    auto* hooks = static_cast<WindowTestHooks*>(self);
    gchar* line = nullptr;
    gsize length = 0;
    GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
    if (status != G_IO_STATUS_NORMAL) {
      g_free(line);
      // End of input or an error removes the watch, which would otherwise keep firing on the
      // closed channel.
      return status == G_IO_STATUS_AGAIN ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }
    std::string text(line, length);
    g_free(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text == "!chooser") {
      say("chooser " + chooser_state());
      return G_SOURCE_CONTINUE;
    }
    auto space = text.find(' ');
    if (space == std::string::npos) return G_SOURCE_CONTINUE;
    if (text.starts_with("!emit ")) {
      // "!emit <name> <JSON>": sent from a thread of its own, as a render's worker would.
      auto name_end = text.find(' ', 6);
      // For "!emit tick 5" the second space is at 10, so the name is the 4 characters from 6,
      // "tick", and the payload starts at 11. Without a second space the payload is null.
      std::string name = text.substr(6, name_end == std::string::npos ? std::string::npos : name_end - 6);
      auto payload = json_parse(name_end == std::string::npos ? "null" : text.substr(name_end + 1));
      App* app = hooks->app_;
      // The join blocks the main loop until emit_event returns, so emit_event must not wait for
      // that loop.
      std::thread([app, name, value = payload ? *payload : Json()] { app->emit_event(name, value); }).join();
      say("emitted " + name);
      return G_SOURCE_CONTINUE;
    }
    auto* call = new Call{text.substr(0, space)};
    std::string body = text.substr(space + 1);
    webkit_web_view_call_async_javascript_function(hooks->view_, body.c_str(), -1, nullptr, nullptr, nullptr,
                                                   nullptr, on_result, call);
    return G_SOURCE_CONTINUE;
  }

  static void on_result(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!value) {
      say("error " + call->id + " " + one_line(error ? error->message : "unknown error"));
      if (error) g_error_free(error);
      return;
    }
    // A script that returns nothing yields undefined, reported as null.
    char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
    say("result " + call->id + " " + (json ? one_line(json) : std::string("null")));
    g_free(json);
    g_object_unref(value);
  }

  App* app_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace

// The static object outlives this call, so the registered pointer stays valid; calling again
// registers the same object.
void install_window_test_hooks() {
  static WindowTestHooks hooks;
  set_shell_test_hooks(&hooks);
}

}  // namespace srl
