// The window "main": a WebKitGTK view on the embedded page, the command bridge, events, drag-and-drop,
// the local-file scheme, dialogs and the opener.
#include "gtk_shell.hpp"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app.hpp"
#include "app_context.hpp"
#include "dispatcher.hpp"
#include "local_files.hpp"
#include "platform.hpp"
#include "shell.hpp"
#include "shell_requests.hpp"

namespace srl {

namespace {

// Null unless set_shell_test_hooks was called; run_shell tests it once, just before the main loop
// starts.
ShellTestHooks* g_test_hooks = nullptr;
class GtkShell;
GtkShell* g_running_shell = nullptr;  // for the display's error handler, which has no data of its own

// run_shell registers this name with WebKit and writes it again as the "::stillreel" detail of the
// signal it connects. The two must change together, or messages no longer reach on_message.
constexpr const char* kBridgeHandler = "stillreel";

// Two lowercase digits for each byte, high half first: 0xA7 gives "a7", so the 16 key bytes become
// 32 characters.
std::string hex(const unsigned char* bytes, std::size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
  return out;
}

// The search goes on after the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty, since an empty string is found at every position.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Takes over the error: the message is copied, then the error is freed, so the caller must not
// touch it afterwards. A null error, or one without a message, gives the fallback.
std::string gerror_text(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

// The script context every answer is built in. A message's own value and context belong to WebKit for
// the length of the signal only: each message comes in a script engine of its own, which must not be
// kept past the handler, since the last reference to it tears that engine down wherever it is dropped.
// This one is made once, on the main thread, and lives as long as the process.
JSCContext* answer_context() {
  static JSCContext* context = jsc_context_new();
  return context;
}

// One page request's answer channel: used once, from any main-loop callback. It holds the reply only.
class Reply {
 public:
  // Takes a reference of its own, so the answer can still be sent after the signal handler has
  // returned, as the dialogs need.
  explicit Reply(WebKitScriptMessageReply* reply) : reply_(webkit_script_message_reply_ref(reply)) {}
  // When the last ReplyPtr goes without an answer, the page gets an error instead of waiting
  // forever. The error must go out before the reference is given back, because send uses it.
  ~Reply() {
    if (!answered_) err("The request was dropped without an answer");
    webkit_script_message_reply_unref(reply_);
  }
  // A copy would give the same reference back twice; share a Reply through ReplyPtr instead.
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  // The argument must be finished JSON, since it is pasted in as it is: ok("null") sends
  // {"ok":null}. Plain text has to be quoted first, as run_operation does.
  void ok(const std::string& json) { send("{\"ok\":" + json + "}"); }
  // Takes plain text and quotes it here. It goes through lossy_text first because messages can
  // carry file paths, which need not be valid UTF-8, while JSON must be.
  void err(const std::string& text) {
    std::string out = "{\"err\":";
    json_append_string(out, lossy_text(std::string_view(text)));
    send(out + "}");
  }

 private:
  void send(const std::string& json) {
    // The first answer wins and later ones do nothing, so a second call on another path does no
    // harm.
    if (answered_) return;
    answered_ = true;
    JSCContext* context = answer_context();
    JSCValue* value = jsc_value_new_from_json(context, json.c_str());
    // Text that yields no value is answered with null, so the page's request still ends.
    if (!value) value = jsc_value_new_null(context);
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

  WebKitScriptMessageReply* reply_;
  bool answered_ = false;
};
using ReplyPtr = std::shared_ptr<Reply>;

// Stands in until set_command_handler is called. Returning false makes handle_request answer that
// the command is unknown.
bool default_command_handler(App&, Invocation&) { return false; }

// One object is both the builder that start-up configures and the App that commands receive. Its
// GTK and WebKit work belongs to the main thread; emit_event and exit_app hand theirs over through
// idle callbacks when called from elsewhere. Those callbacks and the signal handlers hold a bare
// pointer to the shell, so it must outlive them.
class GtkShell final : public ShellBuilder, public App {
 public:
  explicit GtkShell(std::string bridge_key) : bridge_key_(std::move(bridge_key)) {}

  // App
  void emit_event(const std::string& name, const Json& payload) override {
    // The && guard drops the event quietly when the page has not defined its receiver yet. The
    // name is quoted as JSON, so quotes or backslashes in it can't break the script.
    std::string script = "window.__stillreelDeliver && window.__stillreelDeliver('event', ";
    json_append_string(script, name);
    script += ", " + json_write(payload) + ");";
    run_script_on_main(std::move(script));
  }

  void exit_app(int code) override {
    auto* job = new std::pair<GtkShell*, int>(this, code);
    // The plus sign turns the lambda into a plain function pointer, so the same code can be called
    // directly or given to g_idle_add. Either way it frees the job.
    auto quit = +[](gpointer data) -> gboolean {
      std::unique_ptr<std::pair<GtkShell*, int>> job(static_cast<std::pair<GtkShell*, int>*>(data));
      job->first->exit_code_ = job->second;
      // gtk_main_quit needs a running loop; without one, just the exit code is stored.
      if (gtk_main_level() > 0) gtk_main_quit();
      return G_SOURCE_REMOVE;
    };
    // The main thread owns the default context while the loop dispatches, so there the quit takes
    // effect before exit_app returns. on_display_lost depends on this: it reads exit_code_
    // straight after, and an idle callback would no longer get a turn. Another thread has to queue
    // the quit.
    if (g_main_context_is_owner(g_main_context_default())) {
      quit(job);
    } else {
      g_idle_add(quit, job);
    }
  }

  // ShellBuilder
  void add_dialog_addon() override { dialog_addon_ = true; }
  void add_opener_addon() override { opener_addon_ = true; }
  App& app() override { return *this; }
  void set_command_handler(CommandHandler handler) override { command_handler_ = handler; }
  void set_close_handler(CloseHandler handler) override { close_handler_ = handler; }
  Result<int> run_shell(AppContext context) override;

 private:
  void run_script_on_main(std::string script) {
    // Queued even when called on the main thread. Idle callbacks of equal priority run in the
    // order they were added, so the page sees events in the order they were sent.
    auto* job = new std::pair<GtkShell*, std::string>(this, std::move(script));
    g_idle_add(
        +[](gpointer data) -> gboolean {
          std::unique_ptr<std::pair<GtkShell*, std::string>> job(
              static_cast<std::pair<GtkShell*, std::string>*>(data));
          // Looked at when the job runs, not when it is queued, so a script sent before run_shell
          // has made the view is not lost for that reason alone.
          if (job->first->view_) {
            // Length -1 means the text ends at its null byte. No callback is given, so the
            // script's result and its errors are not reported back.
            webkit_web_view_evaluate_javascript(job->first->view_, job->second.c_str(), -1, nullptr, nullptr,
                                                nullptr, nullptr, nullptr);
          }
          return G_SOURCE_REMOVE;
        },
        job);
  }

  // The page's receiver gets null where an event would have its name, then an object such as
  // {"type":"drop","paths":["/a/b.png"]}. Callers pass an empty list for the types other than
  // "drop".
  void drag_notify(const char* type, const std::vector<std::string>& paths) {
    Json payload = Json::object();
    payload["type"] = type;
    payload["paths"] = Json::array();
    for (const auto& p : paths) payload["paths"].push_back(lossy_text(std::string_view(p)));
    run_script_on_main("window.__stillreelDeliver && window.__stillreelDeliver('drag', null, " +
                       json_write(payload) + ");");
  }

  // The slash at the end makes the whole origin match: without it, an origin ending in "app" would
  // also accept one ending in "apple". False while there is no view or it has no address yet.
  bool embedded_page() const {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    std::string prefix = std::string(kPageOrigin) + "/";
    return uri && std::string_view(uri).starts_with(prefix);
  }

  // Scheme handlers.
  static void serve_page(WebKitURISchemeRequest* request, gpointer self);
  static void serve_local(WebKitURISchemeRequest* request, gpointer self);
  static void finish(WebKitURISchemeRequest* request, int status, const std::string& type, std::string body,
                     const std::string& csp);

  // The command bridge.
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  void handle_request(const std::string& text, const ReplyPtr& reply);
  void run_operation(const std::string& op, const Json& args, const PermissionEntry& entry,
                     const ReplyPtr& reply);
  void open_dialog(const OpenDialogRequest& request, const ReplyPtr& reply);
  void save_dialog(const SaveDialogRequest& request, const ReplyPtr& reply);
  void reveal_item(const std::string& path, const ReplyPtr& reply);

  // Ending: the window's close, a request to terminate, and the display going away all take one path.
  void close_requested();
  static gboolean on_stop_signal(gpointer self);
  static int on_display_lost(Display*);

  // Window and view signals.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                                 gpointer self);
  static void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer self);
  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                               gpointer self);
  static void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                           guint, guint time, gpointer self);

