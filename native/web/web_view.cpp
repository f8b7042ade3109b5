// Embedded web view on Qt WebEngine. Each view keeps its page in an off-screen widget
// (not shown on any screen) at 1024 x 768 and hands the application still pictures
// of it; only while the user interacts is the widget placed over the object in the
// application window. Every view has a browser profile of its own in a temporary
// folder, deleted when the view is destroyed.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWidget>
#include <QWindow>
#include <nlohmann/json.hpp>

#include "platform/common.hpp"
#include "web/web_rules.hpp"
#include "web/module.hpp"
#include "yalo_native.h"

namespace {

namespace rules = yalo_native::web;

constexpr const char* TEST_SCRIPT =
    "document.querySelector('button').click();document.querySelector('input').value='中文测试';window.scrollTo(0,"
    "200);";
constexpr const char* PAUSE_MEDIA = "document.querySelectorAll('video,audio').forEach(v=>v.pause())";

constexpr const char* NO_WINDOW = "无法创建网页窗口";
constexpr const char* LOAD_FAILED = "网页加载失败，请检查网络或地址";
constexpr const char* PROCESS_ENDED = "网页进程已退出，请重新加载";
constexpr const char* CAPTURE_FAILED = "网页预览失败，请重新加载";
constexpr const char* DECODE_FAILED = "网页预览解码失败";

// Time the compositor gets to present a changed page before it is captured.
constexpr int CAPTURE_DELAY_MS = 150;
// A grab that comes back one flat colour is taken again, up to this many times, before
// it counts: a view just shown, resized or parked can have no frame of its page yet.
constexpr int FLAT_GRAB_RETRIES = 8;
constexpr int ABORTED = -3;  // the browser's code for a navigation that was stopped

struct Web;

// The page: refuses navigations outside the allowed addresses, new windows and dialogs.
class GuardedPage : public QWebEnginePage {
public:
    GuardedPage(QWebEngineProfile* profile, QObject* parent, std::weak_ptr<Web> web)
        : QWebEnginePage(profile, parent), web_(std::move(web)) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override;
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
    void javaScriptAlert(const QUrl&, const QString&) override {}
    bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
    bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override { return false; }

private:
    std::weak_ptr<Web> web_;
};

struct Web : std::enable_shared_from_this<Web> {
    WId parent = 0;
    QPointer<QWebEngineView> view;
    QPointer<GuardedPage> page;
    QPointer<QWebEngineProfile> profile;
    QString folder;
    std::string address;
    std::string error;
    std::string state_text;
    std::vector<std::uint8_t> snapshot;
    bool closed = false;
    bool ready = false;
    bool capturing = false;
    bool interactive = false;
    bool test_mode = false;
    bool nonblank = false;
    int flat_grabs = 0;
    std::uint64_t frames = 0;
    std::uint64_t last_placement = 0;
    std::uint64_t refused = 0;

    void take_snapshot();
    void finish_snapshot();
    void snapshot_and_hide();
    void hide();
    void place(double x, double y, double width, double height);
};

bool GuardedPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool main_frame) {
    auto web = web_.lock();
    if (!web || web->closed) return false;
    const std::string target = url.toString(QUrl::FullyEncoded).toStdString();
    if (!rules::navigation_allowed(target, web->test_mode)) {
        ++web->refused;
        return false;
    }
    if (main_frame) {
        web->ready = false;
        web->error.clear();
    }
    return true;
}

void Web::take_snapshot() {
    // A script's answer can come while the page is destroyed with its view: `closed`
    // is asked first, so the half-destroyed view is not touched.
    if (closed || !view || capturing || !ready) return;
    capturing = true;
    QTimer::singleShot(CAPTURE_DELAY_MS, view.data(), [self = shared_from_this()] {
        if (self->capturing) self->finish_snapshot();
    });
}

// The shown page is grabbed before it is parked: once off screen its next frame can
// come later than a delayed capture (under load it did), which then read a blank view.
void Web::snapshot_and_hide() {
    if (interactive && ready && !closed && view) finish_snapshot();
    else take_snapshot();
    hide();
}

