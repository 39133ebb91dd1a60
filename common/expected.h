// A result that is either a value or the reason it could not be had, for the places where a caller
// must be able to say why something failed (a program's start-up, a file that was refused). The
// reason is one line of text meant for a person; no exception crosses a component boundary.
//
//   Expected<Machine> m = loadMachine(path);
//   if (!m) { print(m.error()); return 1; }
//   use(*m);
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace orrery {

// The reason of a failure: one line for the user.
struct Unexpected {
    std::string message;
};

inline Unexpected unexpected(std::string message) { return Unexpected{std::move(message)}; }

template <typename T>
class [[nodiscard]] Expected {
public:
    Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Expected(Unexpected failure) : v_(std::in_place_index<1>, std::move(failure)) {}

    [[nodiscard]] bool hasValue() const { return v_.index() == 0; }
    explicit operator bool() const { return hasValue(); }

    [[nodiscard]] T& value() & { assert(hasValue()); return std::get<0>(v_); }
    [[nodiscard]] const T& value() const& { assert(hasValue()); return std::get<0>(v_); }
    [[nodiscard]] T&& value() && { assert(hasValue()); return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // The reason; only when there is no value.
    [[nodiscard]] const std::string& error() const { assert(!hasValue()); return std::get<1>(v_).message; }

private:
    std::variant<T, Unexpected> v_;
};

// The result of an operation that gives nothing but may fail.
template <>
class [[nodiscard]] Expected<void> {
public:
    Expected() = default;
    Expected(Unexpected failure) : failure_(std::move(failure.message)), failed_(true) {}

    [[nodiscard]] bool hasValue() const { return !failed_; }
    explicit operator bool() const { return hasValue(); }
    [[nodiscard]] const std::string& error() const { assert(failed_); return failure_; }

private:
    std::string failure_;
    bool failed_ = false;
};

}  // namespace orrery
