#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>

#include <memory>
#include <string>
#include <vector>

#include "updater/updater_core.hpp"
#include "support.hpp"
#include "yalo_native.h"

namespace {

namespace up = yalo_native::updater;
using platform_test::HttpServer;

std::string base64(const std::vector<unsigned char>& bytes) {
    // Base64 makes 4 characters of every 3 bytes begun, and EVP_EncodeBlock adds a terminating
    // zero. A 64-byte signature needs 4 * 22 + 1 = 89; the resize below drops the zero and leaves
    // 88.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// A fresh Ed25519 key pair for one test.
struct KeyPair {
    // Owns the key through OpenSSL's own release function, which makes KeyPair movable but not
    // copyable.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, &EVP_PKEY_free};
    KeyPair() {
        EVP_PKEY* made = nullptr;
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                        &EVP_PKEY_CTX_free);
        EVP_PKEY_keygen_init(ctx.get());
        EVP_PKEY_keygen(ctx.get(), &made);
        key.reset(made);
    }
    std::string public_base64() const {
        // A raw Ed25519 public key is 32 bytes, and this bare form, without any ASN.1 wrapping, is
        // what the updater is given.
        std::vector<unsigned char> raw(32);
        size_t length = raw.size();
        EVP_PKEY_get_raw_public_key(key.get(), raw.data(), &length);
        return base64(raw);
    }
    std::string sign(const std::string& data) const {
        std::vector<unsigned char> signature(64);
        size_t length = signature.size();
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        // The digest stays null because Ed25519 does its own hashing. For the same reason the data
        // is signed in one call; OpenSSL has no update steps for it.
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get());
        EVP_DigestSign(ctx.get(), signature.data(), &length, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size());
        return base64(signature);
    }
};

// Builds a feed with a single Windows item. The arguments go into the XML unescaped, so they must
// not hold quotes, ampersands or angle brackets.
std::string appcast(const std::string& url, const std::string& signature, std::size_t length,
                     const std::string& version = "2") {
    std::string enclosure = "<enclosure url=\"" + url + "\" length=\"" + std::to_string(length) +
                            "\" type=\"application/octet-stream\" sparkle:version=\"" + version +
                            "\" sparkle:shortVersionString=\"2.0\" sparkle:os=\"windows\"";
    // An empty signature leaves the attribute out altogether, which is how the "missing signature"
    // case is made.
    if (!signature.empty()) enclosure += " sparkle:edSignature=\"" + signature + "\"";
    enclosure += "/>";
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel>"
           "<title>Fixture</title><item><title>Version 2</title>" + enclosure + "</item></channel></rss>";
}

const std::string INSTALLER = "installer bytes of version two\n";

// The server starts empty, so both addresses answer 404 until a test calls set(). The port differs
// from one Feed to the next, so the appcast has to be built from this object's installer_url().
struct Feed {
    HttpServer server;
    KeyPair key;
    std::string url() const { return server.base() + "/updates/windows/x64/appcast.xml"; }
    std::string installer_url() const { return server.base() + "/installer.exe"; }
};

