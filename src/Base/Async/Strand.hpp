#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

namespace vemora {

// An actor's serial executor: everything the actor does runs on its strand, one
// step at a time.
using Strand = asio::strand<asio::any_io_executor>;

// Runs `operation` (a callable returning asio::awaitable<R>) on `strand` and gives
// back its result or exception; the awaiting caller resumes on its own executor.
// g++ 12: name a capturing lambda before the co_await that passes it here.
template <class Operation>
auto runOnStrand(const Strand& strand, Operation operation) {
  return asio::co_spawn(strand, std::move(operation), asio::use_awaitable);
}

}  // namespace vemora