  // Written into the injected scripts by run_shell and compared with the "key" of each request in
  // handle_request. It must be set before the scripts are added, hence the constructor argument.
  std::string bridge_key_;
  bool dialog_addon_ = false;
  bool opener_addon_ = false;
  CommandHandler command_handler_ = default_command_handler;
  CloseHandler close_handler_ = nullptr;
  AppContext context_;
  std::string version_text_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // Written by the quit step of exit_app and returned by run_shell once the loop ends; 0 if
  // nothing set it.
  int exit_code_ = 0;

  // A drag over the window: "leave" comes before "drop" in GTK, so it is held until the loop is idle.
  bool drag_inside_ = false;
  // Source id of the queued "leave", 0 when there is none. Whoever removes the source, and the
  // source itself when it runs, must set it back to 0, or a later g_source_remove would get an id
  // that is gone.
  guint pending_leave_ = 0;
};

// A drag that started inside the window (the page's own drag-and-drop) stays WebKit's.
bool from_the_page(GdkDragContext* context) { return gtk_drag_get_source_widget(context) != nullptr; }

// Atoms for the same string are the same pointer, so comparing pointers is enough. The list
// belongs to the drag context and must not be freed here.
bool offers_uri_list(GdkDragContext* context) {
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  }
  return false;
}