void Web::finish_snapshot() {
    capturing = false;
    if (closed || !view) return;
    const QImage grabbed = view->grab().toImage();
    if (grabbed.isNull()) {
        error = CAPTURE_FAILED;
        return;
    }
    const QImage image = grabbed
                             .scaled(YALO_WEB_SNAPSHOT_WIDTH, YALO_WEB_SNAPSHOT_HEIGHT, Qt::IgnoreAspectRatio,
                                     Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.width() != YALO_WEB_SNAPSHOT_WIDTH || image.height() != YALO_WEB_SNAPSHOT_HEIGHT) {
        error = DECODE_FAILED;
        return;
    }
    std::vector<std::uint8_t> pixels(YALO_WEB_SNAPSHOT_BYTES, 0);
    constexpr std::size_t row = YALO_WEB_SNAPSHOT_WIDTH * 4;
    for (int y = 0; y < YALO_WEB_SNAPSHOT_HEIGHT; ++y)
        std::memcpy(pixels.data() + row * static_cast<std::size_t>(y), image.constScanLine(y), row);
    const bool shows_content = rules::is_nonblank(pixels);
    if (!shows_content && ready && flat_grabs < FLAT_GRAB_RETRIES) {
        // On a busy machine the compositor's frame comes later than the capture asked for
        // it; the page's last snapshot stays until a grab shows the page.
        ++flat_grabs;
        capturing = true;
        QTimer::singleShot(CAPTURE_DELAY_MS, view.data(), [self = shared_from_this()] {
            if (self->capturing) self->finish_snapshot();
        });
        return;
    }
    flat_grabs = 0;
    nonblank = shows_content;
    snapshot = std::move(pixels);
    ++frames;
    error.clear();
}

// The native window that parked pages live in: created, never shown, so that nothing
// inside it is ever a window on the screen.
QWindow& limbo() {
    static QWindow* window = [] {
        auto* w = new QWindow();
        w->create();
        return w;
    }();
    return *window;
}

// Keeps a view's native window inside the window it belongs in. A page draws through
// OpenGL: when Qt turns the widget's window into an OpenGL one (at its first frame) it
// makes the window anew, as a top-level window that it maps (on X11 a stray window at
// the screen's corner, over the app, taking its clicks), whatever WA_DontShowOnScreen
// says. The window made anew is put back where it belongs before it is shown.
class Homing : public QObject {
public:
    static constexpr const char* NAME = "yalo-homing";
    explicit Homing(QWidget* view) : QObject(view) {
        setObjectName(QString::fromLatin1(NAME));
        view->installEventFilter(this);
    }
    QPointer<QWindow> home;
    void bring_home(QWidget* view) const {
        QWindow* handle = view->windowHandle();
        if (handle && home && handle->parent() != home) handle->setParent(home);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::WinIdChange || event->type() == QEvent::Show)
            bring_home(static_cast<QWidget*>(watched));
        return false;
    }
};

Homing& homing_of(QWidget* view) {
    // (Found by its name: the class has no meta object of its own to be found by.)
    auto* found = view->findChild<QObject*>(QString::fromLatin1(Homing::NAME), Qt::FindDirectChildrenOnly);
    return found ? *static_cast<Homing*>(found) : *new Homing(view);
}

// Takes the view's native window out of where it was (hidden, no longer homed), before
// its widget is re-made.
void take_out(QWebEngineView* view) {
    view->hide();
    homing_of(view).home = nullptr;
    if (QWindow* handle = view->windowHandle(); handle && handle->parent()) handle->setParent(nullptr);
}

// Shows the view with its native window inside `parent`.
void show_inside(QWebEngineView* view, QWindow& parent) {
    Homing* homing = &homing_of(view);
    homing->home = &parent;
    view->setAttribute(Qt::WA_NativeWindow, true);
    view->winId();
    homing->bring_home(view);
    view->show();
    homing->bring_home(view);
}

// Back off screen: a widget that is laid out and painted but shown on no screen.
void park(QWebEngineView* view) {
    take_out(view);
    view->setParent(nullptr);
    view->setWindowFlags(Qt::Widget);
    view->setAttribute(Qt::WA_DontShowOnScreen, true);
    view->setGeometry(0, 0, YALO_WEB_SNAPSHOT_WIDTH, YALO_WEB_SNAPSHOT_HEIGHT);
    show_inside(view, limbo());
}

void Web::hide() {
    interactive = false;
    if (!view) return;
    park(view);
    if (page) page->runJavaScript(QString::fromLatin1(PAUSE_MEDIA));
}

