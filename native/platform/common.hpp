#pragma once
// Helpers shared by the native services: texts across the C boundary and the Qt runtime.
#include <cstdint>
#include <string>
#include <string_view>

class QCoreApplication;

namespace yalo_native {

// A text handed in by the application: null or invalid UTF-8 counts as empty.
std::string text_in(const char* text);

// True when `text` is well-formed UTF-8.
bool valid_utf8(std::string_view text);

// Milliseconds of a monotonic clock.
std::uint64_t tick_ms();

// Makes sure a Qt application object exists for services used before (or without) the
// UI; returns the one it had to create (the caller deletes it), or null.
QCoreApplication* ensure_core_application();

}  // namespace yalo_native
