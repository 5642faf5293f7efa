#pragma once

// The adapter's standard output, written without blocking, while whoever shares
// it keeps it as they gave it. Whether writes block is a flag of the open file
// description, which a descriptor handed down shares with whoever handed it: run
// from a terminal, with the shell and the programs after the adapter. So a pipe or
// a terminal is opened afresh through /proc/self/fd, which gives a description of
// our own to set the flag on. What cannot be opened again that way (a socket), or
// should not be (a regular file, which would lose its offset and append mode), gets
// the flag on the shared description, and it is cleared again whenever the
// adapter ends: at exit, and on SIGTERM, SIGINT, SIGHUP and SIGQUIT, which then
// end it as before (those it was started ignoring stay ignored). Only SIGKILL,
// which nothing can catch, leaves it set.
//
// Returns the non-blocking descriptor to write to. Called once, before anything
// is written to `descriptor`.
int nonBlockingOutput(int descriptor);
