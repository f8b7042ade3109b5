// The studio's scene layer on Qt: a web page (Qt WebEngine), a video player (Qt
// Multimedia) with a control bar, and the call preview, each a widget made a native child
// of the application's window and placed where the studio's view areas are.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QApplication>
#include <QAudioOutput>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QInputMethodEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMediaPlayer>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QSslCertificate>
#include <QTimer>
#include <QTransform>
#include <QUrl>
#include <QVBoxLayout>
#include <QVideoFrame>
#include <QVideoSink>
#include <QWebEngineCertificateError>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

#include "call/call_host.hpp"
#include "core/text.hpp"
#include "stage/scene_rules.hpp"
#include "web/web_rules.hpp"
#include "web/module.hpp"

namespace {

using Json = nlohmann::json;
using call::scene::LoadKind;

// What the web check types, and the setting that names a certificate the web view trusts
// besides the system's (a PEM file; for a local sample page served over https).
const QString CHECK_TEXT = QStringLiteral("中文测试");
constexpr const char* TRUSTED_CERT_SETTING = "YALO_WEB_TRUSTED_CERT";
constexpr int CHECK_POLL_MS = 100;
constexpr int CHECK_WAIT_POLLS = 150;  // 15 s for the page to be shown and loaded
// Each try is one wheel notch and a 150 ms wait, so scrolling goes on for at least 6 s before the
// check gives up.
constexpr int SCROLL_TRIES = 40;
constexpr std::int64_t SKIP_MS = 4000;

// The application's window, by its native id.
QWindow* window_of(void* handle) {
    // handle() is tested first because winId() would create a native window for a QWindow that has
    // none yet.
    for (QWindow* w : QGuiApplication::allWindows())
        if (w->handle() && w->winId() == reinterpret_cast<WId>(handle)) return w;
    return nullptr;
}

// A widget shown as a native child of the application's window. Asked again before each
// showing: the web view makes its native window anew as its page comes up, and the
// window may not exist yet when a view is first made.
void embed(QWidget* widget, void* window) {
    QWindow* parent = window_of(window);
    // No window yet is not an error: place() and show_scene_view() call this again before they
    // show a view.
    if (!parent) return;
    // Already in place. Without this return each placement would connect one more destroyed
    // handler below.
    if (widget->windowHandle() && widget->windowHandle()->parent() == parent) return;
    // The attribute and flags go first, then winId() forces the native window into being; only
    // after that does windowHandle() have something to reparent.
    widget->setAttribute(Qt::WA_NativeWindow, true);
    widget->setWindowFlags(Qt::Widget | Qt::FramelessWindowHint);
    widget->winId();
    QWindow* handle = widget->windowHandle();
    if (!handle) return;
    handle->setParent(parent);
    // A child window is also owned by its parent: taken back when the application's
    // window goes first, so that the widget is never left with a deleted window.
    QObject::connect(parent, &QObject::destroyed, handle, [widget] {
        if (QWindow* h = widget->windowHandle()) h->setParent(nullptr);
        widget->hide();
    });
}

// Rounds to whole pixels and clamps before the cast, since converting a double outside int's range
// is undefined. Negative sizes become 0: x 10.6 with width -3 gives x 11 and width 0.
QRect logical_rect(double x, double y, double width, double height) {
    auto clamp = [](double v) { return static_cast<int>(std::clamp(v, -1e6, 1e6)); };
    return QRect(clamp(std::round(x)), clamp(std::round(y)), std::max(0, clamp(std::round(width))),
                 std::max(0, clamp(std::round(height))));
}

// ---- The web page -----------------------------------------------------------------

class StagePage : public QWebEnginePage {
public:
    StagePage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}
    bool inline_page = false;  // the built-in page was shown in this view

protected:
    // Decides on each navigation the engine asks about. The main-frame flag is ignored, so frames
    // inside a page are held to the same rule as the page itself.
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool) override {
        const std::string target = url.toString(QUrl::FullyEncoded).toStdString();
        // The built-in page is a data address: allowed when it is being shown, or when
        // going back to it; https everywhere.
        const bool inline_ok = inline_page && (expect_inline || type == NavigationTypeBackForward);
        // The permission is good for one request, whatever its address. After the built-in page
        // has come up, a data address reached through a link or script no longer counts as
        // expected; only back and forward still do.
        expect_inline = false;
        return url.userInfo().isEmpty() && yalo_native::web::navigation_allowed(target, inline_ok);
    }
    // No window is made for a page that asks for one, and the dialogs below are answered without
    // being shown, so a page cannot hold up the application with a modal box.
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
    void javaScriptAlert(const QUrl&, const QString&) override {}
    bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
    bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override { return false; }