TEST(Updater, SelfTestChecksTheSignatureBeforeReachingTheInstaller) {
    struct Case {
        const char* name;
        int expected;
        std::function<void(Feed&)> serve;
    };
    // Every refused case but the two broken feeds differs from "good" in one detail. The results
    // fall into three groups: 0 for an accepted update, 10 for a feed or installer that fails its
    // checks, 2 when nothing newer is offered.
    const Case cases[] = {
        {"good", 0, [](Feed& f) {
             f.server.set("/installer.exe", INSTALLER);
             f.server.set("/updates/windows/x64/appcast.xml",
                          appcast(f.installer_url(), f.key.sign(INSTALLER), INSTALLER.size()));
         }},
        {"missing signature", 10, [](Feed& f) {
             f.server.set("/installer.exe", INSTALLER);
             f.server.set("/updates/windows/x64/appcast.xml", appcast(f.installer_url(), "", INSTALLER.size()));
         }},
        {"signed with another key", 10, [](Feed& f) {
             // The signature is well formed and fits the bytes, but not the public key handed to
             // the updater.
             KeyPair other;
             f.server.set("/installer.exe", INSTALLER);
             f.server.set("/updates/windows/x64/appcast.xml",
                          appcast(f.installer_url(), other.sign(INSTALLER), INSTALLER.size()));
         }},
        {"wrong length", 10, [](Feed& f) {
             f.server.set("/installer.exe", INSTALLER);
             // The signature is right here, so only the comparison with the announced length can
             // refuse the file.
             f.server.set("/updates/windows/x64/appcast.xml",
                          appcast(f.installer_url(), f.key.sign(INSTALLER), INSTALLER.size() + 1));
         }},
        {"tampered installer", 10, [](Feed& f) {
             // Changes one byte and keeps the size, so the length check passes and the signature
             // has to catch it.
             std::string tampered = INSTALLER;
             tampered[0] = 'I';
             f.server.set("/installer.exe", tampered);
             f.server.set("/updates/windows/x64/appcast.xml",
                          appcast(f.installer_url(), f.key.sign(INSTALLER), INSTALLER.size()));
         }},
        {"signature of the wrong size", 10, [](Feed& f) {
             // 63 bytes encode to valid base64 but are one short of an Ed25519 signature, so this
             // is about the decoded size.
             f.server.set("/installer.exe", INSTALLER);
             f.server.set("/updates/windows/x64/appcast.xml",
                          appcast(f.installer_url(), base64(std::vector<unsigned char>(63, 1)), INSTALLER.size()));
         }},
        {"feed missing", 10, [](Feed&) {}},
        {"feed not XML", 10, [](Feed& f) { f.server.set("/updates/windows/x64/appcast.xml", "<rss><channel><item>"); }},
        {"no newer version", 2, [](Feed& f) {
             // All is in order except the version: "1" gives 2 where the default "2" gives 0.
             f.server.set("/installer.exe", INSTALLER);
             f.server.set("/updates/windows/x64/appcast.xml",
                          appcast(f.installer_url(), f.key.sign(INSTALLER), INSTALLER.size(), "1"));
         }},
    };
    for (const auto& c : cases) {
        // A new server and key for each case, so nothing published by one case can be found by the
        // next.
        Feed feed;
        c.serve(feed);
        EXPECT_EQ(yalo_updater_self_test(feed.url().c_str(), feed.key.public_base64().c_str()), c.expected) << c.name;
    }
}

TEST(Updater, SelfTestRefusesBadAddressesAndKeysBeforeFetching) {
    // The feed is complete and valid, so a refusal below can only come from the address or the
    // key.
    Feed feed;
    feed.server.set("/installer.exe", INSTALLER);
    feed.server.set("/updates/windows/x64/appcast.xml",
                    appcast(feed.installer_url(), feed.key.sign(INSTALLER), INSTALLER.size()));
    // Case holds bare pointers, so these strings must be named locals that outlive the array. A
    // temporary's c_str() would dangle.
    const std::string key = feed.key.public_base64();
    const std::string no_port = "http://127.0.0.1/updates/windows/x64/appcast.xml";
    const std::string https = "https://127.0.0.1:1/appcast.xml";
    const std::string feed_url = feed.url();  // the cases point into it
    struct Case { const char* url; const char* key; };
    const Case cases[] = {
        {"", key.c_str()},
        {nullptr, key.c_str()},
        {no_port.c_str(), key.c_str()},
        {https.c_str(), key.c_str()},
        {feed_url.c_str(), ""},
        {feed_url.c_str(), nullptr},
        {feed_url.c_str(), "not base64!"},
        {feed_url.c_str(), "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="},  // 31 bytes
        {feed_url.c_str(), "\xff\xfe"},
    };
    std::string url_copy;
    for (const auto& c : cases) {
        // Streaming a null char pointer is undefined, so null is replaced by text for the failure
        // message.
        url_copy = c.url ? c.url : "(null)";
        EXPECT_EQ(yalo_updater_self_test(c.url, c.key), 2) << url_copy << " / " << (c.key ? c.key : "(null)");
    }
    // Several cases do point at this server with a bad key; zero connections shows that the key is
    // checked before the feed is fetched.
    EXPECT_EQ(feed.server.requests(), 0);
}

