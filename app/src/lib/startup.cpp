#include "startup.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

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

// The process id in a name "stillreel-{pid}-render" or "stillreel-{pid}-thumbs", written as the program
// writes it.
std::optional<pid_t> leftover_owner(std::string_view name) {
  constexpr std::string_view lead = "stillreel-";
  if (!name.starts_with(lead)) return std::nullopt;
  name.remove_prefix(lead.size());
  constexpr std::string_view render = "-render", thumbs = "-thumbs";
  static_assert(render.size() == thumbs.size());
  if (!name.ends_with(render) && !name.ends_with(thumbs)) return std::nullopt;
  name.remove_suffix(render.size());
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc() || end != name.data() + name.size() || pid <= 0 || std::to_string(pid) != name) {
    return std::nullopt;
  }
  return pid;
}

}  // namespace

void sweep_leftover_folders(const fs::path& parent) {
  std::vector<std::pair<std::string, pid_t>> found;
  (void)visit_folder(parent, [&](std::string_view name) {
    if (auto pid = leftover_owner(name)) found.emplace_back(name, *pid);
  });
  for (const auto& [name, pid] : found) {
    // A process of another user answers EPERM: it runs. A process id means nothing in another PID
    // namespace, though: the folder's lock tells whether it is in use.
    if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    (void)remove_unused_folder(join_path(parent, name));
  }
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
