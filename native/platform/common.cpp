#include "platform/common.hpp"

#include <chrono>
#include <cstdlib>

#include <QCoreApplication>
#include <QtGlobal>
#include <unistd.h>

#include "core/text.hpp"

namespace yalo_native {

bool valid_utf8(std::string_view text) { return core::is_valid_utf8(text); }

std::string text_in(const char* text) {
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
    static int argc = 1;
    static char name[] = "yalo-classroom";
    static char* argv[] = {name, nullptr};
    return new QCoreApplication(argc, argv);
}

namespace {

// Runs when the library is loaded, before the application creates its Qt objects: the
// web engine's sandbox cannot start for the root user. (The engine's shared GL context
// is made with its first page, see web_loader.cpp: asked for here, the application
// made it at start.)
struct LoadTimeSetup {
    LoadTimeSetup() {
        if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
        ::setenv("QT_MEDIA_BACKEND", "gstreamer", 0);
    }
};
const LoadTimeSetup load_time_setup;

}  // namespace

}  // namespace yalo_native
