#include "startup.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands.hpp"
#include "folder_locks.hpp"
#include "platform.hpp"
#include "render_state.hpp"

namespace srl {

namespace {

[[noreturn]] void die(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  std::fflush(stdout);
  ::_exit(101);
}

struct ContextJob {
  const ContextBuilder* build;
  std::optional<Result<AppContext>> result;
};

void* context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->result.emplace((*job->build)());
  } catch (const std::exception& e) {
    job->result.emplace(fail(e.what()));
  } catch (...) {
    // Anything else thrown would otherwise escape the thread and abort the process.
    job->result.emplace(fail("the builder threw an exception"));
  }
  return nullptr;
}

// Builds the context on a thread with an 8 MiB stack and waits for it.
AppContext build_on_thread(const ContextBuilder& build) {
  ContextJob job{&build, std::nullopt};
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc == 0) rc = pthread_attr_setstacksize(&attr, kContextStackSize);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) die("unable to create thread with 8MiB stack: " + system_error_text(rc));
  rc = pthread_join(thread, nullptr);
  if (rc != 0) die("failed to join thread: " + system_error_text(rc));
  if (!job.result || !*job.result) {
    die("failed to create the generated application context: " +
        (job.result ? job.result->error() : std::string("the builder ended without a result")));
  }
  return std::move(**job.result);
}

// Whose a name "stillreel-{tag}-render" or "stillreel-{tag}-thumbs" is, the tag written as process_tag
// writes it: the process id, and the PID namespace's number when it is not the first one's.
struct LeftoverOwner {
  pid_t pid = 0;
  std::string_view space;  // "" or ".{namespace}"
};

std::optional<LeftoverOwner> leftover_owner(std::string_view name) {
  constexpr std::string_view lead = "stillreel-";
  if (!name.starts_with(lead)) return std::nullopt;
  name.remove_prefix(lead.size());
  constexpr std::string_view render = "-render", thumbs = "-thumbs";
  static_assert(render.size() == thumbs.size());
  if (!name.ends_with(render) && !name.ends_with(thumbs)) return std::nullopt;
  name.remove_suffix(render.size());
  const std::string_view id = name.substr(0, name.find('.'));
  const std::string_view space = name.substr(id.size());
  auto whole_number = [](std::string_view digits, auto& value) {
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return ec == std::errc() && end == digits.data() + digits.size() && value > 0 &&
           std::to_string(value) == digits;
  };
  pid_t pid = 0;
  unsigned long long number = 0;
  if (!whole_number(id, pid) || (!space.empty() && !whole_number(space.substr(1), number))) {
    return std::nullopt;
  }
  return LeftoverOwner{pid, space};
}

}  // namespace

void sweep_leftover_folders(const fs::path& parent) {
  const std::string own = process_tag();
  const std::string own_space = own.substr(std::min(own.find('.'), own.size()));
  std::vector<std::string> found;
  (void)visit_folder(parent, [&](std::string_view name) {
    const auto owner = leftover_owner(name);
    if (!owner) return;
    // In this PID namespace a running process is a quick sign of a folder in use (one of another user
    // answers EPERM); in any namespace, the folder's lock decides.
    if (owner->space == own_space &&
        (owner->pid == ::getpid() || ::kill(owner->pid, 0) == 0 || errno != ESRCH)) {
      return;
    }
    found.emplace_back(name);
  });
  for (const std::string& name : found) (void)remove_unused_folder(join_path(parent, name));
}

int run_with(const ShellFactory& make_shell, const ContextBuilder& build) {
  auto made = make_shell();
  if (!made) die("failed to create the shell: " + made.error());
  std::unique_ptr<ShellBuilder> shell = std::move(*made);
  shell->add_dialog_addon();
  shell->add_opener_addon();
  shell->app().manage_state(std::make_shared<RenderState>());
  shell->set_command_handler(dispatch_command);
  shell->set_close_handler(on_close_requested);
  AppContext context = build_on_thread(build);
  // Where this program makes its folders, which is not the temporary folder when others can change that.
  sweep_leftover_folders(private_temp_parent());
  auto ran = shell->run_shell(std::move(context));
  if (!ran) die("error while running application: " + ran.error());
  // The shell lives to the end of the process: a render's worker may still send events through it.
  // Kept where it stays reachable, and never destroyed.
  static auto* kept = new std::vector<std::unique_ptr<ShellBuilder>>;
  kept->push_back(std::move(shell));
  return *ran;
}

}  // namespace srl
