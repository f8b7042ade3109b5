/*
 * Checks UTF-8, reads a monotonic clock and prepares Qt: attributes and environment at load time
 * and, on request, an application object where the process has none.
 */
#include "src/common.hpp"

#include <chrono>
#include <cstdlib>

#include <QCoreApplication>
#include <QtGlobal>
#include <unistd.h>

namespace yalo_native {

bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) { ++i; continue; }
        std::size_t len;
        char32_t cp;
        // Lead bytes 0xc0 and 0xc1 could only start overlong forms, so the range begins at 0xc2.
        if (c >= 0xc2 && c <= 0xdf) { len = 2; cp = c & 0x1f; }
        else if (c >= 0xe0 && c <= 0xef) { len = 3; cp = c & 0x0f; }
        else if (c >= 0xf0 && c <= 0xf4) { len = 4; cp = c & 0x07; }
        else return false;
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3f);
        }
        // The assembled value still needs these checks: e0 80 80 gives 0, overlong for three
        // bytes, and ed a0 80 gives 0xd800, a surrogate; both are refused.
        if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10ffff ||
            (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += len;
    }
    return true;
}

std::string text_in(const char* text) {
    // Null and malformed text both come back empty, so a caller cannot tell them from empty input.
    if (!text) return {};
    std::string_view view(text);
    if (!valid_utf8(view)) return {};
    return std::string(view);
}

std::uint64_t tick_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

QCoreApplication* ensure_core_application() {
    if (QCoreApplication::instance()) return nullptr;
    // Static because Qt keeps references to argc and argv for the application object's whole life.
    static int argc = 1;
    static char name[] = "yalo-classroom";
    static char* argv[] = {name, nullptr};
    return new QCoreApplication(argc, argv);
}

namespace {

// Runs when the library is loaded, before the application creates its Qt objects:
// the web engine needs shared GL contexts set before the application object exists,
// and its sandbox cannot start for the root user.
struct LoadTimeSetup {
    LoadTimeSetup() {
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        // The final 0 keeps a value that is already set in the environment.
        if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
        ::setenv("QT_MEDIA_BACKEND", "gstreamer", 0);
    }
};
const LoadTimeSetup load_time_setup;

}  // namespace

}  // namespace yalo_native
