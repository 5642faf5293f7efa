#include "ImageDecoder/DecoderConfinement.hpp"

#include <fcntl.h>
#include <grp.h>
#include <link.h>
#include <linux/capability.h>
#include <linux/close_range.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <malloc.h>
#include <pthread.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QLibraryInfo>
#include <QThreadPool>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

#include "Base/Support/FileDescriptor.hpp"

namespace vemora {

namespace {

[[noreturn]] void fail(const std::string& step, int error) {
  throw std::runtime_error(step + ": " + std::strerror(error));
}

// --- Who it is ----------------------------------------------------------------

// The threads of this process. Each step below binds the calling thread and the
// threads it starts later: another thread would be left as it is.
int threadCount() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(line.find(':') + 1));
  }
  fail("reading its threads", EIO);
}

// Root's user and groups given up for an unprivileged user's, with the C
// library's calls, which change every thread; then every capability, also one
// the starter passed on (an ambient one survives a program's start).
void giveUpRoot() {
  uid_t real = 0;
  uid_t effective = 0;
  uid_t saved = 0;
  if (::getresuid(&real, &effective, &saved) != 0) fail("reading its user", errno);
  if (real == 0 || effective == 0 || saved == 0) {
    constexpr gid_t group = unprivilegedUser;
    if (::setgroups(0, nullptr) != 0) fail("giving up root's groups", errno);
    if (::setresgid(group, group, group) != 0) fail("giving up root's group", errno);
    if (::setresuid(unprivilegedUser, unprivilegedUser, unprivilegedUser) != 0) fail("giving up root", errno);
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capset, &header, none) != 0) fail("giving up capabilities", errno);
}

// Killed when the thread that started it ends, which a change of user clears,
// hence after it; and ended now when its parent is not the host any more.
void endWithHost(std::optional<pid_t> host) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail("death signal", errno);
  if (host && ::getppid() != *host) fail("its host " + std::to_string(*host) + " has ended", ESRCH);
}

// --- Memory, threads and descriptors ------------------------------------------

// Qt's pool starts one thread per CPU, each with the C library's default stack
// (8 MiB), and the C library gives every thread an arena of its own (64 MiB of
// address space): a decoder's needs would grow with the machine's CPUs.
void fixThreads() {
  // (The sanitizers' allocator, in the tests' builds, has no arenas and ignores it.)
  ::mallopt(M_ARENA_MAX, 1);
  // None once a Qt application has ended in this process (a test's).
  if (QThreadPool* pool = QThreadPool::globalInstance()) {
    pool->setMaxThreadCount(poolThreads);
    pool->setStackSize(static_cast<uint>(threadStackBytes));
    // New threads are refused once it is confined: one that ended idle could
    // not be replaced.
    pool->setExpiryTimeout(-1);
  }
}

// Qt's pool threads, started now: the pool makes a thread as it is handed a
// task and no thread is free, and each task holds its thread until both have
// been handed out. A thread exists once the pool has made it; none needs to
// have run yet.
void startPoolThreads() {
  QThreadPool* pool = QThreadPool::globalInstance();
  if (!pool) return;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (int thread = 0; thread < poolThreads; ++thread) pool->start([released] { released.wait(); });
  release.set_value();
}

// The bytes mapped now: the program and its libraries as loaded.
std::uint64_t mappedBytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  if (!(statm >> pages) || pages == 0) fail("reading the mapped size", EIO);
  return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

void limitMemory(std::uint64_t memoryBytes) {
  std::uint64_t limit = mappedBytes() + memoryBytes;
  rlimit addressSpace{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
  if (::setrlimit(RLIMIT_AS, &addressSpace) != 0) fail("memory limit", errno);
}

// Below the hard limit it was given, which only a privileged process may raise.
void limitDescriptors() {
  rlimit descriptors{};
  if (::getrlimit(RLIMIT_NOFILE, &descriptors) != 0) fail("reading the descriptor limit", errno);
  descriptors.rlim_max = std::min<rlim_t>(descriptors.rlim_max, openFileLimit);
  descriptors.rlim_cur = descriptors.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &descriptors) != 0) fail("descriptor limit", errno);
}

