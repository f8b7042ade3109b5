// The updater: our own appcast reader. Nothing downloaded is run before its Ed25519
// signature has been checked against the build's public key, and nothing is
// installed while a classroom or the free board is open.
#include <atomic>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QMessageBox>
#include <QMetaObject>
#include <QProcess>
#include <QRect>
#include <QStringList>
#include <QWidget>
#include <QWindow>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/common.hpp"
#include "updater/updater_core.hpp"
#include "yalo_native.h"

namespace {

namespace up = yalo_native::updater;

constexpr const char* BUILD_VERSION = "1011";
constexpr const char* BUSY_TEXT = "请先离开教室或白板，再更新应用。";
constexpr const char* TITLE = "澜禾中文";

std::atomic<bool> busy{false};

struct Updater {
    std::mutex mutex;
    bool started = false;
    bool key_accepted = false;
    std::thread worker;
    std::atomic<bool> running{false};
    std::atomic<bool> cancel{false};
};

Updater& updater_state() {
    static Updater updater;
    return updater;
}

bool has_widgets() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

// The main window's native id, handed over by the application (0: none yet).
std::atomic<std::uintptr_t> owner_id{0};

QWindow* owner_window() {
    const std::uintptr_t id = owner_id.load();
    if (id == 0) return nullptr;
    // Only windows that already have a native window: winId() would make one.
    for (QWindow* window : QGuiApplication::allWindows())
        if (window->handle() && static_cast<std::uintptr_t>(window->winId()) == id) return window;
    return nullptr;
}

// A message box of the main window: kept above it by the window manager, the window
// takes no input while it is open, and it opens centred over the window.
int ask(QMessageBox::Icon icon, const QString& text, QMessageBox::StandardButtons buttons) {
    QMessageBox box(icon, QString::fromUtf8(TITLE), text, buttons);
    // Without a known window it blocks the whole application, as before.
    box.setWindowModality(Qt::ApplicationModal);
    if (QWindow* owner = owner_window()) {
        box.setWindowModality(Qt::WindowModal);
        box.winId();  // its native window, to be given the owner before it is shown
        box.windowHandle()->setTransientParent(owner);
        box.adjustSize();
        QRect frame = box.frameGeometry();
        frame.moveCenter(owner->frameGeometry().center());
        box.move(frame.topLeft());
    }
    return box.exec();
}

void post_to_ui(std::function<void()> task) {
    if (auto* app = QCoreApplication::instance()) QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
}

void show_message(const QString& text) {
    if (has_widgets())
        ask(QMessageBox::Information, text, QMessageBox::Ok);
    else
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
}

// Asks every visible top-level window of the process to close; the application then
// quits the usual way. Refused while busy.
void request_shutdown() {
    if (busy.load()) return;
    if (has_widgets()) {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && !widget->parentWidget()) widget->close();
    }
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (window->isVisible() && !window->transientParent()) window->close();
}