void Web::place(double x, double y, double width, double height) {
    QWidget* parent_widget = QWidget::find(parent);
    QWindow* parent_window = nullptr;
    if (!parent_widget) {
        for (QWindow* window : QGuiApplication::allWindows())
            if (window->winId() == parent) parent_window = window;
    }
    const double scale = parent_widget ? parent_widget->devicePixelRatioF()
                                       : (parent_window ? parent_window->devicePixelRatio() : 1.0);
    const auto p = rules::placement(x, y, width, height, scale > 0 ? scale : 1.0);
    // Qt places widgets in logical pixels; the device-pixel edges are mapped back.
    const QRect logical(QPoint(static_cast<int>(p.left / scale), static_cast<int>(p.top / scale)),
                        QPoint(static_cast<int>(p.right / scale) - 1, static_cast<int>(p.bottom / scale) - 1));
    const bool was_interactive = interactive;
    interactive = true;
    if (!was_interactive || view->testAttribute(Qt::WA_DontShowOnScreen)) {
        take_out(view);
        view->setAttribute(Qt::WA_DontShowOnScreen, false);
        if (parent_widget) {
            view->setParent(parent_widget);
        } else if (parent_window) {
            // A native child window of the application's window (a QWindow, not a widget):
            // placed in its coordinates, clipped by it, moving with it.
            view->setParent(nullptr);
            view->setWindowFlags(Qt::Widget | Qt::FramelessWindowHint);
            view->setGeometry(logical);
            page->setZoomFactor(p.zoom);
            show_inside(view, *parent_window);
            view->raise();
            return;
        } else {
            // No app window to live in: the page stays parked rather than become a
            // window of its own.
            interactive = false;
            park(view);
            return;
        }
    }
    view->setGeometry(logical);
    page->setZoomFactor(p.zoom);
    view->show();
    view->raise();
}

}  // namespace

struct YaloWeb {
    std::shared_ptr<Web> web;
};

namespace {

std::uint64_t refused_count(const YaloWeb* handle) { return handle ? handle->web->refused : 0; }
const char* folder_of(const YaloWeb* handle) {
    static thread_local std::string text;
    text = handle ? handle->web->folder.toStdString() : std::string();
    return text.c_str();
}

// Every view's profile folder, removed once more when the process ends: the browser
// writes its network state into a folder when the profile shuts down, which can be
// after the view's own removals (a process ending within two seconds of the view's
// end, or one whose views are still open).
std::mutex folders_mu;
std::vector<std::string>& profile_folders() {
    static auto* folders = new std::vector<std::string>();
    return *folders;
}

void remove_profile_folders() {
    std::vector<std::string> folders;
    {
        std::lock_guard guard(folders_mu);
        folders.swap(profile_folders());
    }
    for (const auto& folder : folders) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

void remember_profile_folder(const QString& folder) {
    static const bool registered = [] {
        // Before the first profile: the engine's own shutdown is registered after this
        // one and so runs first, writing what the removal then takes away.
        qAddPostRoutine(&remove_profile_folders);
        std::atexit(&remove_profile_folders);
        return true;
    }();
    (void)registered;
    std::lock_guard guard(folders_mu);
    profile_folders().push_back(folder.toStdString());
}

YaloWeb* create(uintptr_t parent_window, const char* address, const char* test_page) {
    auto* handle = new (std::nothrow) YaloWeb();
    if (!handle) return nullptr;
    auto web = std::make_shared<Web>();
    handle->web = web;
    web->parent = static_cast<WId>(parent_window);
    web->address = address ? yalo_native::text_in(address) : std::string();
    const std::string page_html = yalo_native::text_in(test_page);
    web->test_mode = test_page && test_page[0] != '\0';
    web->folder = QDir::tempPath() + QStringLiteral("/YaloWeb-") + QUuid::createUuid().toString().toUpper();
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        web->error = NO_WINDOW;
        return handle;
    }
    remember_profile_folder(web->folder);
    try {
        const QString name = QDir(web->folder).dirName();
        web->profile = new QWebEngineProfile(name);
        web->profile->setPersistentStoragePath(web->folder);
        web->profile->setCachePath(web->folder + QStringLiteral("/cache"));
        web->profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        web->profile->setSpellCheckEnabled(false);
        QObject::connect(web->profile, &QWebEngineProfile::downloadRequested, web->profile,
                         [](QWebEngineDownloadRequest* download) { download->cancel(); });

        web->view = new QWebEngineView();
        web->page = new GuardedPage(web->profile, web->view, web);
        QWebEngineSettings* settings = web->page->settings();
        settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        settings->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
        settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
        settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
        settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        web->view->setPage(web->page);

        std::weak_ptr<Web> weak = web;
        GuardedPage* page = web->page;
        QObject::connect(page, &QWebEnginePage::featurePermissionRequested, page,
                         [page](const QUrl& origin, QWebEnginePage::Feature feature) {
                             page->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
                         });
        QObject::connect(page, &QWebEnginePage::fullScreenRequested, page,
                         [](QWebEngineFullScreenRequest request) { request.reject(); });
        QObject::connect(page, &QWebEnginePage::loadingChanged, page, [weak](const QWebEngineLoadingInfo& info) {
            auto self = weak.lock();
            if (!self || self->closed) return;
            if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
                self->ready = true;
                self->take_snapshot();
            } else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus && info.errorCode() != ABORTED) {
                self->ready = false;
                self->error = LOAD_FAILED;
            }
        });
        QObject::connect(page, &QWebEnginePage::renderProcessTerminated, page,
                         [weak](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                             auto self = weak.lock();
                             if (!self || self->closed || status == QWebEnginePage::NormalTerminationStatus) return;
                             self->ready = false;
                             self->error = PROCESS_ENDED;
                             self->hide();
                         });