// Blocks until the main loop ends, then returns the exit code; a display that can't be opened is
// its one error. The context is stored first because the scheme and message handlers read it from
// the member.
Result<int> GtkShell::run_shell(AppContext context) {
  context_ = std::move(context);
  const SemVer& v = context_.package.version;
  // Version 1.2.3 with pre-release "beta.1" and build "7" becomes "1.2.3-beta.1+7"; empty parts
  // leave out their sign as well.
  version_text_ = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre_release.empty()) version_text_ += "-" + v.pre_release;
  if (!v.build.empty()) version_text_ += "+" + v.build;

  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display (is DISPLAY set?)");
  // GLib runs these callbacks from the main loop, not inside the signal handler proper, so
  // on_stop_signal may use GTK and take locks.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_stop_signal, this);
  // Set before the display's error handler is installed, which finds the shell through it.
  g_running_shell = this;
  // In place of the toolkit's own, which ends the process at once.
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) XSetIOErrorHandler(on_display_lost);
  // GTK takes the user's locale; numbers written for the encoder and read from JSON need the "C" form.
  setlocale(LC_NUMERIC, "C");

  // Local storage and the rest of the page's data persist in the user's data folder.
  std::string data_dir = join_path(g_get_user_data_dir(), "stillreel").string();
  std::string cache_dir = join_path(g_get_user_cache_dir(), kWebViewCacheName).string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  std::string page_scheme(kPageScheme), local_scheme(kLocalFileScheme);
  // Both schemes must be registered before the start page is loaded, since that page comes through
  // the first of them. No destroy function is given: the shell is lent to WebKit, not handed over.
  webkit_web_context_register_uri_scheme(web_context, page_scheme.c_str(), serve_page, this, nullptr);
  webkit_web_context_register_uri_scheme(web_context, local_scheme.c_str(), serve_local, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // With both schemes marked secure, WebKit does not treat local files shown in the page as mixed
  // content.
  webkit_security_manager_register_uri_scheme_as_secure(security, page_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, local_scheme.c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler, nullptr);
  g_signal_connect(content, "script-message-with-reply-received::stillreel", G_CALLBACK(on_message), this);
  // The shell's interface always; each add-on's parts only when the add-on was added.
  auto wanted = [&](const PageScript& script) {
    return script.owner == "shell" || (script.owner == "dialog" && dialog_addon_) ||
           (script.owner == "opener" && opener_addon_);
  };
  std::vector<std::string> scripts;
  for (const auto& script : context_.injected_scripts) {
    // The key goes only into these scripts; the add-on scripts below are added as they are. They
    // also come later in the list, so they run after the shell's own and can build on them.
    if (wanted(script)) scripts.push_back(replace_all(script.text, "__SRL_BRIDGE_KEY__", bridge_key_));
  }
  for (const auto& script : context_.addon_scripts) {
    if (wanted(script)) scripts.push_back(script.text);
  }
  for (const auto& s : scripts) {
    // Top frame only, so a frame inside the page does not receive the key, and at document start,
    // so the interface exists before the page's own scripts run.
    WebKitUserScript* script =
        webkit_user_script_new(s.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                       "user-content-manager", content, nullptr));
  // The view holds its own references to both objects, so the ones from their creation are given
  // back here.
  g_object_unref(content);
  g_object_unref(web_context);
  // One small page of text and controls: painting it on the CPU is quick, while compositing it through
  // GL (software GL where there is no GPU) takes half as much again in memory and start-up time.
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  // Connected before WebKit's own handlers run (they are the class handlers), so a dropped file never
  // reaches the web view, which would navigate to it.
  g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
  // These three follow the same pattern as "drag-motion": the handler runs ahead of WebKit's, and
  // then either returns TRUE or stops the emission to keep WebKit's from running.
  g_signal_connect(view_, "drag-leave", G_CALLBACK(on_drag_leave), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data), this);

  const WindowConfig& wc = context_.config.window;
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), wc.title.c_str());
  gtk_window_set_role(GTK_WINDOW(window_), wc.label.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), wc.width, wc.height);
  GdkGeometry hints{};
  hints.min_width = wc.min_width;
  hints.min_height = wc.min_height;
  // Only the minimum size is flagged as set, so GTK ignores the zeros in the other fields of
  // `hints`.
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window_), wc.resizable);
  // 32 x 32 pixels of 4 bytes are 4096 bytes, with 128 to a row; data of another length leaves the
  // window without this icon. The pixbuf borrows the bytes without copying them, so they must stay
  // in context_ unchanged.
  if (context_.default_icon_rgba.size() == 32 * 32 * 4) {
    GdkPixbuf* icon =
        gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(context_.default_icon_rgba.data()),
                                 GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4, nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window_), icon);
    g_object_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);

  std::string start = std::string(kPageOrigin) + "/" + wc.page;
  // Loading goes on in the main loop. It is started after the scripts, schemes and signal handlers
  // are in place, so the first page already has them all.
  webkit_web_view_load_uri(view_, start.c_str());
  gtk_widget_show_all(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  if (g_test_hooks) g_test_hooks->window_ready(*this, GTK_WINDOW(window_), view_);

  // Returns after gtk_main_quit, which exit_app calls.
  gtk_main();
  return exit_code_;
}

