/*
 * Routes a named command from the page to its body and hands the outcome to the invocation's
 * callback. dispatch_command first checks the name, then run reads and converts the arguments,
 * calls the body and turns its result into JSON text, while errors stay plain text. All of this
 * happens on the caller's thread, before dispatch_command returns.
 */
#include "dispatcher.hpp"

#include "app.hpp"
#include "commands.hpp"

namespace srl {

namespace {

// Looks one named argument up and converts it; errors carry the shell's argument lead-in.
template <class Reader>
auto command_arg(const Invocation& inv, const char* key, Reader read)
    -> decltype(read(std::declval<const Json&>())) {
  auto wrap = [&](const std::string& detail) {
    return fail("invalid args `" + std::string(key) + "` for command `" + inv.name + "`: " + detail);
  };
  // Checked before the lookup, since a bytes payload has no named values to search.
  if (inv.raw_bytes) {
    return wrap("command " + inv.name + " expected a value for key " + key +
                " but the IPC call used a bytes payload");
  }
  if (!inv.args.is_object() || !inv.args.contains(key)) {
    return wrap("command " + inv.name + " missing required key " + key);
  }
  // A key that is present with a null value gets this far; the reader decides whether to accept
  // it.
  auto value = read(inv.args.at(key));
  if (!value) return wrap(value.error());
  return value;
}

// Answers are placed in the reply as they are, so a bare path must be quoted and escaped first.
std::string json_text(const std::string& text) {
  std::string out;
  json_append_string(out, text);
  return out;
}

Result<std::string> run(App& app, const Invocation& inv) {
  const std::string& name = inv.name;
  if (name == "scan_sequence") {
    auto paths = command_arg(inv, "paths", read_text_list);
    if (!paths) return std::move(paths).take_error();
    auto result = scan_sequence(*paths);
    if (!result) return std::move(result).take_error();
    return scan_result_to_json(*result);
  }
  if (name == "thumbnail") {
    auto cell = command_arg(inv, "cell", sequence_info_from_json);
    if (!cell) return std::move(cell).take_error();
    auto path = thumbnail(*cell);
    if (!path) return std::move(path).take_error();
    return json_text(*path);
  }
  if (name == "suggest_output") {
    // Arguments are read in turn and the first bad one ends the call: with both missing, the error
    // names "dir".
    auto dir = command_arg(inv, "dir", read_text);
    if (!dir) return std::move(dir).take_error();
    auto base = command_arg(inv, "base", read_text);
    if (!base) return std::move(base).take_error();
    return json_text(suggest_output(*dir, *base));
  }
  if (name == "probe_audio") {
    auto path = command_arg(inv, "path", read_text);
    if (!path) return std::move(path).take_error();
    auto info = probe_audio(*path);
    if (!info) return std::move(info).take_error();
    return audio_info_to_json(*info);
  }
  if (name == "start_render") {
    // The state must be registered before any command arrives, because the lookup throws when the
    // type is absent.
    auto& state = app.managed_state<RenderState>();
    auto opts = command_arg(inv, "opts", render_options_from_json);
    if (!opts) return std::move(opts).take_error();
    auto started = start_render(app, state, std::move(*opts));
    if (!started) return std::move(started).take_error();
    return std::string("null");
  }
  // cancel_render
  cancel_render(app.managed_state<RenderState>());
  // Reached by every name not matched above, so a name added to is_command without its own branch
  // in run would cancel the render.
  return std::string("null");
}

bool is_command(const std::string& name) {
  return name == "scan_sequence" || name == "thumbnail" || name == "suggest_output" ||
         name == "probe_audio" || name == "start_render" || name == "cancel_render";
}

}  // namespace

std::string unknown_command_text(const std::string& name) { return "Command " + name + " not found"; }

// On false the callback hasn't been called, and the caller must answer, for instance with
// unknown_command_text. Without a callback the command still runs and its result is dropped.
bool dispatch_command(App& app, Invocation& invocation) {
  if (!is_command(invocation.name)) return false;
  auto answer = run(app, invocation);
  if (invocation.answer) invocation.answer(std::move(answer));
  return true;
}

}  // namespace srl