// --- Files ---------------------------------------------------------------------

constexpr std::uint64_t landlockTruncate = 1ULL << 14;     // ABI 3
constexpr std::uint64_t landlockIoctlDevice = 1ULL << 15;  // ABI 5

// Every access to files this kernel's Landlock knows, refused unless a rule
// below allows it.
std::uint64_t handledAccess(int abi) {
  std::uint64_t access = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE |
                         LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
                         LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                         LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
                         LANDLOCK_ACCESS_FS_MAKE_SYM;
  if (abi >= 2) access |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) access |= landlockTruncate;
  if (abi >= 5) access |= landlockIoctlDevice;
  return access;
}

// What decoding reads: the folders of the libraries loaded (Qt loads more of
// them with its plugins), Qt's plugins, the linker's cache that finds them, the
// locales, the system's fonts and fontconfig's configuration and caches.
std::set<std::filesystem::path> readablePaths() {
  std::set<std::filesystem::path> paths{"/etc/ld.so.cache",       "/usr/lib/locale",       "/usr/share/fonts",
                                        "/usr/local/share/fonts", "/usr/share/fontconfig", "/etc/fonts",
                                        "/var/cache/fontconfig"};
  paths.insert(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString());
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        std::filesystem::path library(info->dlpi_name);
        if (library.is_absolute()) {
          std::error_code error;
          auto real = std::filesystem::canonical(library, error);
          if (!error) static_cast<std::set<std::filesystem::path>*>(data)->insert(real.parent_path());
        }
        return 0;
      },
      &paths);
  return paths;
}

// Reading below `readablePaths` and nothing else; false when this kernel has no
// Landlock (the call filter then still refuses every open for writing).
bool confineFiles() {
  int abi = static_cast<int>(::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION));
  if (abi < 1) return false;
  landlock_ruleset_attr attributes{.handled_access_fs = handledAccess(abi)};
  FileDescriptor ruleset(static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0)));
  if (!ruleset) fail("file rules", errno);
  for (const auto& path : readablePaths()) {
    FileDescriptor opened(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!opened) continue;  // not on this system
    struct stat status {};
    if (::fstat(opened.get(), &status) != 0) continue;
    landlock_path_beneath_attr rule{.allowed_access = S_ISDIR(status.st_mode)
                                                          ? LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR
                                                          : LANDLOCK_ACCESS_FS_READ_FILE,
                                    .parent_fd = opened.get()};
    if (::syscall(SYS_landlock_add_rule, ruleset.get(), LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0) {
      fail("file rule for " + path.string(), errno);
    }
  }
  if (::syscall(SYS_landlock_restrict_self, ruleset.get(), 0) != 0) fail("file confinement", errno);
  return true;
}

// --- Calls ---------------------------------------------------------------------

using SeccompFilter = std::unique_ptr<void, decltype(&seccomp_release)>;