public:
    // Set by load_page just before setHtml and cleared by the next navigation request.
    bool expect_inline = false;
};

// The browser side of the stage with the state of its load and checks. The raw Qt objects are
// owned here but held by QPointer, which turns null if Qt deletes one first. `test` and `persist`
// record the two checks that passed and survive later loads; `ready` and `loading` follow the
// current page.
struct WebPane {
    QPointer<QWebEngineProfile> profile;
    QPointer<QWebEngineView> view;
    QPointer<StagePage> page;
    QList<QSslCertificate> trusted;
    bool ready = false;
    bool loading = false;
    bool test = false;
    bool persist = false;
    bool checking = false;
    bool certificate_refused = false;  // by the load under way: its failure says so, not "failed"
    // Raised by load_page. Script results and timers remember the number they started with and do
    // nothing once it has changed.
    int check_generation = 0;
    // The page's scrollY at the end of the interaction check, compared by the persistence check;
    // -1 until one has passed.
    double checked_scroll = -1;
    std::string status = "网页待加载";

    // The order matters: a page must not outlive its profile, so the view, which is the page's
    // parent, is deleted first.
    ~WebPane() {
        delete view.data();  // the page goes with its view
        delete profile.data();
    }
};

// ---- The video player ---------------------------------------------------------------

// Paints the newest decoded picture, kept to its aspect ratio on black.
class VideoSurface : public QWidget {
public:
    QImage picture;
    // Counts paints that really drew a picture. Stage compares it with the count taken at the last
    // showing to tell whether the video can be seen.
    std::uint64_t painted = 0;

    void set_frame(const QVideoFrame& frame) {
        QImage image = frame.toImage();
        // A frame that cannot be converted leaves the previous picture up.
        if (image.isNull()) return;
        picture = std::move(image);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        if (picture.isNull()) return;
        // A 1920x1080 picture on an 800x600 surface is fitted to 800x450 and drawn 75 pixels down,
        // leaving black bars above and below.
        QSize fitted = picture.size().scaled(size(), Qt::KeepAspectRatio);
        QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        p.drawImage(target, picture);
        ++painted;
    }
};

// The player side of the stage. The surface, button, slider and label belong to `pane` through its
// layouts; the player, audio output and sink have no Qt parent and are deleted one by one.
struct VideoPane {
    QPointer<QWidget> pane;
    QPointer<VideoSurface> surface;
    QPointer<QPushButton> play;
    QPointer<QSlider> slider;
    QPointer<QLabel> time;
    QPointer<QMediaPlayer> player;
    QPointer<QAudioOutput> audio;
    QPointer<QVideoSink> sink;
    std::string error;
    bool loaded = false;
    std::uint64_t painted_when_shown = 0;

    // The player is stopped and deleted before the audio output and sink it feeds. Deleting the
    // pane takes its child widgets along, and their QPointers become null.
    ~VideoPane() {
        if (player) player->stop();
        delete player.data();
        delete audio.data();
        delete sink.data();
        delete pane.data();
    }
};

// ---- The call preview ---------------------------------------------------------------

class PreviewPane : public QWidget {
public:
    // Pictures are pulled, not pushed: a timer asks the source for both sides ten times a second
    // on the widget's own thread, so the images need no lock between poll and paintEvent.
    explicit PreviewPane(call::PreviewSource source) : source_(std::move(source)) {
        timer_.setInterval(100);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(0x1F, 0x2A, 0x25));
        // Own picture on the left, remote on the right, with a gap of 4 pixels: at width 640 the
        // left area is 0 to 317 and the right one starts at 322, each 318 wide.
        const int half = width() / 2;
        draw(p, QRect(0, 0, half - 2, height()), own_);
        draw(p, QRect(half + 2, 0, width() - half - 2, height()), remote_);
    }