// Writes the verified installer into a folder private to the user and starts it with
// the installer arguments. 1 started, -1 refused or failed.
int run_installer(const up::CheckResult& result) {
    if (busy.load() || result.kind != up::CheckResult::Kind::Installer) return -1;
    std::string folder = QDir::tempPath().toStdString() + "/yalo-update-XXXXXX";
    if (!::mkdtemp(folder.data())) return -1;
    const std::string path = folder + "/installer";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (fd < 0) return -1;
    std::size_t written = 0;
    while (written < result.installer.size()) {
        const ssize_t n = ::write(fd, result.installer.data() + written, result.installer.size() - written);
        if (n <= 0) {
            ::close(fd);
            ::unlink(path.c_str());
            return -1;
        }
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
    const QStringList arguments = {"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/CLOSEAPPLICATIONS", "/UPDATE=1"};
    return QProcess::startDetached(QString::fromStdString(path), arguments) ? 1 : -1;
}

// The user answered the offer of an update found by a check.
void offer_update(const up::CheckResult& result, bool quiet) {
    if (result.kind == up::CheckResult::Kind::NoUpdate) {
        if (!quiet) show_message(QStringLiteral("当前已是最新版本。"));
        return;
    }
    if (result.kind == up::CheckResult::Kind::Error) {
        if (!quiet) show_message(QStringLiteral("检查更新失败，请稍后重试。"));
        return;
    }
    if (busy.load()) return;
    const QString version = QString::fromStdString(
        result.update.display_version.empty() ? result.update.version : result.update.display_version);
    bool install = true;
    if (has_widgets()) {
        install = ask(QMessageBox::Question, QStringLiteral("发现新版本 %1，现在安装吗？").arg(version),
                      QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    }
    if (!install) return;
    if (run_installer(result) == 1) request_shutdown();
    else show_message(QStringLiteral("无法启动更新安装程序。"));
}

void start_check(bool quiet) {
    Updater& u = updater_state();
    std::lock_guard lock(u.mutex);
    if (!u.started || !u.key_accepted || u.running.load()) return;
    if (u.worker.joinable()) u.worker.join();
    u.running = true;
    u.cancel = false;
    u.worker = std::thread([&u, quiet] {
        auto result = std::make_shared<up::CheckResult>(
            up::check(YALO_UPDATE_APPCAST_URL, YALO_UPDATE_PUBLIC_KEY, BUILD_VERSION, u.cancel));
        if (!u.cancel.load()) post_to_ui([result, quiet] { offer_update(*result, quiet); });
        u.running = false;
    });
}

}  // namespace

extern "C" {

void yalo_updater_init(void) {
    Updater& u = updater_state();
    {
        std::lock_guard lock(u.mutex);
        if (u.started) return;
        u.started = true;
        // A key the reader does not accept leaves the updater configured but idle.
        u.key_accepted = up::decode_public_key(YALO_UPDATE_PUBLIC_KEY).has_value();
        if (!u.key_accepted) return;
    }
    start_check(true);
}

void yalo_updater_check_with_ui(void) {
    if (busy.load()) {
        show_message(QString::fromUtf8(BUSY_TEXT));
        return;
    }
    start_check(false);
}

void yalo_updater_set_window(uintptr_t window) { owner_id = static_cast<std::uintptr_t>(window); }

int yalo_updater_set_busy(int value) { return busy.exchange(value != 0) ? 1 : 0; }

void yalo_updater_cleanup(void) {
    Updater& u = updater_state();
    std::thread worker;
    {
        std::lock_guard lock(u.mutex);
        if (!u.started) return;
        u.started = false;
        u.key_accepted = false;
        u.cancel = true;
        worker = std::move(u.worker);
    }
    if (worker.joinable()) worker.join();
}

int yalo_updater_self_test(const char* appcast_url, const char* public_key) {
    const std::string url = yalo_native::text_in(appcast_url);
    const std::string key = yalo_native::text_in(public_key);
    constexpr std::string_view prefix = "http://127.0.0.1:";
    if (url.size() < prefix.size() || !url.starts_with(prefix)) return 2;
    // A key that cannot be used is refused before anything is fetched.
    if (!up::decode_public_key(key)) return 2;

    std::atomic<int> outcome{2};
    std::atomic<bool> finished{false};
    std::atomic<bool> cancel{false};
    std::thread check([&] {
        const auto result = up::check(url, key, "1", cancel);
        if (result.kind == up::CheckResult::Kind::Installer) {
            // The installer step: the update was found and verified; the test runs nothing.
            outcome = 0;
        } else if (result.kind == up::CheckResult::Kind::Error) {
            outcome = 10;  // the answer is the exit code alone
        }
        finished = true;
    });
    const auto begin = std::chrono::steady_clock::now();
    while (outcome.load() == 2 && !finished.load() &&
           std::chrono::steady_clock::now() - begin < std::chrono::milliseconds(45000))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    cancel = true;
    const int result = outcome.load();
    check.join();
    return result;
}

}  // extern "C"
