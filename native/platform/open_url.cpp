// The browser launch: the desktop's URL opener, for https addresses and for plain http
// to 127.0.0.1 only.
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <optional>
#include <string_view>

#include "core/text.hpp"
#include "core/url.hpp"

#include "platform/common.hpp"
#include "yalo_credential.h"

namespace {

bool allowed(std::string_view text, const std::optional<core::url::Url>& url) {
    if (!url || url->host_text().empty()) return false;
    // The prefixes as written, so "HTTPS://" is refused as well.
    if (text.starts_with("https://")) return url->scheme == "https";
    // The prefix alone would let plain http reach "127.0.0.1.example.net" or, past a
    // user name, any host.
    if (text.starts_with("http://127.0.0.1")) return url->scheme == "http" && url->host == "127.0.0.1";
    return false;
}

// What the desktop integration does where the platform plugin has none (offscreen,
// or no GUI application): xdg-open, else the first program named by BROWSER.
bool open_with_desktop_opener(const QUrl& url) {
    QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (program.isEmpty()) {
        const QString browser =
            QString::fromLocal8Bit(core::env("BROWSER").value_or("")).section(QLatin1Char(':'), 0, 0);
        if (!browser.isEmpty()) program = QStandardPaths::findExecutable(browser);
        if (program.isEmpty() && !browser.isEmpty() && QFileInfo(browser).isExecutable()) program = browser;
    }
    if (program.isEmpty()) return false;
    return QProcess::startDetached(program, {url.toString(QUrl::FullyEncoded)});
}

}  // namespace

extern "C" int32_t yalo_open_url(const char* address) {
    if (!address) return 0;
    std::string_view text(address);
    if (!yalo_native::valid_utf8(text)) return 0;
    const auto parsed = core::url::parse(text);
    if (!allowed(text, parsed)) return 0;
    // The browser is given the address as the rule read it.
    const QUrl url(QString::fromStdString(parsed->href()));
    if (!url.isValid()) return 0;
    const auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    const QString platform = gui ? QGuiApplication::platformName() : QString();
    if (gui && platform != QStringLiteral("offscreen") && platform != QStringLiteral("minimal"))
        return QDesktopServices::openUrl(url) ? 1 : 0;
    return open_with_desktop_opener(url) ? 1 : 0;
}