private:
    static void draw(QPainter& p, QRect area, const QImage& image) {
        if (image.isNull()) return;
        QSize fitted = image.size().scaled(area.size(), Qt::KeepAspectRatio);
        p.drawImage(QRect(area.topLeft() + QPoint((area.width() - fitted.width()) / 2,
                                                  (area.height() - fitted.height()) / 2),
                          fitted),
                    image);
    }

    void poll() {
        // A hidden preview asks the source for nothing; the timer keeps running, so pictures
        // resume by themselves once it is shown.
        if (!isVisible()) return;
        bool changed = false;
        for (bool remote : {false, true}) {
            call::CallFrame& frame = remote ? remote_frame_ : own_frame_;
            // When the source has nothing new or gives an empty frame, that side keeps its last
            // picture.
            if (!source_(remote, frame) || frame.width == 0 || frame.height == 0) continue;
            // The QImage below reads these bytes in place, so a buffer shorter than four bytes per
            // pixel would be read past its end. A 640x480 frame needs 1228800 bytes. The cast
            // keeps the product in size_t.
            if (frame.pixels.size() < std::size_t(frame.width) * frame.height * 4) continue;
            QImage image(frame.pixels.data(), int(frame.width), int(frame.height), int(frame.width * 4),
                         QImage::Format_ARGB32);
            QTransform turn;
            // The rotation counts quarter turns: 1 turns the picture 90 degrees clockwise, and a
            // 640x480 frame then becomes 480x640.
            turn.rotate(frame.rotation * 90);
            (remote ? remote_ : own_) = image.transformed(turn);
            changed = true;
        }
        if (changed) update();
    }

    call::PreviewSource source_;
    QTimer timer_;
    call::CallFrame own_frame_, remote_frame_;
    QImage own_, remote_;
};

// ---- The stage ----------------------------------------------------------------------

class Stage final : public call::SceneLayer {
public:
    // Creates no views. The preview, player and browser are each made when first needed, so a
    // stage that never shows a page never starts the web engine.
    Stage(void* window, call::PreviewSource preview) : window_(window), preview_source_(std::move(preview)) {}

    // reset() empties the pointer before it deletes the pane, so signals raised during the
    // teardown, such as the state change from stopping the player, find web_ or video_ null and
    // return. The preview has no Qt parent, so it is deleted by hand.
    ~Stage() override {
        web_.reset();
        video_.reset();
        delete preview_.data();
    }

    // Loading does not switch the scene: the view comes up when set_scene selects it and place()
    // has given it an area.
    void load(const std::string& text) override {
        switch (call::scene::load_kind(text)) {
            case LoadKind::Video: load_video(text); break;
            case LoadKind::Page: load_page(text, true); break;
            case LoadKind::Address: load_page(text, false); break;
            case LoadKind::Refused:
                // web() makes the pane if there is none, so that report() can carry this text. A
                // page already loaded stays as it is.
                web().status = "只能打开 https 网址";
                break;
        }
    }

    // Scene 1 is the video and scene 2 the web page; with other values neither is shown.
    void set_scene(std::int32_t scene) override {
        scene_ = scene;
        // Only the shown scene's view is up; a video put away stops where it is.
        if (scene_ != 1 && video_) {
            if (video_->player && video_->player->playbackState() == QMediaPlayer::PlayingState)
                video_->player->pause();
            if (video_->pane) video_->pane->hide();
        }
        if (scene_ != 2 && web_ && web_->view) web_->view->hide();
        // Without an area nothing can be shown yet; the later place() call for slot 1 does it
        // then.
        if ((scene_ == 1 || scene_ == 2) && scene_rect_) show_scene_view();
    }

    // What a code does depends on the scene: 0 plays the video in scene 1 and starts the
    // interaction check in scene 2, where 1 starts the persistence check. 2 skips the video ahead
    // by SKIP_MS in whatever scene. Other combinations are ignored.
    void notice(std::int32_t code) override {
        if (code == 0 && scene_ == 1) video_command(0);
        else if (code == 0 && scene_ == 2) start_web_check(false);
        else if (code == 1 && scene_ == 2) start_web_check(true);
        else if (code == 2 && video_ && video_->player)
            video_->player->setPosition(call::scene::skip_target(video_->player->position(), SKIP_MS,
                                                                 video_->player->duration()));
    }

    // 0 plays and 1 pauses. Before a video was first loaded or shown there is no player, and the
    // command is dropped rather than kept.
    void video_command(std::int32_t code) override {
        if (!video_ || !video_->player) return;
        if (code == 0) {
            // At the end of the media the position goes back to the start first, so that play runs
            // the video again.
            if (video_->player->mediaStatus() == QMediaPlayer::EndOfMedia) video_->player->setPosition(0);
            video_->player->play();
        } else if (code == 1) {
            video_->player->pause();
        }
    }

