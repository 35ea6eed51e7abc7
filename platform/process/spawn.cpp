#include "platform/process/spawn.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/process/spawn_as_user.h"

namespace platform::process {

// Shared by the Child handles and the child's watcher thread.
struct ChildWatch {
  std::mutex mutex;
  std::condition_variable changed;
  bool spawn_done = false;    // posix_spawn has returned
  pid_t pid = 0;              // 0 when the start failed
  std::optional<int> status;  // set once the child is reaped
};

namespace {

int StatusFrom(const siginfo_t& info) {
  switch (info.si_code) {
    case CLD_EXITED:
      return info.si_status;
    case CLD_KILLED:
    case CLD_DUMPED:
      return 128 + info.si_status;
    default:
      return kStatusUnknown;
  }
}

// Body of the watcher thread: waits for the spawn, then for the child's end, and reaps it.
void WatchChild(const std::shared_ptr<ChildWatch>& watch) {
  pid_t pid = 0;
  {
    std::unique_lock lock(watch->mutex);
    watch->changed.wait(lock, [&] { return watch->spawn_done; });
    pid = watch->pid;
  }
  if (pid == 0) return;

  // Wait without reaping first: as long as the child is not reaped its pid cannot be reused,
  // so Signal() may use it safely while it holds the mutex.
  siginfo_t info{};
  int rc;
  do {
    rc = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  } while (rc == -1 && errno == EINTR);
  {
    std::lock_guard lock(watch->mutex);
    if (rc == 0) {
      while (waitpid(pid, nullptr, 0) == -1 && errno == EINTR) {
      }
    }
    watch->status = rc == 0 ? StatusFrom(info) : kStatusUnknown;
  }
  watch->changed.notify_all();
}

bool HasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool ValidRequest(const std::string& program, const std::vector<std::string>& args,
                  const StartOptions& options) {
  if (HasNul(program) || HasNul(options.working_dir.native())) return false;
  for (const std::string& arg : args) {
    if (HasNul(arg)) return false;
  }
  for (const auto& [name, value] : options.environment) {
    if (name.empty() || name.find('=') != std::string::npos || HasNul(name) || HasNul(value)) {
      return false;
    }
  }
  return true;
}

// The caller's environment with the extra variables added, replaced or left out: first those of
// the identity taken (if any), then the caller's.
std::vector<std::string> ChildEnvironment(const StartOptions& options,
                                          const std::optional<detail::Identity>& identity) {
  std::vector<std::pair<std::string, std::optional<std::string>>> extras;
  if (identity) extras = detail::IdentityEnvironment(*identity);
  for (const auto& [name, value] : options.environment) {
    bool replaced = false;
    for (auto& extra : extras) {
      if (extra.first == name) {
        extra.second = value;
        replaced = true;
      }
    }
    if (!replaced) extras.emplace_back(name, value);
  }

  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    std::string_view name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& extra : extras) replaced = replaced || extra.first == name;
    if (!replaced) env.emplace_back(text);
  }
  for (const auto& [name, value] : extras) {
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// posix_spawn with the child's descriptors, folder and signals set up. Returns its error.
int Spawn(pid_t* pid, std::vector<std::string>& argv, std::vector<std::string>& env,
          const StartOptions& options) {
  posix_spawn_file_actions_t actions;
  if (int error = posix_spawn_file_actions_init(&actions)) return error;
  posix_spawnattr_t attr;
  if (int error = posix_spawnattr_init(&attr)) {
    posix_spawn_file_actions_destroy(&actions);
    return error;
  }

  int error = 0;
  if (options.stdin_fd >= 0) {
    error = posix_spawn_file_actions_adddup2(&actions, options.stdin_fd, STDIN_FILENO);
  }
  if (error == 0 && options.stdout_fd >= 0) {
    error = posix_spawn_file_actions_adddup2(&actions, options.stdout_fd, STDOUT_FILENO);
  }
  if (error == 0 && options.stderr_fd >= 0) {
    error = posix_spawn_file_actions_adddup2(&actions, options.stderr_fd, STDERR_FILENO);
  }
  if (error == 0 && !options.working_dir.empty()) {
    error = posix_spawn_file_actions_addchdir_np(&actions, options.working_dir.c_str());
  }
  // Whatever the caller opened without O_CLOEXEC stays out of the child.
  if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  // A disposition of SIG_IGN or a blocked signal would survive exec; the child starts clean.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  if (error == 0) error = posix_spawnattr_setsigmask(&attr, &none);
  if (error == 0) error = posix_spawnattr_setsigdefault(&attr, &all);
  if (error == 0) {
    error = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }

  if (error == 0) {
    std::vector<char*> argv_pointers = Pointers(argv);
    std::vector<char*> env_pointers = Pointers(env);
    error = posix_spawnp(pid, argv.front().c_str(), &actions, &attr, argv_pointers.data(),
                         env_pointers.data());
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return error;
}

}  // namespace

Child::Child(std::shared_ptr<ChildWatch> watch) : watch_(std::move(watch)) {}

pid_t Child::pid() const { return watch_ ? watch_->pid : 0; }

int Child::Wait() const {
  std::unique_lock lock(watch_->mutex);
  watch_->changed.wait(lock, [&] { return watch_->status.has_value(); });
  return *watch_->status;
}

std::optional<int> Child::WaitFor(std::chrono::milliseconds limit) const {
  std::unique_lock lock(watch_->mutex);
  watch_->changed.wait_for(lock, limit, [&] { return watch_->status.has_value(); });
  return watch_->status;
}

bool Child::Signal(int signo) const {
  std::lock_guard lock(watch_->mutex);
  return !watch_->status && kill(watch_->pid, signo) == 0;
}

StartResult Start(const std::string& program, const std::vector<std::string>& args,
                  const StartOptions& options) {
  if (!ValidRequest(program, args, options)) return {Child(), EINVAL};

  detail::IdentityChoice as_user;
  if (options.as_desktop_user) {
    as_user = detail::ChooseDesktopIdentity();
    if (as_user.error != 0) return {Child(), as_user.error};
  }

  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = ChildEnvironment(options, as_user.identity);

  // The watcher exists before the child does, so a child is never left without one.
  auto watch = std::make_shared<ChildWatch>();
  std::thread watcher;
  try {
    watcher = std::thread(WatchChild, watch);
  } catch (const std::system_error& e) {
    return {Child(), e.code().value()};
  }

  pid_t pid = 0;
  const int error = as_user.identity ? detail::SpawnAsUser(&pid, argv, env, options, *as_user.identity)
                                     : Spawn(&pid, argv, env, options);
  {
    std::lock_guard lock(watch->mutex);
    watch->pid = error == 0 ? pid : 0;
    watch->spawn_done = true;
  }
  watch->changed.notify_all();
  if (error != 0) {
    watcher.join();
    return {Child(), error};
  }
  watcher.detach();
  return {Child(std::move(watch)), 0};
}

}  // namespace platform::process
