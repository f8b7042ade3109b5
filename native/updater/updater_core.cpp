/*
 * Downloads an appcast feed, picks the newest release above the running version, downloads its
 * installer and hands the bytes back once their Ed25519 signature verifies. The check function
 * drives it in a fixed order: decode the key, fetch and parse the feed, choose an update, vet its
 * address, fetch the installer, compare its length, verify the signature. Both downloads go
 * through the same fetch routine, whose callbacks share one Transfer record for the size cap,
 * cancellation and stall detection. Failures travel back as text in a reason or message, and the
 * installer stays in memory throughout.
 */
#include "updater/updater_core.hpp"

#include <algorithm>
#include <cctype>
#include <memory>

#include <QString>
#include <QXmlStreamReader>
#include <curl/curl.h>
#include <openssl/evp.h>

#include "core/base64.hpp"
#include "core/openssl.hpp"
#include "core/url.hpp"

namespace yalo_native::updater {

namespace {

constexpr const char* SPARKLE_NS = "http://www.andymatuschak.org/xml-namespaces/sparkle";
constexpr std::uint64_t MAX_FEED_BYTES = 4u << 20;
// 1 GiB. It caps the bytes accepted and also stands in for an undeclared length when the time
// limit is worked out.
constexpr std::uint64_t MAX_INSTALLER_BYTES = 1024ull << 20;

// Matches on the namespace URI, so the prefix the feed binds to it does not matter. A missing
// attribute and an empty one both come back as an empty string, which callers treat as absent.
std::string attr(const QXmlStreamAttributes& attributes, const char* name) {
    if (attributes.hasAttribute(QString::fromLatin1(SPARKLE_NS), QString::fromLatin1(name)))
        return attributes.value(QString::fromLatin1(SPARKLE_NS), QString::fromLatin1(name)).toString().toStdString();
    return {};
}

std::optional<std::uint64_t> parse_length(const std::string& text) {
    // Nineteen digits reach at most 9999999999999999999, below the 64-bit maximum of
    // 18446744073709551615, so the multiplication below cannot overflow. A twentieth digit could.
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

}  // namespace

// Streams through the XML, collecting one Update per usable item. An empty list is a success;
// nullopt means the whole feed was refused and the reason is set.
std::optional<std::vector<Update>> parse_appcast(std::string_view xml, std::string& reason) {
    QXmlStreamReader reader(QByteArray(xml.data(), static_cast<qsizetype>(xml.size())));
    std::vector<Update> updates;
    bool in_item = false;
    bool other_os = false;
    bool has_enclosure = false;
    Update current;
    std::string element_version;
    std::string element_short;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const auto name = reader.name();
            const bool sparkle = reader.namespaceUri() == QLatin1String(SPARKLE_NS);
            // Everything gathered for the previous item is reset here, so a version or enclosure
            // cannot leak from one item into the next.
            if (name == QLatin1String("item") && reader.namespaceUri().isEmpty()) {
                in_item = true;
                other_os = false;
                has_enclosure = false;
                current = Update{};
                element_version.clear();
                element_short.clear();
            } else if (in_item && sparkle && name == QLatin1String("version")) {
                element_version = reader.readElementText().trimmed().toStdString();
            } else if (in_item && sparkle && name == QLatin1String("shortVersionString")) {
                element_short = reader.readElementText().trimmed().toStdString();
            } else if (in_item && name == QLatin1String("enclosure") && !has_enclosure) {
                has_enclosure = true;
                const auto attributes = reader.attributes();
                current.url = attributes.value(QLatin1String("url")).toString().toStdString();
                const std::string length = attributes.value(QLatin1String("length")).toString().toStdString();
                // A missing length is accepted and leaves the field unset, but a malformed one
                // rejects the entire feed, not just this item.
                if (!length.empty()) {
                    current.length = parse_length(length);
                    if (!current.length) {
                        reason = "enclosure length is not a number";
                        return std::nullopt;
                    }
                }
                current.version = attr(attributes, "version");
                current.display_version = attr(attributes, "shortVersionString");
                current.signature = attr(attributes, "edSignature");
                const std::string os = attr(attributes, "os");
                // An item without a system attribute passes. One marked "macos", for example, is
                // dropped when the item closes.
                other_os = !os.empty() && os != "windows" && os != "linux";
            }
        } else if (reader.isEndElement() && in_item && reader.name() == QLatin1String("item") &&
                   reader.namespaceUri().isEmpty()) {
            // The fallback to element values waits until the item closes because those elements
            // may stand before or after the enclosure. Values on the enclosure win.
            in_item = false;
            if (current.version.empty()) current.version = element_version;
            if (current.display_version.empty()) current.display_version = element_short;
            if (has_enclosure && !other_os && !current.version.empty() && !current.url.empty())
                updates.push_back(current);
        }
    }
    // The loop also stops at a syntax error, so this test tells a complete document from a broken
    // one. Items already collected from a broken feed are discarded.
    if (reader.hasError()) {
        reason = "appcast XML error: " + reader.errorString().toStdString();
        return std::nullopt;
    }
    return updates;
}