    // 0 reloads and 1 goes back. It does not create the browser when there is none.
    void web_command(std::int32_t code) override {
        if (!web_ || !web_->page) return;
        if (code == 0) web_->page->triggerAction(QWebEnginePage::Reload);
        else if (code == 1) web_->page->triggerAction(QWebEnginePage::Back);
    }

    // Slot 0 is the call preview and slot 1 the area shared by the video and the web page. It may
    // be called again and again with the same numbers: an unchanged geometry or a visible widget
    // is left alone.
    void place(std::uint32_t slot, double x, double y, double width, double height) override {
        const QRect r = logical_rect(x, y, width, height);
        if (slot == 0) {
            if (!preview_) preview_ = new PreviewPane(preview_source_);
            embed(preview_, window_);
            if (preview_->geometry() != r) preview_->setGeometry(r);
            if (!preview_->isVisible()) preview_->show();
        } else if (slot == 1) {
            // Kept even when neither scene is up, so that set_scene can show its view at once
            // later.
            scene_rect_ = r;
            if (scene_ == 1 || scene_ == 2) show_scene_view();
        }
    }

    // Writes the state for the application. It reads web_ and video_ directly instead of through
    // web() or make_video(), so asking for a report never creates a view.
    void report(Json& state) override {
        const WebPane* w = web_.get();
        state["webReady"] = w && w->ready && !w->loading;
        state["webTitle"] = w && w->page ? w->page->title().toStdString() : std::string();
        state["webStatus"] = w ? w->status : std::string("网页待加载");
        state["webTest"] = w && w->test;
        state["webPersist"] = w && w->persist;
        const VideoPane* v = video_.get();
        const bool player = v && v->player;
        state["videoReady"] = player && v->loaded && v->error.empty();
        state["videoPlaying"] = player && v->player->playbackState() == QMediaPlayer::PlayingState;
        state["videoMs"] = player ? std::max<qint64>(v->player->position(), 0) : 0;
        // True only when a picture has been painted since the pane was last shown, not merely when
        // the pane is visible.
        state["videoVisible"] = scene_ == 1 && v && v->pane && v->pane->isVisible() && v->surface &&
                                v->surface->painted > v->painted_when_shown;
        state["materialWidth"] = v && v->surface ? v->surface->picture.width() : 0;
        state["materialHeight"] = v && v->surface ? v->surface->picture.height() : 0;
        // This key is present only while there is an error; the others are written on each report.
        if (v && !v->error.empty()) state["videoError"] = v->error;
        state["scene"] = scene_;
    }

private:
    // Returns the browser pane and builds it on the first call. The profile comes first because
    // the page is made on it, and the page is a child of the view so that both are deleted
    // together.
    WebPane& web() {
        if (web_) return *web_;
        web_ = std::make_unique<WebPane>();
        WebPane& w = *web_;
        if (auto path = core::env(TRUSTED_CERT_SETTING); path && !path->empty())
            w.trusted = QSslCertificate::fromPath(QString::fromStdString(*path), QSsl::Pem);
        // A profile of its own that keeps nothing on disk.
        w.profile = new QWebEngineProfile();
        w.profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        w.profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        w.view = new QWebEngineView();
        w.page = new StagePage(w.profile, w.view);
        QWebEngineSettings* settings = w.page->settings();
        // Limits what a page may do: no windows from scripts, no clipboard, no full screen or
        // screen capture, no plugins, and for local content no reach to remote or file addresses.
        settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
        settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
        settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        w.view->setPage(w.page);
        // Each permission a page asks for, such as the camera or microphone, is denied at once
        // without asking the user.
        QObject::connect(w.page, &QWebEnginePage::featurePermissionRequested, w.page,
                         [page = w.page](const QUrl& origin, QWebEnginePage::Feature feature) {
                             page->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
                         });
        QObject::connect(w.page, &QWebEnginePage::certificateError, w.page,
                         [this](const QWebEngineCertificateError& error) { on_certificate_error(error); });
        QObject::connect(w.page, &QWebEnginePage::loadingChanged, w.page,
                         [this](const QWebEngineLoadingInfo& info) { on_loading(info); });
        // Embedded now so that the native window exists, then kept hidden until show_scene_view
        // places it.
        embed(w.view, window_);
        w.view->hide();
        return w;
    }