// Calls decoding makes whatever their arguments: reading its input and the files
// it may open, writing its answers, memory and threads, time and waiting.
constexpr int allowedCalls[] = {
    SCMP_SYS(read),
    SCMP_SYS(readv),
    SCMP_SYS(pread64),
    SCMP_SYS(write),
    SCMP_SYS(writev),
    SCMP_SYS(lseek),
    SCMP_SYS(close),
    SCMP_SYS(fstat),
    SCMP_SYS(stat),
    SCMP_SYS(lstat),
    SCMP_SYS(newfstatat),
    SCMP_SYS(statx),
    SCMP_SYS(statfs),
    SCMP_SYS(fstatfs),
    SCMP_SYS(access),
    SCMP_SYS(faccessat),
    SCMP_SYS(faccessat2),
    SCMP_SYS(readlink),
    SCMP_SYS(readlinkat),
    SCMP_SYS(getdents64),
    SCMP_SYS(getcwd),
    SCMP_SYS(fadvise64),
    SCMP_SYS(dup),
    SCMP_SYS(dup2),
    SCMP_SYS(dup3),
    SCMP_SYS(munmap),
    SCMP_SYS(mprotect),
    SCMP_SYS(mremap),
    SCMP_SYS(madvise),
    SCMP_SYS(brk),
    SCMP_SYS(futex),
    SCMP_SYS(set_robust_list),
    SCMP_SYS(rseq),
    SCMP_SYS(exit),
    SCMP_SYS(exit_group),
    SCMP_SYS(rt_sigaction),
    SCMP_SYS(rt_sigprocmask),
    SCMP_SYS(rt_sigreturn),
    SCMP_SYS(sigaltstack),
    SCMP_SYS(restart_syscall),
    SCMP_SYS(getpid),
    SCMP_SYS(gettid),
    SCMP_SYS(getuid),
    SCMP_SYS(geteuid),
    SCMP_SYS(getgid),
    SCMP_SYS(getegid),
    SCMP_SYS(getresuid),
    SCMP_SYS(getresgid),
    SCMP_SYS(uname),
    SCMP_SYS(sysinfo),
    SCMP_SYS(sched_getaffinity),
    SCMP_SYS(sched_yield),
    SCMP_SYS(getrandom),
    SCMP_SYS(clock_gettime),
    SCMP_SYS(clock_getres),
    SCMP_SYS(gettimeofday),
    SCMP_SYS(clock_nanosleep),
    SCMP_SYS(nanosleep),
    SCMP_SYS(poll),
    SCMP_SYS(ppoll),
    SCMP_SYS(eventfd2),
    SCMP_SYS(pipe2),
};

// Calls that can only mean an attack: reaching into another process (and, by
// its argument, pushing input into a terminal: TIOCSTI below). The process ends.
constexpr int attackCalls[] = {SCMP_SYS(ptrace), SCMP_SYS(process_vm_readv), SCMP_SYS(process_vm_writev)};

// Calls refused with EPERM rather than ENOSYS: nothing should fall back from
// them, and what tried should see a refusal.
constexpr int refusedCalls[] = {
    SCMP_SYS(socket),         SCMP_SYS(socketpair),   SCMP_SYS(connect),    SCMP_SYS(execve),
    SCMP_SYS(execveat),       SCMP_SYS(fork),         SCMP_SYS(vfork),      SCMP_SYS(unshare),
    SCMP_SYS(setns),          SCMP_SYS(tkill),        SCMP_SYS(pidfd_open), SCMP_SYS(pidfd_send_signal),
    SCMP_SYS(pidfd_getfd),    SCMP_SYS(memfd_create), SCMP_SYS(creat),      SCMP_SYS(openat2),
    SCMP_SYS(io_uring_setup),
};

void add(scmp_filter_ctx filter, std::uint32_t action, int call, std::initializer_list<scmp_arg_cmp> arguments = {}) {
  int error = seccomp_rule_add_array(filter, action, call, static_cast<unsigned>(arguments.size()),
                                     arguments.size() == 0 ? nullptr : arguments.begin());
  if (error != 0) fail("seccomp rule", -error);
}

// A filter whose calls with no rule get `otherwise`, to be loaded once its rules
// are added. Every thread has no new privileges already, and later filters may
// not set it.
SeccompFilter newFilter(std::uint32_t otherwise) {
  SeccompFilter owned(seccomp_init(otherwise), seccomp_release);
  if (!owned) fail("seccomp", ENOMEM);
  if (int error = seccomp_attr_set(owned.get(), SCMP_FLTATR_CTL_NNP, 0); error != 0) fail("seccomp", -error);
  return owned;
}

// Whether the system takes call filters, asked before any rule is made: where
// it refuses seccomp itself (a container's own filter may), the filter library
// would take the rules below for ones it cannot express and say so instead.
void requireCallFilters() {
  std::uint32_t endProcess = SECCOMP_RET_KILL_PROCESS;
  if (::syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &endProcess) == 0) return;
  const int error = errno;
  const std::string why = std::strerror(error);
  if (error == EOPNOTSUPP) {
    throw std::runtime_error("seccomp: this kernel's call filters cannot end a process (" + why +
                             "); Linux 4.14 or later can");
  }
  throw std::runtime_error("seccomp: the system refuses call filters (" + why +
                           "); run it where they are allowed, as a container may forbid them");
}

