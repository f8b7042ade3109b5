#include "rtc_auth/credentials.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "core/json/codec.hpp"
#include "core/openssl.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"
#include "media_diagnostics/log.hpp"

namespace rtc_auth {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

const char* const KEY_APP_ID = "TRTC_SDK_APP_ID";
const char* const KEY_SECRET = "TRTC_SECRET_KEY";
const char* const KEY_USER_ID = "TRTC_USER_ID";
const char* const KEY_USER_SIG = "TRTC_USER_SIG";

// Wipes a copy of the secret key once it has served.
struct Wiped {
    std::string text;
    ~Wiped() {
        if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    }
};

// Any Unicode white space, not only ASCII blanks: a value pasted with a no-break or
// ideographic space around it is still the same id or key.
std::string trim(std::string_view text) { return std::string(core::trim_white_space(text)); }

std::string base64(const unsigned char* data, std::size_t size) {
    return core::base64_encode(std::string_view(reinterpret_cast<const char*>(data), size));
}

std::string hmac_base64(std::string_view key, std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    core::keep_openssl_until_exit();
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
         text.size(), digest, &length);
    return base64(digest, length);
}

std::string signing_text(std::string_view user_id, std::uint32_t app_id, std::uint64_t time, std::uint64_t expire) {
    std::string text = "TLS.identifier:";
    text += user_id;
    text += "\nTLS.sdkappid:" + std::to_string(app_id) + "\nTLS.time:" + std::to_string(time) +
            "\nTLS.expire:" + std::to_string(expire) + "\n";
    return text;
}