// Sends one whole response for a scheme request. WebKit may read the stream after this returns, so
// the body can't stay in a local variable.
void GtkShell::finish(WebKitURISchemeRequest* request, int status, const std::string& type, std::string body,
                      const std::string& csp) {
  // The string moves to the heap and the GBytes owns it from here: its free function deletes the
  // string when the last reference, held by way of the stream, is dropped.
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), +[](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  gsize size = g_bytes_get_size(bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // An empty policy means no header at all, which is how serve_local calls it. The response takes
  // over the headers object, so it is not released here.
  if (!csp.empty()) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void GtkShell::serve_page(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A missing path is passed on as an empty one, so the page server decides how to answer it.
  PageResponse r =
      serve_page_request(shell->context_.page_files, shell->context_.config.csp, path ? path : "");
  finish(request, r.status, r.content_type, std::move(r.body), r.csp);
}

// Hands over the full address where serve_page gives just the path. The shell's state isn't
// needed, so the pointer stays unnamed.
void GtkShell::serve_local(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  LocalFileResponse r = serve_local_file(uri ? uri : "");
  finish(request, r.status, r.content_type, std::move(r.body), "");
}

// Returning TRUE claims the message, which lets the answer come later through the Reply. `value`
// is turned into text before the handler returns, because it must not be kept.
gboolean GtkShell::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                              gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  auto answer = std::make_shared<Reply>(reply);
  std::string text;
  // The page may post JSON text or a plain object: text is taken as it is, other values are
  // written out as JSON, and both end up in the same parser.
  if (jsc_value_is_string(value)) {
    char* s = jsc_value_to_string(value);
    text = s ? s : "";
    g_free(s);
  } else {
    char* s = jsc_value_to_json(value, 0);
    if (!s) {
      answer->err("malformed request: the message can't be read as JSON");
      return TRUE;
    }
    text = s;
    g_free(s);
  }
  shell->handle_request(text, answer);
  return TRUE;
}

// Checks go from outside in: a JSON object, then the key, then the kind and its name. Nothing is
// run before the key has matched. A request for the application's name looks like
// {"key":"...","kind":"op","op":"app:name"}.
void GtkShell::handle_request(const std::string& text, const ReplyPtr& reply) {
  auto parsed = json_parse(text);
  if (!parsed || !parsed->is_object()) {
    reply->err("malformed request: " + (parsed ? std::string("expected a JSON object") : parsed.error()));
    return;
  }
  const Json& req = *parsed;
  auto key = req.find("key");
  if (key == req.end() || !key->is_string() || key->get<std::string>() != bridge_key_) {
    reply->err("malformed request: it did not come from the page interface");
    return;
  }
  auto kind = req.find("kind");
  // Missing arguments become an empty object; arguments of another type are passed on for the
  // command or operation to judge.
  Json args = req.contains("args") ? req.at("args") : Json::object();
  if (kind != req.end() && *kind == "command") {
    auto name = req.find("name");
    if (name == req.end() || !name->is_string()) {
      reply->err("malformed request: the command has no name");
      return;
    }
    Invocation invocation;
    invocation.name = name->get<std::string>();
    invocation.args = std::move(args);
    // The lambda holds its own ReplyPtr, so a handler can keep the invocation and answer long
    // after this function has returned. If it drops it unanswered, the destructor of Reply sends
    // an error. The answer calls WebKit directly, so it has to be given on the main thread.
    invocation.answer = [reply](Result<std::string> answer) {
      if (answer) {
        reply->ok(*answer);
      } else {
        reply->err(answer.error());
      }
    };
    // False means that no command has this name. A command that was found returns true and reports
    // its own failures through `answer`.
    if (!command_handler_(*this, invocation)) reply->err(unknown_command_text(invocation.name));
    return;
  }
  if (kind != req.end() && *kind == "op") {
    auto op = req.find("op");
    if (op == req.end() || !op->is_string()) {
      reply->err("malformed request: the operation has no name");
      return;
    }
    // Whether the view shows the embedded page is read anew for each request, so the permission
    // check sees the state at that moment.
    Caller caller{context_.config.window.label, context_.config.window.label, embedded_page()};
    auto allowed = check_operation(context_.permissions, op->get<std::string>(), caller);
    if (!allowed) {
      reply->err(allowed.error());
      return;
    }
    // The first star opens the Result, the second follows what it holds to the permission entry.
    run_operation(op->get<std::string>(), args, **allowed, reply);
    return;
  }
  reply->err("malformed request: unknown kind of request");
}

// Runs after the permission check, so just the add-on flags are tested here: an operation of an
// add-on that was not added falls through to the last line, like an unknown one. The dialogs and
// the reveal may answer after this returns; the rest answer at once.
void GtkShell::run_operation(const std::string& op, const Json& args, const PermissionEntry& entry,
                             const ReplyPtr& reply) {
  auto text = [](std::string_view s) {
    std::string out;
    json_append_string(out, s);
    return out;
  };
  if (op == "app:version") return reply->ok(text(version_text_));
  if (op == "app:name") return reply->ok(text(context_.package.name));
  if (op == "app:identifier") return reply->ok(text(context_.config.identifier));
  // Nothing is registered on this side: emit_event sends each event to the page, whose own code
  // picks the listeners. Here only the event's name is checked.
  if (op == "event:listen" || op == "event:unlisten") {
    auto event = text_arg(args, "event");
    if (!event) return reply->err(event.error());
    return reply->ok("null");
  }
  if (op == "dialog:open" && dialog_addon_) {
    auto request = open_dialog_request(args);
    if (!request) return reply->err(request.error());
    return open_dialog(*request, reply);
  }
  if (op == "dialog:save" && dialog_addon_) {
    auto request = save_dialog_request(args);
    if (!request) return reply->err(request.error());
    return save_dialog(*request, reply);
  }
  if (op == "opener:open_url" && opener_addon_) {
    auto url = text_arg(args, "url");
    if (!url) return reply->err(url.error());
    // An entry with a scope has the address checked against it before the launch, so a refused
    // address never reaches the desktop.
    if (entry.scope) {
      auto in_scope = check_url(context_.permissions.scopes.at(*entry.scope), *url);
      if (!in_scope) return reply->err(in_scope.error());
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url->c_str(), nullptr, &error)) {
      // gerror_text frees the error, so `error` must not be used after this line.
      return reply->err("Can't open " + *url + ": " + gerror_text(error, "no program for it"));
    }
    return reply->ok("null");
  }
  if (op == "opener:reveal_item" && opener_addon_) {
    auto path = text_arg(args, "path");
    if (!path) return reply->err(path.error());
    return reveal_item(*path, reply);
  }
  reply->err(op + " is not available in this shell");
}

