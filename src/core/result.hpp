#pragma once
// The result type of every fallible operation: a value, or a user-facing Chinese
// failure text. No coded error type crosses module boundaries.
#include <expected>
#include <string>
#include <utility>

namespace core {

template <class T>
using Result = std::expected<T, std::string>;

// Success of an operation with no value.
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
    return std::unexpected<std::string>(std::move(text));
}

inline Status ok() { return {}; }

}  // namespace core