TEST(Updater, UpdateSmokeModeOfTheExecutable) {
    Feed feed;
    feed.server.set("/installer.exe", INSTALLER);
    feed.server.set("/updates/windows/x64/appcast.xml",
                    appcast(feed.installer_url(), feed.key.sign(INSTALLER), INSTALLER.size()));
    using platform_test::quote;
    const std::string exe = quote(YALO_EXECUTABLE);
    // Variables written before the command apply to that launch only. quote() protects the address
    // and the base64 key from the shell.
    EXPECT_EQ(platform_test::run_command("YALO_UPDATE_TEST_URL=" + quote(feed.url()) + " YALO_UPDATE_TEST_PUBLIC_KEY=" +
                                         quote(feed.key.public_base64()) + " " + exe +
                                         " --windows-runtime-smoke --windows-update-smoke"),
              0);
    // env -u removes the variable even if the test program inherited one, so the outcome does not
    // depend on the caller's environment.
    EXPECT_EQ(platform_test::run_command("env -u YALO_UPDATE_TEST_PUBLIC_KEY YALO_UPDATE_TEST_URL=" + quote(feed.url()) +
                                         " " + exe + " --windows-update-smoke"),
              2);
    EXPECT_EQ(platform_test::run_command("env -u YALO_UPDATE_TEST_URL " + exe + " --windows-update-smoke"), 2);
}