std::optional<std::uint64_t> non_negative(const Json& doc, const char* key) {
    auto it = doc.find(key);
    if (it == doc.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::uint64_t>();
    return std::nullopt;
}

// The decoded signature document, or the failure text of the step that failed.
core::Result<Json> decode_document(std::string_view sig) {
    std::string text(sig);
    for (char& c : text) {
        if (c == '*') c = '+';
        else if (c == '-') c = '/';
        else if (c == '_') c = '=';
    }
    // An empty text is valid Base64 of nothing; it fails as nothing to inflate.
    auto raw = text.empty() ? std::optional<std::string>(std::string()) : core::base64_decode(text);
    if (!raw) return core::fail("UserSig 格式无效");

    z_stream z{};
    if (inflateInit(&z) != Z_OK) return core::fail("UserSig 解压失败");
    std::string body(65'537, '\0');
    z.next_in = reinterpret_cast<Bytef*>(raw->data());
    z.avail_in = static_cast<uInt>(raw->size());
    z.next_out = reinterpret_cast<Bytef*>(body.data());
    z.avail_out = static_cast<uInt>(body.size());
    int rc = inflate(&z, Z_FINISH);
    const std::size_t produced = body.size() - z.avail_out;
    inflateEnd(&z);
    if (produced > 65'536) return core::fail("UserSig 过大");
    if (rc != Z_STREAM_END) return core::fail("UserSig 解压失败");
    body.resize(produced);

    auto doc = core::json::parse(body);
    if (!doc) return core::fail("UserSig 数据无效");
    return std::move(*doc);
}

core::Status matches(const Json& doc, std::uint32_t app_id, std::string_view user_id) {
    auto app = non_negative(doc, "TLS.sdkappid");
    auto id = doc.is_object() ? doc.find("TLS.identifier") : doc.end();
    if (!doc.is_object() || !app || *app != app_id || id == doc.end() || !id->is_string() ||
        id->get_ref<const std::string&>() != user_id)
        return core::fail("UserSig 与 AppID / UserID 不匹配");
    return {};
}

std::uint64_t end_of(const Json& doc) {
    const std::uint64_t time = non_negative(doc, "TLS.time").value_or(0);
    const std::uint64_t expire = non_negative(doc, "TLS.expire").value_or(0);
    return time > std::numeric_limits<std::uint64_t>::max() - expire ? std::numeric_limits<std::uint64_t>::max()
                                                                      : time + expire;
}

std::uint64_t system_now() {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                 .count();
    return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

std::optional<std::uint32_t> parse_app_id(std::string_view text) {
    auto v = core::parse_decimal(trim(text));
    if (!v || *v == 0 || *v > 4'294'967'295ull) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

}  // namespace

std::string sign_user_sig(std::string_view secret, std::uint32_t app_id, std::string_view user_id,
                          std::uint64_t now, std::uint64_t expire) {
    Json doc;
    doc["TLS.ver"] = "2.0";
    doc["TLS.identifier"] = std::string(user_id);
    doc["TLS.sdkappid"] = app_id;
    doc["TLS.time"] = now;
    doc["TLS.expire"] = expire;
    doc["TLS.sig"] = hmac_base64(secret, signing_text(user_id, app_id, now, expire));
    const std::string text = doc.dump();
    uLongf bound = compressBound(static_cast<uLong>(text.size()));
    std::string packed(bound, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &bound, reinterpret_cast<const Bytef*>(text.data()),
              static_cast<uLong>(text.size()), 6);
    packed.resize(bound);
    std::string sig = base64(reinterpret_cast<const unsigned char*>(packed.data()), packed.size());
    for (char& c : sig) {
        if (c == '+') c = '*';
        else if (c == '/') c = '-';
        else if (c == '=') c = '_';
    }
    return sig;
}

core::Status check_user_sig(std::string_view sig, std::uint32_t app_id, std::string_view user_id,
                            std::uint64_t now) {
    auto doc = decode_document(sig);
    if (!doc) return core::fail(doc.error());
    if (auto m = matches(*doc, app_id, user_id); !m) return m;
    if (end_of(*doc) <= now + 30) return core::fail("UserSig 已过期，请更新 .env");
    return {};
}

fs::path default_env_path() {
    // This file sits at <project>/src/rtc_auth/; the project folder is fixed at build time.
    fs::path project = fs::path(__FILE__).parent_path().parent_path().parent_path();
    return project / "../../yalo-call/.env";
}

namespace {
std::atomic<bool> test_mode{false};
}  // namespace

void allow_test_credentials() { test_mode = true; }

bool test_credentials_allowed(const Environment& environment) {
    if (test_mode) return true;
    auto setting = environment("YALO_DEV_TEST_CREDENTIALS");
    return setting && *setting == "1";
}

core::Result<RtcCredentials> load_credentials() { return load_credentials(Sources{}); }

core::Result<RtcCredentials> load_credentials(const Sources& sources) {
    Environment environment = sources.environment ? sources.environment
                                                  : Environment([](const std::string& name) {
                                                        return core::env(name.c_str());
                                                    });
    const bool test_use = sources.test_use ? *sources.test_use : test_credentials_allowed(environment);
    fs::path path;
    if (sources.file) path = *sources.file;
    else if (auto named = environment("YALO_TRTC_ENV")) path = *named;
    else if (test_use) path = default_env_path();

    std::map<std::string, std::string> values;
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    if (!path.empty() && !ec && fs::exists(status)) {
        std::error_code size_ec;
        auto size = fs::file_size(path, size_ec);
        if (size_ec) return core::fail("无法读取凭证文件");
        if (size > MAX_ENV_FILE_BYTES) return core::fail("凭证文件超过 64 KB");
        std::ifstream in(path, std::ios::binary);
        if (!in) return core::fail("无法读取 .env");
        std::ostringstream content;
        content << in.rdbuf();
        if (in.bad()) return core::fail(".env 格式错误");
        Wiped text{content.str()};
        auto entries = parse_env(text.text, environment);
        if (!entries) return core::fail(entries.error());
        for (auto& [name, value] : *entries) values[name] = std::move(value);
        for (auto& [name, value] : *entries) OPENSSL_cleanse(value.data(), value.size());
    }
    for (const char* key : {KEY_APP_ID, KEY_SECRET, KEY_USER_ID, KEY_USER_SIG}) {
        if (auto v = environment(key); v && core::is_valid_utf8(*v)) values[key] = *v;
    }
    Wiped secret{values.count(KEY_SECRET) ? trim(values[KEY_SECRET]) : std::string()};
    if (auto it = values.find(KEY_SECRET); it != values.end()) OPENSSL_cleanse(it->second.data(), it->second.size());

    const std::uint64_t now = sources.now ? *sources.now : system_now();
    auto app_id = values.count(KEY_APP_ID) ? parse_app_id(values[KEY_APP_ID]) : std::nullopt;
    if (!app_id) return core::fail("缺少有效 TRTC_SDK_APP_ID");

    RtcCredentials out;
    out.sdk_app_id = *app_id;
    const bool refused_secret = !secret.text.empty() && !test_use;
    if (refused_secret) {
        OPENSSL_cleanse(secret.text.data(), secret.text.size());
        secret.text.clear();
    }
    if (!secret.text.empty()) {
        std::string hex = core::Uuid::random().to_string();
        std::string compact;
        for (char c : hex)
            if (c != '-') compact.push_back(c);
        out.user_id = "vemo_" + compact.substr(0, 16);
        out.user_sig = sign_user_sig(secret.text, *app_id, out.user_id, now);
        return out;
    }
    if (refused_secret && values.find(KEY_USER_SIG) == values.end())
        return core::fail(std::string(texts::SECRET_FOR_TESTS_ONLY));
    auto user = values.find(KEY_USER_ID);
    if (user == values.end() || !media_diagnostics::is_valid_rtc_id(user->second))
        return core::fail("缺少有效 TRTC_USER_ID");
    auto sig = values.find(KEY_USER_SIG);
    if (sig == values.end()) return core::fail(test_use ? "请配置 TRTC_SECRET_KEY 或短期 UserSig" : "请配置短期 UserSig");
    if (auto checked = check_user_sig(sig->second, *app_id, user->second, now); !checked)
        return core::fail(checked.error());
    out.user_id = user->second;
    out.user_sig = sig->second;
    return out;
}

}  // namespace rtc_auth
