#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vemora {

// What the image decoder program gives up before it reads a byte of an image,
// so that code an image has taken over (in libpng, libjpeg, Qt's SVG renderer)
// reaches nothing beyond the decoder's own answers. It works the same whoever
// starts it, in this order:
// - Root: started by root, it becomes uid and gid `unprivilegedUser` with no
//   supplementary groups (the C library's calls, which change every thread);
//   whoever started it, it keeps no capability.
// - Its host: it ends when the thread that started it ends (a parent-death
//   signal, SIGKILL, set after the change of user, which clears it), and at
//   once when its parent is not `host` (the host ended before that): so it
//   never outlives its host, however the host ended.
// - Memory: one limit on its address space (RLIMIT_AS, soft and hard), which
//   counts every byte it maps: `memoryBytes` beyond what is mapped when it
//   confines itself (the program and its libraries as loaded). Its threads are
//   fixed whatever the machine: Qt's pool, which scales and converts large
//   images, has `poolThreads` threads of `threadStackBytes` each, and every
//   thread allocates from the C library's one arena. Shared memory of its own
//   and growing-down mappings are refused (below).
// - Descriptors: every one but standard input, output and error is closed, and
//   it may hold `openFileLimit` at most (RLIMIT_NOFILE, soft and hard).
// - It confines itself while it has one thread: no new privileges first, then
//   its files, then its calls, each of which binds the calling thread and the
//   threads it makes later.
// - Files (Landlock, where the kernel has it): it may read only below the
//   folders of its libraries and Qt's plugins, the linker's cache, the locales,
//   the system's fonts and fontconfig's configuration and caches, and write,
//   create, remove or run nothing anywhere: nothing in the user's home, nothing
//   in /proc. Where the kernel lacks Landlock, the filter below still refuses
//   every open for writing or creating (the host says so once).
// - Calls: a seccomp filter allows only the calls decoding makes. Any other call
//   fails with ENOSYS, as on a kernel without it, so that a library falls back
//   where it can (clone3, whose flags the filter cannot read, so that the C
//   library makes its threads with clone; an ioctl other than TCGETS or
//   FIONREAD; a prctl other than a thread's name; an fcntl other than reading
//   and setting a descriptor's flags and duplicating it, so no owner, signal,
//   lease, notification, lock or pipe size). Calls allowed for one use fail with
//   EPERM for another: opening a file other than for reading (writing, creating
//   or truncating it), setting O_ASYNC, a clone that is not a thread, an
//   anonymous or writable shared mapping or one that grows down (a file opened
//   for reading may be mapped shared to be read, as Qt's plugin loader does), a
//   signal to any process but this one (kill, tgkill, rt_sigqueueinfo,
//   rt_tgsigqueueinfo; tkill and pidfds never), and prlimit64 on another
//   process or to set a limit (setrlimit fails as unknown). No socket, no other
//   program (execve), no child process (fork, vfork, a clone of a process), no
//   namespace (unshare, setns), no memfd_create. Tracing or reading another
//   process (ptrace, process_vm_readv/writev) and pushing input into a terminal
//   (TIOCSTI) can only mean an attack: they end the process at once.
// - Threads: once confined it starts Qt's pool threads, kept for good, and then
//   refuses every new thread and any further filter (a second filter, which
//   binds all its threads at once). Qt's SVG drawing, on the offscreen
//   platform, starts none.
// Throws std::runtime_error naming the step that failed; the program then
// decodes nothing.
void confineImageDecoder(std::uint64_t memoryBytes, std::optional<pid_t> host);

inline constexpr uid_t unprivilegedUser = 65534;
inline constexpr int poolThreads = 2;
inline constexpr std::uint64_t threadStackBytes = 512 * 1024;
// Decoding holds eight at most: its standard streams, Qt's wake-up descriptors
// and a plugin, font or cache file at a time.
inline constexpr std::uint64_t openFileLimit = 32;

}  // namespace vemora