// Compares dot-separated parts from left to right and returns -1, 0 or 1. "1.10" beats "1.9"
// because 10 has more digits than 9. "1.0" beats "1", since the exhausted side yields an empty
// part that sorts before "0".
int compare_versions(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        auto part = [](std::string_view s, std::size_t& k) {
            std::size_t start = k;
            while (k < s.size() && s[k] != '.') ++k;
            std::string_view piece = s.substr(start, k - start);
            // Steps over the dot. At the end of the text the index stays put, so the shorter
            // version keeps yielding empty parts until the longer one is used up.
            if (k < s.size()) ++k;
            return piece;
        };
        std::string_view pa = part(a, i), pb = part(b, j);
        auto numeric = [](std::string_view s) {
            return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
        };
        // With leading zeros removed, the longer number is the larger, and equal lengths can be
        // compared as text. Nothing is converted to an integer, so a part of any length cannot
        // overflow. "02" and "2" count as equal.
        if (numeric(pa) && numeric(pb)) {
            while (pa.size() > 1 && pa[0] == '0') pa.remove_prefix(1);
            while (pb.size() > 1 && pb[0] == '0') pb.remove_prefix(1);
            if (pa.size() != pb.size()) return pa.size() < pb.size() ? -1 : 1;
        }
        if (pa != pb) return pa < pb ? -1 : 1;
    }
    return 0;
}

// Versions equal to or below the current one are skipped. Among equal candidates the first in the
// feed is kept, because a later one must be strictly greater.
std::optional<Update> newest_update(const std::vector<Update>& updates, std::string_view current) {
    const Update* best = nullptr;
    for (const auto& update : updates) {
        if (compare_versions(update.version, current) <= 0) continue;
        if (!best || compare_versions(update.version, best->version) > 0) best = &update;
    }
    if (!best) return std::nullopt;
    return *best;
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    auto bytes = core::base64_decode(text);
    if (!bytes) return std::nullopt;
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

std::optional<std::vector<std::uint8_t>> decode_public_key(std::string_view base64) {
    auto key = decode_base64(base64);
    // A raw Ed25519 public key is exactly 32 bytes.
    if (!key || key->size() != 32) return std::nullopt;
    return key;
}

// Returns false for malformed input and for OpenSSL failures as well as for a signature that does
// not match, so callers need no separate error path.
bool verify_signature(const std::vector<std::uint8_t>& public_key, std::string_view signature_base64,
                      const std::vector<std::uint8_t>& data) {
    if (public_key.size() != 32) return false;
    const auto signature = decode_base64(signature_base64);
    if (!signature || signature->size() != 64) return false;
    core::keep_openssl_until_exit();
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()), &EVP_PKEY_free);
    if (!key) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The digest argument is null because Ed25519 does its own hashing; the message must then be
    // passed whole in a single call.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // OpenSSL reports 0 or a negative value for failure, so the result is compared with 1 and not
    // used as a truth value.
    return EVP_DigestVerify(ctx.get(), signature->data(), signature->size(), data.data(), data.size()) == 1;
}

bool allowed_download_url(std::string_view url, std::string_view feed_url) {
    // The transfer is given the text itself: nothing that the URL reading would drop or
    // read differently from it (white space, a backslash for a slash).
    if (url.find_first_of(" \t\r\n\\") != std::string_view::npos) return false;
    const auto address = core::url::parse(url);
    if (!address || !address->username.empty() || !address->password.empty()) return false;
    if (address->scheme == "https") return true;
    const auto on_loopback = [](const std::optional<core::url::Url>& u) {
        return u && u->scheme == "http" && u->host == "127.0.0.1";
    };
    return on_loopback(address) && on_loopback(core::url::parse(feed_url));
}

namespace {

using Clock = std::chrono::steady_clock;

// State shared by fetch and its two callbacks. It lives on fetch's stack, which works because
// curl_easy_perform returns only when the transfer is over.
struct Transfer {
    std::vector<std::uint8_t> body;
    std::uint64_t limit;
    const std::atomic<bool>* cancel;
    std::optional<std::chrono::milliseconds> stall;  // none: only the overall limit
    Clock::time_point last_progress = Clock::now();
    curl_off_t received = 0;
    bool stalled = false;
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    // Returning fewer bytes than were offered makes libcurl abort with a write error. A body of
    // exactly the limit still passes.
    if (transfer->body.size() + bytes > transfer->limit) return 0;
    transfer->body.insert(transfer->body.end(), data, data + bytes);
    return bytes;
}

// libcurl calls this repeatedly, even while no data arrives, which lets it notice cancellation and
// stalls. A nonzero return aborts the transfer.
int progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    if (transfer->cancel->load()) return 1;
    const auto now = Clock::now();
    // The clock restarts only when the byte count changes. Time spent connecting therefore counts
    // towards the stall too.
    if (received != transfer->received) {
        transfer->received = received;
        transfer->last_progress = now;
    } else if (transfer->stall && now - transfer->last_progress > *transfer->stall) {
        transfer->stalled = true;
        return 1;
    }
    return 0;
}

