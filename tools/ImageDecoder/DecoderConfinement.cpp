#include "ImageDecoder/DecoderConfinement.hpp"

#include <fcntl.h>
#include <link.h>
#include <linux/close_range.h>
#include <linux/landlock.h>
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
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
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
  }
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
    SCMP_SYS(fcntl),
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

void refuseEverythingElse() {
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) fail("no new privileges", errno);
  SeccompFilter owned(seccomp_init(SCMP_ACT_ERRNO(ENOSYS)), seccomp_release);
  if (!owned) fail("seccomp", ENOMEM);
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
  if (int error = seccomp_load(filter); error != 0) fail("seccomp", -error);
}

}  // namespace

void confineImageDecoder(std::uint64_t memoryBytes) {
  fixThreads();
  limitMemory(memoryBytes);
  if (::syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, 0) != 0) fail("closing descriptors", errno);
  confineFiles();
  refuseEverythingElse();
}

}  // namespace vemora