// The chooser takes over the new filter, so there is nothing to release.
void add_filter(GtkFileChooser* chooser, const FileFilter& f) {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, f.name.c_str());
  for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, extension_pattern(ext).c_str());
  // A filter without patterns would match no file, so an empty list of extensions shows them all.
  if (f.extensions.empty()) gtk_file_filter_add_pattern(filter, "*");
  gtk_file_chooser_add_filter(chooser, filter);
}

// Made when a dialog opens and freed by its response handler. `multiple` is kept because
// dialog_answer needs it to shape the answer.
struct DialogJob {
  ReplyPtr reply;
  bool multiple = false;
};

// Ends both kinds of dialog. Cancelling, or closing the dialog's window, leaves `chosen` without a
// value, which differs from an empty list. The job is freed here, so the handler must run once for
// each dialog; destroying the dialog sees to that.
void on_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogJob> job(static_cast<DialogJob*>(data));
  std::optional<std::vector<std::string>> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    chosen.emplace();
    // Both the list and its strings belong to the caller. The names are read before the dialog is
    // destroyed, since they come from it.
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* n = names; n; n = n->next) {
      chosen->push_back(static_cast<char*>(n->data));
      g_free(n->data);
    }
    g_slist_free(names);
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  job->reply->ok(dialog_answer(chosen, job->multiple));
}

