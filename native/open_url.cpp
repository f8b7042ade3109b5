// The browser launch: the desktop's URL opener (xdg-open, or BROWSER), for https
// addresses and for plain http to 127.0.0.1 only.
#include <QDesktopServices>
#include <QUrl>

#include <string_view>

#include "src/common.hpp"
#include "yalo_credential.h"

namespace {

bool allowed(std::string_view text, const QUrl& url) {
    if (!url.isValid() || url.isRelative() || url.host().isEmpty() || !url.userInfo().isEmpty()) return false;
    // The scheme as written, so "HTTPS://" is refused as well.
    if (text.starts_with("https://")) return url.scheme() == QStringLiteral("https");
    if (text.starts_with("http://"))
        return url.scheme() == QStringLiteral("http") && url.host() == QStringLiteral("127.0.0.1");
    return false;
}

}  // namespace

extern "C" int32_t yalo_open_url(const char* address) {
    if (!address) return 0;
    std::string_view text(address);
    if (!yalo_native::valid_utf8(text)) return 0;
    QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
    if (!allowed(text, url)) return 0;
    return QDesktopServices::openUrl(url) ? 1 : 0;
}