    // Only the exact certificate that the setting names is taken over the system's
    // verdict, and only for an unknown issuer; every other certificate error stands.
    void on_certificate_error(const QWebEngineCertificateError& error) {
        // A copy, because the signal hands over a const reference and accepting or rejecting
        // changes the object.
        QWebEngineCertificateError answer = error;
        const auto chain = error.certificateChain();
        // The first certificate of the chain is the server's own, so a file that holds only its
        // issuer does not match.
        const bool pinned = !chain.isEmpty() && web_ && web_->trusted.contains(chain.first()) &&
                            error.type() == QWebEngineCertificateError::CertificateAuthorityInvalid;
        if (pinned) {
            answer.acceptCertificate();
            return;
        }
        answer.rejectCertificate();
        if (web_) {
            web_->certificate_refused = true;
            web_->status = "网页证书不受信任";
        }
    }

    // Runs for loads the page starts itself as well as for those from load_page, so links and
    // reloads also update the state. It leaves check_generation alone: only load_page raises that.
    void on_loading(const QWebEngineLoadingInfo& info) {
        if (!web_) return;
        WebPane& w = *web_;
        switch (info.status()) {
            case QWebEngineLoadingInfo::LoadStartedStatus:
                w.loading = true;
                w.ready = false;
                w.certificate_refused = false;
                w.status = "网页加载中…";
                break;
            case QWebEngineLoadingInfo::LoadSucceededStatus:
                w.loading = false;
                w.ready = true;
                w.status = "网页已加载 · " + w.page->title().toStdString();
                break;
            case QWebEngineLoadingInfo::LoadStoppedStatus:
                w.loading = false;
                break;
            case QWebEngineLoadingInfo::LoadFailedStatus:
                w.loading = false;
                w.ready = false;
                // After a refused certificate the more exact text set by on_certificate_error
                // stays.
                if (!w.certificate_refused) w.status = "网页加载失败，请检查网络或地址";
                break;
        }
    }

    void load_page(const std::string& text, bool inline_page) {
        WebPane& w = web();
        if (!w.page) return;
        // The checks that passed stay on record; one in progress ends with the page.
        w.ready = false;
        // Set here as well as on the start event: a check that polls between this call and that
        // event must not take the old page for the new one.
        w.loading = true;
        w.checking = false;
        w.certificate_refused = false;
        // Makes pending timers and script results of the old check fall away when they arrive.
        ++w.check_generation;
        w.status = "网页加载中…";
        if (inline_page) {
            // Both flags go before setHtml, whose navigation passes through
            // acceptNavigationRequest. inline_page stays set afterwards, so going back to the
            // built-in page works after an https page was opened.
            w.page->inline_page = true;
            w.page->expect_inline = true;
            w.page->setHtml(QString::fromStdString(text), QUrl());
        } else {
            // Strict mode yields an invalid address for malformed text instead of repairing it.
            w.page->load(QUrl(QString::fromStdString(text), QUrl::StrictMode));
        }
    }

    // Only sets the source; playing waits for video_command or the button. A player that exists is
    // used again.
    void load_video(const std::string& path) {
        if (!video_) make_video();
        VideoPane& v = *video_;
        // Cleared before setSource, so that the signals of the new source are not wiped out.
        // Dropping the picture makes the reported material size 0 until the first new frame.
        v.loaded = false;
        v.error.clear();
        if (v.surface) v.surface->picture = QImage();
        v.player->setSource(QUrl::fromLocalFile(QString::fromStdString(path)));
    }