// Shows the dialog and returns at once; the main loop keeps running, and on_dialog_response
// answers later.
void GtkShell::open_dialog(const OpenDialogRequest& request, const ReplyPtr& reply) {
  GtkFileChooserAction action =
      request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = request.title.value_or(request.directory ? "Choose folders" : "Choose files");
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), GTK_WINDOW(window_), action, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // Filters describe file names, so they are left out when folders are chosen.
  if (!request.directory) {
    for (const auto& f : request.filters) add_filter(chooser, f);
  }
  OpenStart start = open_start(request.default_path, g_get_home_dir());
  // A file to start at wins over a folder, because selecting it also opens the folder it lies in.
  if (!start.file.empty()) {
    gtk_file_chooser_set_filename(chooser, start.file.c_str());
  } else {
    gtk_file_chooser_set_current_folder(chooser, start.folder.c_str());
  }
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // The job holds a ReplyPtr, which keeps the page's request open as long as the dialog is.
  auto* job = new DialogJob{reply, request.multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), job);
  gtk_widget_show(dialog);
}

void GtkShell::save_dialog(const SaveDialogRequest& request, const ReplyPtr& reply) {
  std::string title = request.title.value_or("Save as");
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(title.c_str(), GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                  GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // GTK itself asks before an existing file is chosen, so an accepted name has already been
  // confirmed.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (request.filter) add_filter(chooser, *request.filter);
  if (request.default_path && !request.default_path->empty()) {
    SaveTarget target = save_target(*request.default_path);
    // The folder is set only if it exists; the suggested name is filled in either way, so a
    // vanished folder does not lose it.
    if (!target.folder.empty() && is_folder(target.folder)) {
      gtk_file_chooser_set_current_folder(chooser, target.folder.c_str());
    }
    gtk_file_chooser_set_current_name(chooser, target.name.c_str());
  }
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  auto* job = new DialogJob{reply, false};
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), job);
  gtk_widget_show(dialog);
}