TEST(Updater, InstallerDownloadIsBoundByStallsAndItsLengthNotTheFeedLimit) {
    // Limits shrunk a hundredfold or so: a feed limit of 1 s, a stall of 0.8 s, and at
    // least 1,000 bytes a second for the installer.
    up::Limits limits;
    limits.feed = std::chrono::milliseconds(1000);
    limits.stall = std::chrono::milliseconds(800);
    limits.slowest_bytes_per_second = 1000;
    const std::string big(6000, 'x');
    struct Case {
        const char* name;
        std::size_t stop_after;  // the installer stops after this many bytes
        bool feed_slow;          // the feed takes longer than its limit
        up::CheckResult::Kind kind;
        std::string message;
    };
    const Case cases[] = {
        // 6,000 bytes in about 2 s: beyond the feed's limit, within 1 s + 6 s
        {"slow but steady", SIZE_MAX, false, up::CheckResult::Kind::Installer, ""},
        {"stalls half way", 3000, false, up::CheckResult::Kind::Error, "installer: transfer stalled"},
        {"feed slower than its limit", SIZE_MAX, true, up::CheckResult::Kind::Error,
         "appcast: transfer failed: Timeout was reached"},
    };
    for (const auto& c : cases) {
        Feed feed;
        feed.server.set("/installer.exe", big);
        // 300 bytes every 100 ms: 20 chunks with 19 gaps take about 1.9 s. A gap is far below the
        // 0.8 s stall limit, so a steady transfer is not taken for a stalled one. Stopping after
        // 3,000 bytes leaves silence, which is.
        feed.server.pace("/installer.exe", 300, std::chrono::milliseconds(100), c.stop_after);
        feed.server.set("/updates/windows/x64/appcast.xml", appcast(feed.installer_url(), feed.key.sign(big), big.size()));
        // After 1 s at most 6 chunks, 300 bytes, have gone out, and the appcast is longer than
        // that. The 200 ms gaps stay under the stall limit, so it is the feed's overall limit that
        // ends the transfer.
        if (c.feed_slow) feed.server.pace("/updates/windows/x64/appcast.xml", 50, std::chrono::milliseconds(200));
        // Stays false throughout, so a failed check comes from the limits and not from cancelling.
        std::atomic<bool> cancel{false};
        const auto result = up::check(feed.url(), feed.key.public_base64(), "1", cancel, limits);
        EXPECT_EQ(result.kind, c.kind) << c.name << ": " << result.message;
        if (c.kind == up::CheckResult::Kind::Error) EXPECT_EQ(result.message, c.message) << c.name;
        else EXPECT_EQ(result.installer.size(), big.size()) << c.name;
    }
    // The overall limit grows with the announced length; the largest installer bounds it.
    EXPECT_EQ(up::installer_limit(limits, 6000), std::chrono::milliseconds(7000));
    // With the default limits: 100 MiB is 104,857,600 bytes, and 6,400 s for it amounts to 16,384
    // bytes a second, on top of a fixed 40 s.
    EXPECT_EQ(up::installer_limit(up::Limits{}, 100u << 20), std::chrono::milliseconds(40'000 + 6'400'000));
    // An unknown length and an absurd one of 2^40 bytes end at the same bound, so a feed cannot
    // stretch the wait by leaving the length out or inflating it.
    EXPECT_EQ(up::installer_limit(limits, std::nullopt), up::installer_limit(limits, std::uint64_t{1} << 40));
}

TEST(Updater, BusyFlagReturnsThePreviousValue) {
    // The result is ignored because the flag is global and an earlier test may have left it either
    // way; from here on its value is known.
    yalo_updater_set_busy(0);
    EXPECT_EQ(yalo_updater_set_busy(1), 0);
    EXPECT_EQ(yalo_updater_set_busy(1), 1);
    EXPECT_EQ(yalo_updater_set_busy(0), 1);
    yalo_updater_cleanup();  // before init: nothing happens
}

// The message box the busy refusal shows, as it is open: its owner and modality.
struct SeenBox {
    bool seen = false;
    QWindow* transient_parent = nullptr;
    Qt::WindowModality modality = Qt::NonModal;
    QString text;
};
// Opens the refusal box and reads it while it is open. The call that shows it blocks, so a timer
// firing inside the box's own event loop does the looking, copies the properties and closes the
// box.
SeenBox refusal_box() {
    SeenBox seen;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            // Other top-level widgets, and message boxes not yet shown, are passed over; the timer
            // looks again 10 ms later.
            if (!box || !box->isVisible()) continue;
            seen.seen = true;
            // A widget has no window handle until its native window exists, hence the check before
            // asking for the parent.
            seen.transient_parent = box->windowHandle() ? box->windowHandle()->transientParent() : nullptr;
            seen.modality = box->windowModality();
            seen.text = box->text();
            // Without this the box would wait for a user and the call below would not return.
            box->accept();
        }
    });
    // Must be running before the blocking call, since nothing after that call executes while the
    // box is open.
    look.start(10);
    yalo_updater_set_busy(1);
    yalo_updater_check_with_ui();  // returns once the box is closed
    yalo_updater_set_busy(0);
    return seen;
}

TEST(Updater, ItsMessageBoxIsADialogOfTheMainWindow) {
    platform_test::ensure_app();
    // Windows need the application object, so ensure_app() comes first. The window lives on the
    // stack and is gone when the test ends.
    QWindow main;
    main.setGeometry(100, 100, 800, 600);
    main.show();
    yalo_updater_set_window(static_cast<uintptr_t>(main.winId()));
    const SeenBox owned = refusal_box();
    ASSERT_TRUE(owned.seen);
    // Compares addresses: the number handed over must lead back to this very QWindow, not to
    // another object wrapping the same native window.
    EXPECT_EQ(owned.transient_parent, &main);
    EXPECT_EQ(owned.modality, Qt::WindowModal);
    EXPECT_EQ(owned.text, QString::fromUtf8("请先离开教室或白板，再更新应用。"));

    // No window handed over: the box still blocks the application.
    yalo_updater_set_window(0);
    const SeenBox alone = refusal_box();
    ASSERT_TRUE(alone.seen);
    EXPECT_EQ(alone.transient_parent, nullptr);
    EXPECT_EQ(alone.modality, Qt::ApplicationModal);
}

