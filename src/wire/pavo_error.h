#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace pavo {

// The program's one error value; `message` is also what the user sees.
struct PavoError {
  std::string message;
  bool operator==(const PavoError&) const = default;
};

// A value or the error that prevented it. g++ 12 has std::expected only in C++23 mode and
// clang 14 (used for fuzzing) cannot compile it, so the project carries this small equivalent.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(PavoError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & {
    assert(has_value());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(has_value());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(has_value());
    return std::get<0>(std::move(state_));
  }
  const PavoError& error() const {
    assert(!has_value());
    return std::get<1>(state_);
  }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, PavoError> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(PavoError error) : error_(std::move(error)), failed_(true) {}

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  const PavoError& error() const {
    assert(failed_);
    return error_;
  }

 private:
  PavoError error_;
  bool failed_ = false;
};

}  // namespace pavo