        park(web->view);
        if (web->test_mode)
            web->page->setHtml(QString::fromStdString(page_html), QUrl());
        else
            web->page->load(QUrl(QString::fromStdString(web->address), QUrl::StrictMode));
    } catch (...) {
        web->error = NO_WINDOW;
    }
    return handle;
}

void action(YaloWeb* handle, int code) {
    if (!handle) return;
    Web& web = *handle->web;
    if (!web.view || !web.page || web.closed) return;
    switch (code) {
        case 0: web.snapshot_and_hide(); break;
        case 1: web.page->triggerAction(QWebEnginePage::Reload); break;
        case 2: web.page->triggerAction(QWebEnginePage::Back); break;
        case 3: web.take_snapshot(); break;
        case 10:
            if (!web.test_mode) break;
            web.page->runJavaScript(QString::fromUtf8(TEST_SCRIPT),
                                    [self = handle->web](const QVariant&) { self->take_snapshot(); });
            break;
        default: break;
    }
}

int copy_snapshot(YaloWeb* handle, uint8_t* buffer, uint32_t capacity) {
    if (!handle || !buffer) return 0;
    Web& web = *handle->web;
    if (web.snapshot.empty() || capacity < web.snapshot.size()) return 0;
    std::memcpy(buffer, web.snapshot.data(), web.snapshot.size());
    const int size = static_cast<int>(web.snapshot.size());
    web.snapshot.clear();
    web.snapshot.shrink_to_fit();
    return size;
}

void set_bounds(YaloWeb* handle, double x, double y, double width, double height, int visible) {
    if (!handle) return;
    Web& web = *handle->web;
    web.last_placement = yalo_native::tick_ms();
    if (!web.view || !web.page || web.closed) return;
    if (visible != 0) {
        web.place(x, y, width, height);
    } else if (web.interactive) {
        web.snapshot_and_hide();
    }
}

void destroy(YaloWeb* handle) {
    if (!handle) return;
    auto web = handle->web;
    web->closed = true;
    delete web->view.data();  // the page goes with its view
    delete web->profile.data();
    const QString folder = web->folder;
    QDir(folder).removeRecursively();
    // The browser may still be writing into the folder while its profile shuts down.
    if (auto* app = QCoreApplication::instance()) {
        for (int delay : {500, 2000})
            QTimer::singleShot(delay, app, [folder] { QDir(folder).removeRecursively(); });
    }
    delete handle;
}

const char* state_json(YaloWeb* handle) {
    if (!handle) return "";
    Web& web = *handle->web;
    if (web.interactive && rules::auto_hide_due(yalo_native::tick_ms(), web.last_placement)) web.hide();
    const std::string title = web.page && !web.closed ? web.page->title().toStdString() : std::string();
    nlohmann::json state = {
        {"error", web.error},
        {"frames", web.frames},
        {"interactive", web.interactive},
        {"nonblank", web.nonblank},
        {"ready", web.ready},
        {"title", title},
        {"url", web.address},
    };
    web.state_text = state.dump();
    return web.state_text.c_str();
}

}  // namespace

namespace yalo_native::web {

const Api* module_api() {
    static const Api api{&create,     &action,     &copy_snapshot,       &set_bounds,
                         &destroy,    &state_json, &refused_count,      &folder_of,
                         stage_maker()};
    return &api;
}

}  // namespace yalo_native::web

extern "C" __attribute__((visibility("default"))) const yalo_native::web::Api* yalo_web_module_api(void) {
    return yalo_native::web::module_api();
}