    // Builds the player once. The handlers capture the stage and look the pane up through video_
    // each time, so they do nothing once it has been reset.
    void make_video() {
        video_ = std::make_unique<VideoPane>();
        VideoPane& v = *video_;
        v.pane = new QWidget();
        v.pane->setAutoFillBackground(true);
        v.pane->setStyleSheet(QStringLiteral("background:#1f2a25;color:#e8efe9"));
        auto* column = new QVBoxLayout(v.pane);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        v.surface = new VideoSurface();
        // The stretch of 1 gives the picture all the height that the control bar leaves.
        column->addWidget(v.surface, 1);
        auto* bar = new QWidget();
        auto* row = new QHBoxLayout(bar);
        row->setContentsMargins(8, 4, 8, 4);
        v.play = new QPushButton(QStringLiteral("播放"));
        v.slider = new QSlider(Qt::Horizontal);
        v.time = new QLabel(QStringLiteral("0:00 / 0:00"));
        row->addWidget(v.play);
        row->addWidget(v.slider, 1);
        row->addWidget(v.time);
        column->addWidget(bar);

        v.player = new QMediaPlayer();
        v.audio = new QAudioOutput();
        v.player->setAudioOutput(v.audio);
        v.sink = new QVideoSink();
        v.player->setVideoSink(v.sink);
        QPointer<VideoSurface> surface = v.surface;
        // Pictures come on the media threads; they are shown on this one.
        QObject::connect(
            v.sink, &QVideoSink::videoFrameChanged, v.surface,
            [surface](const QVideoFrame& frame) {
                if (surface) surface->set_frame(frame);
            },
            Qt::QueuedConnection);
        // `loaded` stays set through later status changes until load_video clears it. The general
        // decoding text fills in only where no error was recorded, so it never replaces the
        // player's own message.
        QObject::connect(v.player, &QMediaPlayer::mediaStatusChanged, v.player, [this](QMediaPlayer::MediaStatus s) {
            if (!video_) return;
            if (s == QMediaPlayer::LoadedMedia || s == QMediaPlayer::BufferedMedia || s == QMediaPlayer::BufferingMedia)
                video_->loaded = true;
            else if (s == QMediaPlayer::InvalidMedia && video_->error.empty())
                video_->error = "无法解码";
        });
        QObject::connect(v.player, &QMediaPlayer::errorOccurred, v.player,
                         [this](QMediaPlayer::Error, const QString& text) {
                             if (video_) video_->error = text.isEmpty() ? "无法播放" : text.toStdString();
                         });
        QObject::connect(v.player, &QMediaPlayer::playbackStateChanged, v.player, [this](QMediaPlayer::PlaybackState s) {
            if (video_ && video_->play)
                video_->play->setText(s == QMediaPlayer::PlayingState ? QStringLiteral("暂停") : QStringLiteral("播放"));
        });
        // The slider counts in milliseconds, so its value can go to setPosition without
        // conversion.
        QObject::connect(v.player, &QMediaPlayer::durationChanged, v.player, [this](qint64 duration) {
            if (video_ && video_->slider) video_->slider->setRange(0, static_cast<int>(std::max<qint64>(duration, 0)));
        });
        QObject::connect(v.player, &QMediaPlayer::positionChanged, v.player, [this](qint64 position) {
            if (!video_) return;
            // While the user drags the handle, playback must not pull it back.
            if (video_->slider && !video_->slider->isSliderDown())
                video_->slider->setValue(static_cast<int>(position));
            // Two buffers, because each view points into the one it was given and both are needed
            // together below.
            char a[16], b[16];
            const auto now = call::scene::clock_text(position, a);
            const auto total = call::scene::clock_text(video_->player->duration(), b);
            if (video_->time)
                video_->time->setText(QString::fromUtf8(now.data(), qsizetype(now.size())) + QStringLiteral(" / ") +
                                      QString::fromUtf8(total.data(), qsizetype(total.size())));
        });
        QObject::connect(v.play, &QPushButton::clicked, v.play, [this] {
            if (!video_ || !video_->player) return;
            // Goes through video_command, so the button also restarts a video that has ended.
            video_command(video_->player->playbackState() == QMediaPlayer::PlayingState ? 1 : 0);
        });
        // sliderMoved comes only from the user's dragging, not from setValue, so the position
        // updates above do not turn into seeks.
        QObject::connect(v.slider, &QSlider::sliderMoved, v.slider, [this](int value) {
            if (video_ && video_->player) video_->player->setPosition(value);
        });
        embed(v.pane, window_);
        v.pane->hide();
    }

    // Shows the view of the current scene in the stored area, making it first if necessary.
    // set_scene and place() both end here, so the two may come in either order.
    void show_scene_view() {
        QWidget* shown = nullptr;
        if (scene_ == 1) {
            if (!video_) make_video();
            shown = video_->pane;
        } else if (scene_ == 2) {
            shown = web().view;
        }
        if (!shown || !scene_rect_) return;
        embed(shown, window_);
        if (shown->geometry() != *scene_rect_) shown->setGeometry(*scene_rect_);
        if (!shown->isVisible()) {
            // Taken before the pane is shown: with 120 paints so far, report() calls the video
            // visible only from the 121st.
            if (scene_ == 1 && video_->surface) video_->painted_when_shown = video_->surface->painted;
            shown->show();
            shown->raise();
        }
    }

    // ---- the web checks

