#pragma once
// Little-endian packing of the live payloads.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/uuid.hpp"

namespace scene::wire {

template <class T>
void put(std::vector<std::uint8_t>& out, T v) {
    std::uint8_t b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) std::reverse(b, b + sizeof(T));
    out.insert(out.end(), b, b + sizeof(T));
}

template <class T>
T get(const std::uint8_t* p) {
    std::uint8_t b[sizeof(T)];
    std::memcpy(b, p, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) std::reverse(b, b + sizeof(T));
    T v;
    std::memcpy(&v, b, sizeof(T));
    return v;
}

// UUIDs as their 16 bytes in the order of the digits of their text form.
inline void put_id(std::vector<std::uint8_t>& out, const core::Uuid& id) {
    out.insert(out.end(), id.bytes().begin(), id.bytes().end());
}

inline core::Uuid get_id(const std::uint8_t* p) {
    std::array<std::uint8_t, 16> b;
    std::memcpy(b.data(), p, 16);
    return core::Uuid(b);
}

}  // namespace scene::wire
