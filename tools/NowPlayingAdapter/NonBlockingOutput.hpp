#pragma once

// The adapter's standard output, written without blocking, while whoever shares
// it keeps it as they gave it. Whether writes block is a flag of the open file
// description, which a descriptor handed down shares with whoever handed it: run
// from a terminal, with the shell and the programs after the adapter. So a pipe or
// a terminal is opened afresh through /proc/self/fd, which gives a description of
// our own to set the flag on. Everything else (a socket, which cannot be opened
// again that way; a regular file, which would lose its offset and append mode;
// a character device that is no terminal; a pipe or terminal whose reopen
// fails) gets the flag on the shared description, and it is cleared again when
// the adapter ends: at exit, and on SIGTERM, SIGINT, SIGHUP and SIGQUIT, which
// then end it as before (those it was started ignoring stay ignored). Any other
// signal that ends it (SIGKILL, which nothing can catch, but also SIGSEGV,
// SIGABRT, SIGPIPE, SIGALRM, SIGUSR1 and the like) leaves it set.
//
// Returns the non-blocking descriptor to write to. Called once, before anything
// is written to `descriptor`.
int nonBlockingOutput(int descriptor);
