/*
 * Checks that outcomeOf turns an awaitable into an Outcome holding either the value or the
 * failure, for both int and void results, so a throwing coroutine can be inspected instead of its
 * exception propagating.
 */
#include "Base/Async/Outcome.hpp"

#include <gtest/gtest.h>

#include "Base/HostError.hpp"
#include "support/IoThreadPool.hpp"

namespace vemora {
namespace {

asio::awaitable<int> answer(bool fails) {
  if (fails) throw HostError::operationFailed("No answer.");
  co_return 42;
}

asio::awaitable<void> act(bool fails) {
  if (fails) throw HostError::unsupported("Not here.");
  co_return;
}

TEST(Outcome, HoldsTheValueOrTheExceptionInsteadOfThrowing) {
  test::IoThreadPool pool(1);
  auto outcomes = pool.run([]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> seen;
    for (bool fails : {false, true}) {
      Outcome<int> value = co_await outcomeOf(answer(fails));
      seen.push_back(value.failure ? errorDescription(value.failure) : std::to_string(*value.value));
      Outcome<void> done = co_await outcomeOf(act(fails));
      seen.push_back(done.failure ? errorDescription(done.failure) : "done");
    }
    co_return seen;
  });
  // The succeeding round gives the value and "done"; the failing round gives the two messages
  // passed to HostError, in call order.
  EXPECT_EQ(outcomes, (std::vector<std::string>{"42", "done", "No answer.", "Not here."}));
}

}  // namespace
}  // namespace vemora
