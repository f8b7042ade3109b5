#pragma once
// Small ids whose order is their number, for tables of the shared board's tests.
#include <array>
#include <cstdint>

#include "core/uuid.hpp"

namespace shared_board_test {

inline core::Uuid id_n(int n) {
    std::array<std::uint8_t, 16> b{};
    b[6] = 0x40;
    b[14] = static_cast<std::uint8_t>(n >> 8);
    b[15] = static_cast<std::uint8_t>(n);
    return core::Uuid(b);
}

}  // namespace shared_board_test