TEST(Updater, FeedReadingAndVersionChoice) {
    std::string reason;
    // The version may be an element of the item or an attribute of the enclosure, and both forms
    // are read. The macOS item is dropped, leaving two; the second is kept although it has neither
    // length nor signature.
    const auto updates = up::parse_appcast(
        "<rss xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel>"
        "<item><sparkle:version>1012</sparkle:version><enclosure url=\"https://x.example/a.exe\" length=\"3\" "
        "sparkle:edSignature=\"c2ln\"/></item>"
        "<item><enclosure url=\"https://x.example/b.exe\" sparkle:version=\"1100\"/></item>"
        "<item><enclosure url=\"https://x.example/mac.dmg\" sparkle:version=\"9999\" sparkle:os=\"macos\"/></item>"
        "</channel></rss>",
        reason);
    ASSERT_TRUE(updates) << reason;
    ASSERT_EQ(updates->size(), 2u);
    EXPECT_EQ((*updates)[0].version, "1012");
    EXPECT_EQ((*updates)[0].length, 3u);
    EXPECT_EQ((*updates)[0].signature, "c2ln");
    // Both entries are newer than 1011, and 1100 wins over 1012 although it comes later in the
    // feed. The dropped macOS item with 9999 would have won otherwise.
    const auto newest = up::newest_update(*updates, "1011");
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->url, "https://x.example/b.exe");
    // An equal version is not an update.
    EXPECT_FALSE(up::newest_update(*updates, "1100"));

    // Parts compare as numbers: 9 is below 10, while as text "1.9" would sort after "1.10".
    // Leading zeros do not count, and an earlier part outweighs a later one.
    EXPECT_LT(up::compare_versions("1.9", "1.10"), 0);
    EXPECT_EQ(up::compare_versions("1.02", "1.2"), 0);
    EXPECT_GT(up::compare_versions("2", "1.99"), 0);

    // The feed's own address decides: a feed on the loopback address may name a plain http
    // installer there, while an https feed may not, not even on loopback.
    EXPECT_TRUE(up::allowed_download_url("https://cdn.example/x.exe", "https://feed.example/a.xml"));
    EXPECT_FALSE(up::allowed_download_url("http://cdn.example/x.exe", "https://feed.example/a.xml"));
    EXPECT_FALSE(up::allowed_download_url("http://127.0.0.1:9/x.exe", "https://feed.example/a.xml"));
    EXPECT_TRUE(up::allowed_download_url("http://127.0.0.1:9/x.exe", "http://127.0.0.1:9/a.xml"));
    // A user name and password in the address are refused, even over https.
    EXPECT_FALSE(up::allowed_download_url("https://user:pw@cdn.example/x.exe", "https://feed.example/a.xml"));
    EXPECT_FALSE(up::allowed_download_url("file:///tmp/x.exe", "https://feed.example/a.xml"));
    // Read as a URL, not by its first characters.
    EXPECT_FALSE(up::allowed_download_url("http://127.0.0.1:80.evil.example/x.exe", "http://127.0.0.1:9/a.xml"));
    // The port is a proper number here, but the host only begins with the loopback address and is
    // a different name.
    EXPECT_FALSE(up::allowed_download_url("http://127.0.0.1.evil.example:9/x.exe", "http://127.0.0.1:9/a.xml"));
    // The string holds one backslash. URL readers disagree on it: some treat it as a slash and see
    // cdn.example as the host, others take everything before the @ as user data and see
    // evil.example.
    EXPECT_FALSE(up::allowed_download_url("https://cdn.example\\@evil.example/x.exe", "https://feed.example/a.xml"));
    // A scheme with no host is refused, while upper case in the scheme or the host makes no
    // difference.
    EXPECT_FALSE(up::allowed_download_url("HTTPS://", "https://feed.example/a.xml"));
    EXPECT_TRUE(up::allowed_download_url("HTTPS://CDN.example/x.exe", "https://feed.example/a.xml"));
}

}  // namespace