void refuseEverythingElse() {
  requireCallFilters();
  SeccompFilter owned = newFilter(SCMP_ACT_ERRNO(ENOSYS));
  scmp_filter_ctx filter = owned.get();
  const auto refuse = SCMP_ACT_ERRNO(EPERM);
  for (int call : allowedCalls) add(filter, SCMP_ACT_ALLOW, call);
  for (int call : attackCalls) add(filter, SCMP_ACT_KILL_PROCESS, call);
  for (int call : refusedCalls) add(filter, refuse, call);

  // Files are opened for reading only: no writing, creating or truncating (an
  // O_TMPFILE open needs writing too).
  constexpr scmp_datum_t writing[] = {O_WRONLY, O_RDWR, O_CREAT, O_TRUNC};
  constexpr scmp_datum_t anyWriting = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC;
  add(filter, SCMP_ACT_ALLOW, SCMP_SYS(openat), {SCMP_A2(SCMP_CMP_MASKED_EQ, anyWriting, 0)});
  add(filter, SCMP_ACT_ALLOW, SCMP_SYS(open), {SCMP_A1(SCMP_CMP_MASKED_EQ, anyWriting, 0)});
  for (scmp_datum_t flag : writing) {
    add(filter, refuse, SCMP_SYS(openat), {SCMP_A2(SCMP_CMP_MASKED_EQ, flag, flag)});
    add(filter, refuse, SCMP_SYS(open), {SCMP_A1(SCMP_CMP_MASKED_EQ, flag, flag)});
  }

  // Private memory, and a file opened for reading mapped to be read (Qt's
  // plugin loader reads a plugin's metadata so): no shared memory of its own
  // (memfd's and /dev/shm's included), which could be written, and no mapping
  // that grows down.
  constexpr scmp_datum_t sharing = MAP_SHARED | MAP_PRIVATE | MAP_GROWSDOWN;
  add(filter, SCMP_ACT_ALLOW, SCMP_SYS(mmap), {SCMP_A3(SCMP_CMP_MASKED_EQ, sharing, MAP_PRIVATE)});
  add(filter, SCMP_ACT_ALLOW, SCMP_SYS(mmap),
      {SCMP_A2(SCMP_CMP_EQ, PROT_READ), SCMP_A3(SCMP_CMP_MASKED_EQ, sharing | MAP_ANONYMOUS, MAP_SHARED)});
  add(filter, refuse, SCMP_SYS(mmap), {SCMP_A3(SCMP_CMP_MASKED_EQ, MAP_GROWSDOWN, MAP_GROWSDOWN)});
  add(filter, refuse, SCMP_SYS(mmap),
      {SCMP_A3(SCMP_CMP_MASKED_EQ, MAP_SHARED | MAP_ANONYMOUS, MAP_SHARED | MAP_ANONYMOUS)});
  add(filter, refuse, SCMP_SYS(mmap),
      {SCMP_A2(SCMP_CMP_NE, PROT_READ), SCMP_A3(SCMP_CMP_MASKED_EQ, MAP_SHARED, MAP_SHARED)});

  // A descriptor's flags and copies. No owner or signal, which would let one
  // byte written to a pipe of its own signal any process of the user, and no
  // O_ASYNC; no lease, notification, lock or pipe size either (unknown).
  for (scmp_datum_t command : {F_DUPFD, F_DUPFD_CLOEXEC, F_GETFD, F_SETFD, F_GETFL}) {
    add(filter, SCMP_ACT_ALLOW, SCMP_SYS(fcntl), {SCMP_A1(SCMP_CMP_EQ, command)});
  }
  add(filter, SCMP_ACT_ALLOW, SCMP_SYS(fcntl),
      {SCMP_A1(SCMP_CMP_EQ, F_SETFL), SCMP_A2(SCMP_CMP_MASKED_EQ, O_ASYNC, 0)});
  add(filter, refuse, SCMP_SYS(fcntl), {SCMP_A1(SCMP_CMP_EQ, F_SETFL), SCMP_A2(SCMP_CMP_MASKED_EQ, O_ASYNC, O_ASYNC)});

  // Threads only: a clone without them is a child process.
  constexpr scmp_datum_t thread = CLONE_VM | CLONE_THREAD | CLONE_SIGHAND;
  add(filter, SCMP_ACT_ALLOW, SCMP_SYS(clone), {SCMP_A0(SCMP_CMP_MASKED_EQ, thread, thread)});
  for (scmp_datum_t flag : {CLONE_VM, CLONE_THREAD, CLONE_SIGHAND}) {
    add(filter, refuse, SCMP_SYS(clone), {SCMP_A0(SCMP_CMP_MASKED_EQ, flag, 0)});
  }
  // clone3's flags lie in memory the filter cannot read: it fails as unknown
  // (ENOSYS), and the C library then makes its threads with clone.

  // Signals to this process alone (abort() and raise() signal it).
  auto self = static_cast<scmp_datum_t>(::getpid());
  for (int call : {SCMP_SYS(kill), SCMP_SYS(tgkill), SCMP_SYS(rt_sigqueueinfo), SCMP_SYS(rt_tgsigqueueinfo)}) {
    add(filter, SCMP_ACT_ALLOW, call, {SCMP_A0(SCMP_CMP_EQ, self)});
    add(filter, refuse, call, {SCMP_A0(SCMP_CMP_NE, self)});
  }

  // Its own limits, read only.
  add(filter, SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), {SCMP_A0(SCMP_CMP_EQ, 0), SCMP_A2(SCMP_CMP_EQ, 0)});
  add(filter, refuse, SCMP_SYS(prlimit64), {SCMP_A0(SCMP_CMP_NE, 0)});
  add(filter, refuse, SCMP_SYS(prlimit64), {SCMP_A2(SCMP_CMP_NE, 0)});
  // A thread's name.
  for (scmp_datum_t option : {PR_SET_NAME, PR_GET_NAME}) {
    add(filter, SCMP_ACT_ALLOW, SCMP_SYS(prctl), {SCMP_A0(SCMP_CMP_EQ, option)});
  }

  // Whether a descriptor is a terminal, and how much it holds; typing into a
  // terminal ends the process.
  for (scmp_datum_t request : {TCGETS, FIONREAD}) {
    add(filter, SCMP_ACT_ALLOW, SCMP_SYS(ioctl), {SCMP_A1(SCMP_CMP_EQ, request)});
  }
  add(filter, SCMP_ACT_KILL_PROCESS, SCMP_SYS(ioctl), {SCMP_A1(SCMP_CMP_EQ, TIOCSTI)});

  // The filter on new threads (refuseNewThreads), loaded next.
  add(filter, SCMP_ACT_ALLOW, SCMP_SYS(seccomp), {SCMP_A0(SCMP_CMP_EQ, SECCOMP_SET_MODE_FILTER)});
  if (int error = seccomp_load(filter); error != 0) fail("seccomp", -error);
}

// No new thread, and no filter after this one, in every thread at once (TSYNC).
void refuseNewThreads() {
  SeccompFilter owned = newFilter(SCMP_ACT_ALLOW);
  scmp_filter_ctx filter = owned.get();
  if (int error = seccomp_attr_set(filter, SCMP_FLTATR_CTL_TSYNC, 1); error != 0) fail("thread filter", -error);
  for (int call : {SCMP_SYS(clone), SCMP_SYS(seccomp)}) add(filter, SCMP_ACT_ERRNO(EPERM), call);
  if (int error = seccomp_load(filter); error != 0) fail("thread filter", -error);
}

}  // namespace

void confineImageDecoder(std::uint64_t memoryBytes, std::optional<pid_t> host) {
  if (int threads = threadCount(); threads != 1) {
    throw std::runtime_error("confinement: " + std::to_string(threads) + " threads run, and would stay unconfined");
  }
  giveUpRoot();
  endWithHost(host);
  fixThreads();
  limitMemory(memoryBytes);
  if (::syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, 0) != 0) fail("closing descriptors", errno);
  limitDescriptors();
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) fail("no new privileges", errno);
  confineFiles();
  refuseEverythingElse();
  startPoolThreads();
  refuseNewThreads();
}

}  // namespace vemora