    void run_js(const QString& script, std::function<void(const QJsonObject&)> then) {
        // Runs a script that returns JSON as a string and passes on the parsed object. Text that
        // is no JSON object gives an empty one, which callers detect by a missing key or an
        // unequal value.
        if (!web_ || !web_->page) return;
        const int generation = web_->check_generation;
        web_->page->runJavaScript(script, [this, generation, then = std::move(then)](const QVariant& value) {
            if (!web_ || web_->check_generation != generation) return;
            then(QJsonDocument::fromJson(value.toString().toUtf8()).object());
        });
    }

    // Runs a step later, unless another load has begun. The timer has the view as its context, so
    // it is also dropped when the view goes.
    void after(int ms, std::function<void()> step) {
        if (!web_ || !web_->view) return;
        const int generation = web_->check_generation;
        QTimer::singleShot(ms, web_->view.data(), [this, generation, step = std::move(step)] {
            if (web_ && web_->check_generation == generation) step();
        });
    }

    // Ends the check under way and gives the reason. Results that passed earlier are left
    // standing.
    void fail_check(const std::string& why) {
        if (!web_) return;
        web_->checking = false;
        web_->status = "网页交互检查未通过：" + why;
    }

    void start_web_check(bool persistence) {
        WebPane& w = web();
        // A request during a check is ignored. The flag is cleared by success, by fail_check or by
        // load_page, so each path that ends a check has to pass through one of them.
        if (w.checking) return;
        w.checking = true;
        wait_for_page(persistence, CHECK_WAIT_POLLS);
    }

    // The web view passes its input to an inner widget, its focus proxy; events sent to the view
    // itself would not reach the page. Null until that widget exists.
    QWidget* input_target() const { return web_ && web_->view ? web_->view->focusProxy() : nullptr; }

    // Polls until the page is visible, loaded and able to take input, counting `polls` down to 0.
    // The pane must exist: start_web_check makes it, and after() drops the step if it has gone.
    void wait_for_page(bool persistence, int polls) {
        WebPane& w = *web_;
        const bool shown = w.view && w.view->isVisible() && input_target() && w.ready && !w.loading;
        if (!shown) {
            if (polls <= 0) return fail_check("网页未显示");
            return after(CHECK_POLL_MS, [this, persistence, polls] { wait_for_page(persistence, polls - 1); });
        }
        // The second check only reads the page. Any input here would change the state it is meant
        // to find unchanged.
        if (persistence) return check_persisted();
        // The field is brought into view, then clicked, typed into and the button clicked.
        run_js(QStringLiteral("(function(){var a=document.getElementById('answer'),c=document.getElementById('count');"
                              "if(!a||!c)return '{}';a.scrollIntoView({block:'center'});"
                              "var r=a.getBoundingClientRect(),s=c.getBoundingClientRect();"
                              "return JSON.stringify({ax:r.left+r.width/2,ay:r.top+r.height/2,"
                              "cx:s.left+s.width/2,cy:s.top+s.height/2,z:window.devicePixelRatio});})()"),
               [this](const QJsonObject& at) {
                   if (!at.contains("ax")) return fail_check("缺少输入框或按钮");
                   // The script measures in CSS pixels, and the events need widget coordinates: at
                   // a zoom of 1.25 a field centre at 200 is clicked at 250.
                   const double zoom = web_->page->zoomFactor();
                   const QPointF field(at["ax"].toDouble() * zoom, at["ay"].toDouble() * zoom);
                   const QPointF button(at["cx"].toDouble() * zoom, at["cy"].toDouble() * zoom);
                   // The click gives the field the focus for the typing. Each step waits 200 ms
                   // because the page handles input in its own process, after sendEvent has
                   // returned. The button is clicked where it was measured before the typing.
                   click(field);
                   after(200, [this, button] {
                       type_text(CHECK_TEXT);
                       after(200, [this, button] {
                           click(button);
                           after(200, [this] { scroll_to_bottom(SCROLL_TRIES); });
                       });
                   });
               });
    }

