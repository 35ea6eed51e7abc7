#include "platform/process/spawn_as_user.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "platform/fs/locations.h"

namespace platform::process::detail {
namespace {

std::optional<Identity> LookUpUser(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  int rc;
  while ((rc = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (rc != 0 || found == nullptr || found->pw_name == nullptr) return std::nullopt;

  Identity identity;
  identity.uid = uid;
  identity.gid = found->pw_gid;
  identity.name = found->pw_name;
  identity.home = found->pw_dir != nullptr ? found->pw_dir : "/";

  int count = 32;
  for (;;) {
    identity.groups.resize(static_cast<size_t>(count));
    const int previous = count;
    if (getgrouplist(identity.name.c_str(), identity.gid, identity.groups.data(), &count) >= 0) break;
    // Too small: `count` now holds the number needed (never less than before).
    if (count <= previous) count = previous * 2;
  }
  identity.groups.resize(static_cast<size_t>(count));
  return identity;
}

// The files execve tries for `program`, as posix_spawnp would look it up.
std::vector<std::string> Candidates(const std::string& program) {
  if (program.find('/') != std::string::npos) return {program};
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/bin:/usr/bin";
  std::vector<std::string> candidates;
  for (;;) {
    const size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    // An empty entry is the current folder.
    candidates.push_back(dir.empty() ? program : std::string(dir) + "/" + program);
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return candidates;
}

std::vector<char*> Pointers(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Tells the parent why the child cannot run its program, and ends the child.
[[noreturn]] void ReportAndExit(int report_fd, int error) {
  while (write(report_fd, &error, sizeof error) < 0 && errno == EINTR) {
  }
  _exit(127);
}

// The child between fork and exec: only async-signal-safe calls, no allocation. Never returns.
[[noreturn]] void RunChild(int report_fd, const std::vector<char*>& candidates, char* const* argv,
                           char* const* envp, const StartOptions& options, const char* working_dir,
                           const Identity& identity) {
  const auto fail = [report_fd](int error) { ReportAndExit(report_fd, error); };

  if (options.stdin_fd >= 0 && dup2(options.stdin_fd, STDIN_FILENO) < 0) fail(errno);
  if (options.stdout_fd >= 0 && dup2(options.stdout_fd, STDOUT_FILENO) < 0) fail(errno);
  if (options.stderr_fd >= 0 && dup2(options.stderr_fd, STDERR_FILENO) < 0) fail(errno);

  // Raw system calls: they change this one thread's credentials, which is the whole process
  // here, without the C library's machinery for changing every thread.
  if (syscall(SYS_setgroups, identity.groups.size(), identity.groups.data()) != 0) fail(errno);
  if (syscall(SYS_setresgid, identity.gid, identity.gid, identity.gid) != 0) fail(errno);
  if (syscall(SYS_setresuid, identity.uid, identity.uid, identity.uid) != 0) fail(errno);
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  if (syscall(SYS_getresuid, &ruid, &euid, &suid) != 0 || syscall(SYS_getresgid, &rgid, &egid, &sgid) != 0 ||
      ruid != identity.uid || euid != identity.uid || suid != identity.uid || rgid != identity.gid ||
      egid != identity.gid || sgid != identity.gid) {
    fail(EPERM);
  }

  // The folder is entered as the user, who must be able to.
  if (*working_dir != '\0' && chdir(working_dir) != 0) fail(errno);

  // Whatever the caller opened without O_CLOEXEC stays out of the program; the report pipe is
  // closed by the exec itself.
  if (syscall(SYS_close_range, STDERR_FILENO + 1, ~0u, CLOSE_RANGE_CLOEXEC) != 0) fail(errno);

  // A disposition of SIG_IGN or a blocked signal would survive exec; the program starts clean.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signo = 1; signo < NSIG; ++signo) {
    if (signo != SIGKILL && signo != SIGSTOP) sigaction(signo, &default_action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  // As execvp: a file that is there but refused is remembered while the search goes on.
  int error = ENOENT;
  for (char* candidate : candidates) {
    if (candidate == nullptr) break;
    execve(candidate, argv, envp);
    if (errno == EACCES) {
      error = EACCES;
    } else if (errno != ENOENT && errno != ENOTDIR) {
      error = errno;
      break;
    }
  }
  ReportAndExit(report_fd, error);
}

}  // namespace

IdentityChoice ChooseDesktopIdentity() {
  const fs::DesktopUser user = fs::GetDesktopUser();
  if (user.is_current) return {};
  std::optional<Identity> identity = LookUpUser(user.uid);
  if (!identity) return {std::nullopt, EPERM};
  return {std::move(identity), 0};
}

std::vector<std::pair<std::string, std::optional<std::string>>> IdentityEnvironment(const Identity& identity) {
  const std::string runtime_dir = fs::UnderRoot("/run/user/" + std::to_string(identity.uid)).string();
  struct stat status {};
  const bool users_runtime_dir =
      ::lstat(runtime_dir.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == identity.uid;
  return {{"HOME", identity.home},
          {"USER", identity.name},
          {"LOGNAME", identity.name},
          {"XDG_RUNTIME_DIR", users_runtime_dir ? std::optional<std::string>(runtime_dir) : std::nullopt},
          {"MAIL", std::nullopt}};
}

int SpawnAsUser(pid_t* pid, const std::vector<std::string>& argv, const std::vector<std::string>& env,
                const StartOptions& options, const Identity& identity) {
  const std::vector<std::string> candidates = Candidates(argv.front());
  const std::vector<char*> candidate_pointers = Pointers(candidates);
  const std::vector<char*> argv_pointers = Pointers(argv);
  const std::vector<char*> env_pointers = Pointers(env);

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return errno;

  // No signal handler of this process may run in the child before exec.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    RunChild(report[1], candidate_pointers, argv_pointers.data(), env_pointers.data(), options,
             options.working_dir.c_str(), identity);
  }
  const int fork_error = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  close(report[1]);
  if (child < 0) {
    close(report[0]);
    return fork_error;
  }

  // End of file: the exec succeeded. A number: the child failed before it and has exited.
  int error = 0;
  ssize_t got;
  while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (got == sizeof error) {
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return error != 0 ? error : EPERM;
  }
  *pid = child;
  return 0;
}

}  // namespace platform::process::detail