// Carries its own copy of the path, because the file manager's answer can arrive after the
// caller's string is gone.
struct RevealJob {
  ReplyPtr reply;
  std::string path;
};

// Opens the item's folder in the default file manager when it can't be shown selected.
void open_containing_folder(const RevealJob& job) {
  std::string folder = containing_folder(job.path);
  GError* error = nullptr;
  // On success `error` stays null, so it can be used again for the launch below.
  char* uri = g_filename_to_uri(folder.c_str(), nullptr, &error);
  if (!uri)
    return job.reply->err("Can't show " + lossy_text(std::string_view(job.path)) + ": " +
                          gerror_text(error, "bad path"));
  bool ok = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_free(uri);
  if (!ok)
    return job.reply->err("Can't show " + lossy_text(std::string_view(job.path)) + ": " +
                          gerror_text(error, "no file manager"));
  job.reply->ok("null");
}

// A relative path has no file address, so the conversion fails and is answered here. Otherwise the
// file manager is asked over D-Bus, and the folder is opened if there is no session bus or the
// call fails.
void GtkShell::reveal_item(const std::string& path, const ReplyPtr& reply) {
  auto job = std::make_unique<RevealJob>(RevealJob{reply, path});
  GError* error = nullptr;
  char* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri)
    return reply->err("Can't show " + lossy_text(std::string_view(path)) + ": " +
                      gerror_text(error, "not an absolute path"));
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) {
    g_free(uri);
    return open_containing_folder(*job);
  }
  // The desktop's file manager shows the item selected; without one, its folder opens instead.
  const char* uris[] = {uri, nullptr};
  // "(^ass)" packs the null-ended array and one string, an empty startup id, and copies the texts,
  // so `uri` can be freed right after the call. Without an answer within 5000 ms the callback gets
  // an error and opens the folder instead.
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes back the job that release() handed to the call, so it is freed on both branches.
        std::unique_ptr<RevealJob> job(static_cast<RevealJob*>(data));
        GError* error = nullptr;
        GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (answer) {
          g_variant_unref(answer);
          job->reply->ok("null");
        } else {
          g_error_free(error);
          open_containing_folder(*job);
        }
      },
      job.release());
  g_free(uri);
  // The pending call holds its own reference to the connection.
  g_object_unref(bus);
}

// An installed handler decides alone whether the program ends: it has to call exit_app, now or
// later, or the window stays open. Without a handler the loop ends with code 0.
void GtkShell::close_requested() {
  if (close_handler_) {
    close_handler_(*this);
  } else {
    exit_app(0);
  }
}

gboolean GtkShell::on_stop_signal(gpointer self) {
  static_cast<GtkShell*>(self)->close_requested();
  // Keeps the source installed, so a second signal is handled too if the close handler did not end
  // the program the first time.
  return G_SOURCE_CONTINUE;
}

// Called on the main thread when the display's connection is lost; it must not return.
int GtkShell::on_display_lost(Display*) {
  int code = 0;
  if (GtkShell* shell = g_running_shell) {
    // exit_app stores its code before returning on this thread, so the next line reads the
    // handler's value. If the handler doesn't call it, the code stored earlier, 0 by default, is
    // used.
    shell->close_requested();
    code = shell->exit_code_;
  }
  // _exit does not write out buffered output, so it is done here.
  std::fflush(nullptr);
  ::_exit(code);
}

