// Errors as values: a host command answers a JSON value or an error text.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace hinto {

struct Error {
  std::string message;
};

inline Error err(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const std::string& error() const { return std::get<1>(v_).message; }

 private:
  std::variant<T, Error> v_;
};

// Result of an operation that yields nothing on success. Xlib defines a macro `Status`: files that
// include X11 headers put `#undef Status` right after them.
struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

}  // namespace hinto

// Binds `var` to the value of `expr` or returns its error from the enclosing function.
#define HINTO_CONCAT_INNER(a, b) a##b
#define HINTO_CONCAT(a, b) HINTO_CONCAT_INNER(a, b)
#define HINTO_TRY(var, expr)                                              \
  auto HINTO_CONCAT(hinto_try_, __LINE__) = (expr);                       \
  if (!HINTO_CONCAT(hinto_try_, __LINE__).ok())                           \
    return ::hinto::err(HINTO_CONCAT(hinto_try_, __LINE__).error());      \
  auto var = std::move(HINTO_CONCAT(hinto_try_, __LINE__)).value()

// Returns the error of a Status/Result from the enclosing function, if any.
#define HINTO_CHECK(expr)                                                 \
  do {                                                                    \
    auto hinto_check_r_ = (expr);                                         \
    if (!hinto_check_r_.ok()) return ::hinto::err(hinto_check_r_.error()); \
  } while (0)