// GET without following redirects (a redirect could leave the allowed addresses).
std::optional<std::vector<std::uint8_t>> fetch(const std::string& url, std::uint64_t limit,
                                               const std::atomic<bool>& cancel, std::chrono::milliseconds time_limit,
                                               std::optional<std::chrono::milliseconds> stall, std::string& reason) {
    core::keep_openssl_until_exit();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
        reason = "transfer unavailable";
        return std::nullopt;
    }
    Transfer transfer{{}, limit, &cancel, stall};
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for timeouts, which matters because checks run on a worker
    // thread.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(time_limit.count()));
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &write_body);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, &progress);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &transfer);
    // Progress reporting is off by default in libcurl; without this line neither cancellation nor
    // the stall limit would work.
    curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
    const CURLcode code = curl_easy_perform(curl.get());
    // Tested before the general code, since a stall also ends in a libcurl error and would
    // otherwise be reported as a plain callback abort.
    if (transfer.stalled) {
        reason = "transfer stalled";
        return std::nullopt;
    }
    if (code != CURLE_OK) {
        reason = std::string("transfer failed: ") + curl_easy_strerror(code);
        return std::nullopt;
    }
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    // libcurl counts an HTTP error page as a successful transfer, so the status is checked here.
    // An unfollowed redirect also ends here, for example as "HTTP 302".
    if (status < 200 || status > 299) {
        reason = "HTTP " + std::to_string(status);
        return std::nullopt;
    }
    // The explicit move is needed because a member is not moved implicitly on return; the body may
    // be very large.
    return std::move(transfer.body);
}

}  // namespace

// Time allowed for the installer: the feed limit plus the time its size needs at the slowest
// accepted rate. For 100,000,000 bytes at 50,000 per second that adds 2,000,000 ms. Capping the
// size keeps the multiplication in range, and a rate of 0 is raised to 1 to avoid dividing by
// zero.
std::chrono::milliseconds installer_limit(const Limits& limits, std::optional<std::uint64_t> length) {
    const std::uint64_t bytes = std::min(length.value_or(MAX_INSTALLER_BYTES), MAX_INSTALLER_BYTES);
    const std::uint64_t rate = std::max<std::uint64_t>(limits.slowest_bytes_per_second, 1);
    return limits.feed + std::chrono::milliseconds(bytes * 1000 / rate);
}

CheckResult check(std::string_view feed_url, std::string_view public_key_base64, std::string_view current_version,
                  const std::atomic<bool>& cancel, const Limits& limits) {
    CheckResult result;
    const auto key = decode_public_key(public_key_base64);
    // Checked before any network access, so an unusable key costs no download.
    if (!key) {
        result.message = "update public key is not valid";
        return result;
    }
    std::string reason;
    const auto feed = fetch(std::string(feed_url), MAX_FEED_BYTES, cancel, limits.feed, std::nullopt, reason);
    if (!feed) {
        result.message = "appcast: " + reason;
        return result;
    }
    const auto updates =
        parse_appcast(std::string_view(reinterpret_cast<const char*>(feed->data()), feed->size()), reason);
    if (!updates) {
        result.message = reason;
        return result;
    }
    auto update = newest_update(*updates, current_version);
    if (!update) {
        result.kind = CheckResult::Kind::NoUpdate;
        return result;
    }
    // Stored before the remaining checks, so a later failure still tells the caller which update
    // it concerned.
    result.update = *update;
    if (!allowed_download_url(update->url, feed_url)) {
        result.message = "installer address not allowed";
        return result;
    }
    // The signature is looked at before the download so that an unsigned update costs nothing.
    if (update->signature.empty()) {
        result.message = "update is not signed";
        return result;
    }
    auto installer = fetch(update->url, MAX_INSTALLER_BYTES, cancel, installer_limit(limits, update->length),
                           limits.stall, reason);
    if (!installer) {
        result.message = "installer: " + reason;
        return result;
    }
    // Applies only when the feed declared a length. Running it before the signature check gives a
    // truncated download its own message.
    if (update->length && *update->length != installer->size()) {
        result.message = "installer length does not match the feed";
        return result;
    }
    if (!verify_signature(*key, update->signature, *installer)) {
        result.message = "installer signature is not valid";
        return result;
    }
    // Set only after verification succeeds; run_installer refuses every other kind.
    result.kind = CheckResult::Kind::Installer;
    result.installer = std::move(*installer);
    return result;
}

}  // namespace yalo_native::updater