gboolean GtkShell::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkShell*>(self)->close_requested();
  return TRUE;  // the loop ends; the window goes with the process
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer) {
  // FALSE leaves responses to WebKit's default. They must be sorted out first, because the cast
  // below does not fit a response decision.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  // The window shows only the embedded page: every other navigation is refused.
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  std::string prefix = std::string(kPageOrigin) + "/";
  // A request for a new window is refused even when it points to the embedded page; only
  // navigation inside this view passes.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
      std::string_view(uri).starts_with(prefix)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

gboolean GtkShell::on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time,
                                  gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  // FALSE lets WebKit's own handler run, which the page's drag-and-drop needs.
  if (from_the_page(context)) return FALSE;
  if (!offers_uri_list(context)) {
    // Action 0 tells the source that nothing can be dropped here; TRUE still keeps the drag from
    // WebKit.
    gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
    return TRUE;
  }
  // The drag is back before its "leave" was sent, so that is cancelled and the page sees "over"
  // rather than "leave" and "enter".
  if (shell->pending_leave_) {
    g_source_remove(shell->pending_leave_);
    shell->pending_leave_ = 0;
  }
  if (!shell->drag_inside_) {
    shell->drag_inside_ = true;
    shell->drag_notify("enter", {});
  } else {
    // No paths yet: the file list is asked for only at the drop.
    shell->drag_notify("over", {});
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void GtkShell::on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (from_the_page(context)) return;
  // This signal has no return value to stop WebKit's handler with, so the emission itself is
  // stopped.
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // Nothing to send if the page was never told of an "enter", or if a "leave" is already waiting.
  if (!shell->drag_inside_ || shell->pending_leave_) return;
  shell->pending_leave_ = g_idle_add(
      +[](gpointer data) -> gboolean {
        auto* shell = static_cast<GtkShell*>(data);
        shell->pending_leave_ = 0;
        shell->drag_inside_ = false;
        shell->drag_notify("leave", {});
        return G_SOURCE_REMOVE;
      },
      shell);
}

// Asks for the dropped data and returns; on_drag_data receives it and finishes the drag.
gboolean GtkShell::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                                gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (from_the_page(context)) return FALSE;
  // This is the "leave" GTK sent just before the drop; cancelling it lets the page go straight
  // from "over" to "drop".
  if (shell->pending_leave_) {
    g_source_remove(shell->pending_leave_);
    shell->pending_leave_ = 0;
  }
  if (!offers_uri_list(context)) {
    // The source waits for an end to the drag, so a refused drop has to be finished too, as
    // unsuccessful.
    gtk_drag_finish(context, FALSE, FALSE, time);
    return TRUE;
  }
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void GtkShell::on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                            guint, guint time, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (from_the_page(context)) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> paths;
  if (gtk_selection_data_get_target(data) == gdk_atom_intern_static_string("text/uri-list")) {
    const guchar* bytes = gtk_selection_data_get_data(data);
    gint length = gtk_selection_data_get_length(data);
    // GTK gives a negative length when the data could not be fetched, which must not be cast to a
    // size.
    if (bytes && length > 0) {
      paths = dropped_paths(
          std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)));
    }
  }
  shell->drag_inside_ = false;
  // A drop that yields no paths is told as "leave", so the page doesn't go on as if a drag were
  // over it.
  if (paths.empty()) {
    shell->drag_notify("leave", {});
  } else {
    shell->drag_notify("drop", paths);
  }
  // Success is reported only if there were paths. The second FALSE says that the source must not
  // delete its files, since this is a copy.
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
}

}  // namespace

// The pointer is kept, not owned: the hooks must be set before run_shell gets to them and live
// until it has called them.
void set_shell_test_hooks(ShellTestHooks* hooks) { g_test_hooks = hooks; }

// Makes a fresh 16-byte key for each shell and fails if the system gives no random bytes, rather
// than going on with a weaker key.
Result<std::unique_ptr<ShellBuilder>> create_shell_builder() {
  unsigned char key[16];
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked: after 10 of 16, the next turn asks for the
  // remaining 6 at key + 10.
  while (got < sizeof key) {
    ssize_t n = getrandom(key + got, sizeof key - got, 0);
    if (n < 0) {
      // A signal that arrives during the call is no failure; the same request is made again.
      if (errno == EINTR) continue;
      return fail("the system's random source failed: " + last_system_error());
    }
    got += static_cast<std::size_t>(n);
  }
  return std::unique_ptr<ShellBuilder>(new GtkShell(hex(key, sizeof key)));
}

}  // namespace srl
