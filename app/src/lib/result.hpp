/*
 * Lets a function return its value or fail(...) directly through the implicit constructors, while
 * the caller tests the Result before reading the side it holds.
 */
#pragma once
// Errors are values: a Result holds either a value or one user-facing text.
#include <string>
#include <utility>
#include <variant>

namespace srl {

struct Error {
  std::string text;
};

inline Error fail(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Throws std::bad_variant_access when the Result holds an error, as do the dereference
  // operators.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  // The reference points into the expiring Result, so move from it within the same expression.
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // Throws on success, unlike Result<void>, which then gives an empty text.
  const std::string& error() const { return std::get<1>(v_).text; }
  Error take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : err_(std::move(e.text)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return err_; }
  Error take_error() && { return Error{std::move(err_)}; }

 private:
  std::string err_;
  // Kept apart from the text, so a failure with an empty text still counts as one.
  bool failed_ = false;
};

}  // namespace srl
