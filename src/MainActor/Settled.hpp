#pragma once

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

namespace vemora::detail {

// The outcome of work handed to another thread: its value or its exception. The
// value is held by shared ownership so that the outcome can be copied (a one-shot
// hands out copies) even when the value itself can only be moved.
template <class T>
struct Settled {
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  std::exception_ptr error;
  std::shared_ptr<Value> value;

  static Settled failure(std::exception_ptr error) { return {std::move(error), nullptr}; }

  // The value, or the exception rethrown.
  T take() const {
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*value);
  }
};

// Runs `fn` and keeps what it returned or threw.
template <class Fn>
Settled<std::invoke_result_t<Fn&>> settle(Fn& fn) noexcept {
  using Result = std::invoke_result_t<Fn&>;
  using Value = typename Settled<Result>::Value;
  try {
    if constexpr (std::is_void_v<Result>) {
      fn();
      return {nullptr, std::make_shared<Value>()};
    } else {
      return {nullptr, std::make_shared<Value>(fn())};
    }
  } catch (...) {
    return Settled<Result>::failure(std::current_exception());
  }
}

}  // namespace vemora::detail