    void click(QPointF at) {
        QWidget* target = input_target();
        if (!target) return;
        const QPointF global = target->mapToGlobal(at);
        // The press reports the left button as held and the release reports none, as with a real
        // mouse. sendEvent delivers at once, so the events may live on the stack.
        QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &release);
    }

    // Text as an input method commits it (how Chinese arrives).
    void type_text(const QString& text) {
        QWidget* target = input_target();
        if (!target) return;
        QInputMethodEvent compose(text, {});
        QCoreApplication::sendEvent(target, &compose);
        // This event has no composing text, which ends the composition; only the commit string
        // stays in the field.
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QCoreApplication::sendEvent(target, &commit);
    }

    // Measures, turns the wheel by one notch and measures again after 150 ms. Starting from 40
    // tries it sends at most 40 notches, with a last measurement at 0. An end marker already in
    // view needs no wheel at all.
    void scroll_to_bottom(int tries) {
        run_js(QStringLiteral("(function(){var b=document.getElementById('bottom');if(!b)return '{}';"
                              "var r=b.getBoundingClientRect();return JSON.stringify({seen:r.bottom<=innerHeight+1,"
                              "y:scrollY});})()"),
               [this, tries](const QJsonObject& at) {
                   if (!at.contains("seen")) return fail_check("缺少页面底部");
                   // The marker counts as seen when its lower edge is inside the window, with one
                   // pixel allowed for fractional layout.
                   if (at["seen"].toBool()) return verify_first(at["y"].toDouble());
                   if (tries <= 0) return fail_check("未能滚动到页面底部");
                   QWidget* target = input_target();
                   if (!target) return fail_check("网页未显示");
                   const QPointF centre(target->width() / 2.0, target->height() / 2.0);
                   // An angle of -120 is one notch of an ordinary wheel, downwards.
                   QWheelEvent wheel(centre, target->mapToGlobal(centre), QPoint(0, 0), QPoint(0, -120), Qt::NoButton,
                                     Qt::NoModifier, Qt::NoScrollPhase, false);
                   QCoreApplication::sendEvent(target, &wheel);
                   after(150, [this, tries] { scroll_to_bottom(tries - 1); });
               });
    }

    // Missing elements give empty strings instead of a script error, so the comparisons of the
    // callers fail with their own reasons.
    static QString state_script() {
        return QStringLiteral("(function(){var a=document.getElementById('answer'),r=document.getElementById('result');"
                              "return JSON.stringify({answer:a?a.value:'',result:r?r.textContent:'',y:scrollY,"
                              "mark:!!window.yaloChecked});})()");
    }

    void verify_first(double scrolled) {
        run_js(state_script(), [this, scrolled](const QJsonObject& s) {
            if (s["answer"].toString() != CHECK_TEXT) return fail_check("输入框内容不符");
            // The counter's text must be exactly "1": neither a lost click nor a doubled one
            // passes.
            if (s["result"].toString() != QStringLiteral("1")) return fail_check("点击次数不符");
            // A mark that only a reload would take away.
            web_->page->runJavaScript(QStringLiteral("window.yaloChecked=true"));
            // Recorded only once everything has matched, so check_persisted compares with the
            // state of a check that passed.
            web_->checked_scroll = scrolled;
            web_->test = true;
            web_->checking = false;
        });
    }

    // Proves that the page was kept, not rebuilt, since the first check. `test` outlives a new
    // load but the mark in the page does not, so a reload in between is reported as such.
    void check_persisted() {
        if (!web_->test) return fail_check("尚未完成交互检查");
        run_js(state_script(), [this](const QJsonObject& s) {
            if (!s["mark"].toBool()) return fail_check("网页已重新加载");
            if (s["answer"].toString() != CHECK_TEXT || s["result"].toString() != QStringLiteral("1"))
                return fail_check("网页内容未保留");
            // scrollY can be fractional, so up to one pixel of difference passes: 812.5 against
            // 812 is accepted.
            if (std::abs(s["y"].toDouble() - web_->checked_scroll) > 1.0) return fail_check("滚动位置未保留");
            web_->persist = true;
            web_->checking = false;
        });
    }

    void* window_;
    call::PreviewSource preview_source_;
    std::int32_t scene_ = 0;
    // Empty until slot 1 is first placed; no scene view is shown before that.
    std::optional<QRect> scene_rect_;
    std::unique_ptr<WebPane> web_;
    std::unique_ptr<VideoPane> video_;
    QPointer<PreviewPane> preview_;
};

// Gives null when the process runs a Qt application without widget support, or none, or when there
// is no window; the caller has to do without a scene layer then.
std::unique_ptr<call::SceneLayer> make_stage(void* window, call::PreviewSource preview) {
    // Native views need the widget application and the window.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || !window) return nullptr;
    return std::make_unique<Stage>(window, std::move(preview));
}

}  // namespace

namespace yalo_native::web {
// Stage and its maker stay private to this unit; the rest of the program reaches them through this
// pointer.
call::SceneLayerMaker stage_maker() { return &make_stage; }
}  // namespace yalo_native::web
