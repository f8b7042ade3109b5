// The RTC test credentials: .env syntax, app ids, signing and checking signatures.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "rtc_auth/credentials.hpp"

namespace {

namespace fs = std::filesystem;
using rtc_auth::Environment;

// Builds an environment lookup from a fixed map, so the tests do not depend on the real
// environment. The returned function keeps its own copy of the map. An absent name gives nullopt,
// which differs from a name set to an empty string.
Environment env_of(std::map<std::string, std::string> values) {
    return [values](const std::string& name) -> std::optional<std::string> {
        auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

TEST(EnvSyntax, AcceptedLines) {
    struct Case {
        const char* text;
        const char* name;
        const char* value;
    };
    // The rows pin the less obvious rules. `export` is a prefix only when a name follows,
    // otherwise it is a name itself. `#` starts a comment after white space or directly after `=`,
    // but not inside `a#b`. Single quotes keep `$HOME` and `\n` as written, while double quotes
    // resolve escapes. An unknown variable expands to nothing, so `$MISSING.` leaves the dot.
    const Case cases[] = {
        {"A=1", "A", "1"},
        {"  export   A = 1  # note", "A", "1"},
        {"export=2", "export", "2"},
        {"a.b_c=x", "a.b_c", "x"},
        {"A=", "A", ""},
        {"A=#not a value", "A", ""},
        {"A='x y $HOME \\n'", "A", "x y $HOME \\n"},
        {"A=\"x y\\n\\\"q\\\" \\$Z\"", "A", "x y\n\"q\" $Z"},
        {"A=x\\ y", "A", "x y"},
        {"A=\"two\nlines\"", "A", "two\nlines"},
        {"A=pre$FROMENV-post", "A", "preenv-post"},
        {"A=${FROMENV}x", "A", "envx"},
        {"A=$MISSING.", "A", "."},
        {"A=a#b", "A", "a#b"},
        {"A=1\r\n", "A", "1"},
        {"A=\"课堂 · 测试\" # 说明", "A", "课堂 · 测试"},
    };
    for (const Case& c : cases) {
        auto parsed = rtc_auth::parse_env(c.text, env_of({{"FROMENV", "env"}}));
        ASSERT_TRUE(parsed) << c.text;
        // A fatal check, because the next lines index the first entry. It also shows that a quoted
        // line break does not split one entry into two.
        ASSERT_EQ(parsed->size(), 1u) << c.text;
        EXPECT_EQ((*parsed)[0].first, c.name) << c.text;
        EXPECT_EQ((*parsed)[0].second, c.value) << c.text;
    }
}

TEST(EnvSyntax, MalformedLines) {
    // Bytes that are no UTF-8 make the file unreadable, also inside a comment or quotes.
    for (const char* text : {"1A=x", "A x=1", "A", "A=x y", "A=\"open", "A='open", "A=\"bad \\q\"", "A='x'y", "-A=1",
                             "A=${B", "A=\xff", "# caf\xe9\nA=1", "A='\xc3'"}) {
        // One bad line fails the whole text with the same message; the valid `A=1` after the
        // broken comment is not returned either.
        auto parsed = rtc_auth::parse_env(text, env_of({}));
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error(), ".env 格式错误");
    }
}

TEST(EnvSyntax, SubstitutionsCannotExpandWithoutBound) {
    // Each line doubles the value: a few hundred bytes would ask for terabytes.
    std::string text = "A=abcdefgh\n";
    // Unbounded, the value would grow from 8 bytes to 8 * 2^40, about 8.8 trillion, from only 291
    // bytes of text.
    for (int i = 0; i < 40; ++i) text += "A=$A$A\n";
    auto parsed = rtc_auth::parse_env(text, env_of({}));
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), ".env 格式错误");

    // A large value taken over from the environment still reads.
    const std::string big(100'000, 'x');
    // The results of 100,000 and 100,001 bytes are larger than the 64 KB allowed for a credentials
    // file, so the limit on expansion has to lie above that size.
    parsed = rtc_auth::parse_env("A=$BIG\nB=${A}y\n", env_of({{"BIG", big}}));
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)[1].second, big + "y");
}

TEST(EnvSyntax, CommentsBlankLinesEarlierEntriesAndEnvironmentPrecedence) {
    auto parsed = rtc_auth::parse_env("# c\n\n  \nB=1\nC=$B$D\nD=2\nB=3\n", env_of({{"D", "env"}}));
    ASSERT_TRUE(parsed);
    // Comments and blank lines produce no entries, while a repeated name keeps both of its entries
    // in file order.
    ASSERT_EQ(parsed->size(), 4u);
    // `$B` takes the earlier line's 1, and `$D` takes the environment's value because the file's
    // own D comes only after this line.
    EXPECT_EQ((*parsed)[1].second, "1env");
    EXPECT_EQ((*parsed)[3].second, "3");
}

// The document inside a signature.
nlohmann::ordered_json document_of(const std::string& sig) {
    std::string text = sig;
    // Undoes the replacement of the three Base64 characters that signatures avoid: `*` is `+`, `-`
    // is `/` and `_` is `=`.
    for (char& c : text) c = c == '*' ? '+' : c == '-' ? '/' : c == '_' ? '=' : c;
    std::string raw(text.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    // EVP_DecodeBlock counts padding as decoded zero bytes. "QUI=" reports 3 bytes, and taking off
    // one for the `=` leaves the real 2.
    raw.resize(static_cast<std::size_t>(n) - static_cast<std::size_t>(std::count(text.begin(), text.end(), '=')));
    std::string out(4096, '\0');
    // Holds the buffer's capacity going in and the real length coming out; a document over 4096
    // bytes fails the expectation.
    uLongf size = out.size();
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                         static_cast<uLong>(raw.size())),
              Z_OK);
    out.resize(size);
    return nlohmann::ordered_json::parse(out);
}

// An independent check of a signature: its document names this app and user, is still
// valid at `now`, and carries the HMAC of its signing text under `secret`.
bool signed_by(const std::string& secret, const std::string& sig, std::uint32_t app, const std::string& user,
               std::uint64_t now) {
    // HMAC also accepts an empty key, so without this line a document signed with one would pass.
    if (secret.empty()) return false;
    std::string text = sig;
    for (char& c : text) c = c == '*' ? '+' : c == '-' ? '/' : c == '_' ? '=' : c;
    // Base64 text comes in groups of four characters; this turns away an empty or cut text before
    // decoding.
    if (text.empty() || text.size() % 4 != 0) return false;
    std::string raw(text.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return false;
    raw.resize(static_cast<std::size_t>(n) - static_cast<std::size_t>(std::count(text.begin(), text.end(), '=')));
    std::string out(4096, '\0');
    uLongf size = out.size();
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                   static_cast<uLong>(raw.size())) != Z_OK)
        return false;
    out.resize(size);
    // With exceptions switched off, bad JSON comes back as a discarded value, so the function can
    // answer false instead of throwing.
    auto doc = nlohmann::ordered_json::parse(out, nullptr, false);
    if (doc.is_discarded() || doc.value("TLS.sdkappid", 0ull) != app || doc.value("TLS.identifier", "") != user)
        return false;
    const std::uint64_t time = doc.value("TLS.time", 0ull), expire = doc.value("TLS.expire", 0ull);
    // The end itself is outside the valid time: signed at NOW for 3600 s, a signature passes at
    // NOW + 3599 and fails at NOW + 3600.
    if (time + expire <= now) return false;
    // The HMAC covers these bytes exactly, so the order of the four lines and the final line break
    // matter. Time and expiry come from the document, which makes a later change to either break
    // the signature.
    const std::string signing = "TLS.identifier:" + user + "\nTLS.sdkappid:" + std::to_string(app) +
                                "\nTLS.time:" + std::to_string(time) + "\nTLS.expire:" + std::to_string(expire) + "\n";
    unsigned char digest[32];
    unsigned int len = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(signing.data()), signing.size(), digest, &len);
    // A digest of 32 bytes becomes 44 characters and a terminating zero. The inner signature keeps
    // the ordinary Base64 alphabet; only the outer text has its characters replaced.
    char b64[64] = {};
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64), digest, 32);
    return doc.value("TLS.sig", "") == std::string(b64);
}

// A signature with an arbitrary document, for the checks.
std::string pack(const std::string& document) {
    // compressBound gives the worst-case size for the buffer; compress2 then replaces it with the
    // size really used.
    uLongf bound = compressBound(static_cast<uLong>(document.size()));
    std::string packed(bound, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &bound, reinterpret_cast<const Bytef*>(document.data()),
              static_cast<uLong>(document.size()), 6);
    packed.resize(bound);
    // Four characters for each started group of three bytes, and one for the zero that
    // EVP_EncodeBlock writes. Ten bytes need 4 * 4 + 1 = 17; the returned count of 16 leaves the
    // zero out.
    std::string out(4 * ((packed.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(packed.data()), static_cast<int>(packed.size()));
    out.resize(static_cast<std::size_t>(n));
    // The reverse of the replacement in document_of().
    for (char& c : out) c = c == '+' ? '*' : c == '/' ? '-' : c == '=' ? '_' : c;
    return out;
}

// A fixed time keeps the results independent of the clock. The documents and signing text written
// out below repeat it as 1800000000, so a change here must be made there too.
constexpr std::uint64_t NOW = 1'800'000'000;

TEST(UserSig, SignedDocumentHasTheSchemeKeysInOrder) {
    const std::string sig = rtc_auth::sign_user_sig("secret", 1400000001, "vemo_1", NOW);
    EXPECT_EQ(sig.find_first_of("+/="), std::string::npos);
    auto doc = document_of(sig);
    std::vector<std::string> keys;
    // The order can be checked because ordered_json keeps the keys as they stood in the text; the
    // default json type would sort them.
    for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"TLS.ver", "TLS.identifier", "TLS.sdkappid", "TLS.time", "TLS.expire",
                                              "TLS.sig"}));
    EXPECT_EQ(doc["TLS.ver"], "2.0");
    EXPECT_EQ(doc["TLS.identifier"], "vemo_1");
    EXPECT_EQ(doc["TLS.sdkappid"], 1400000001);
    EXPECT_EQ(doc["TLS.time"], NOW);
    EXPECT_EQ(doc["TLS.expire"], 3600);
    // HMAC-SHA256 of the signing text under "secret", computed independently.
    const std::string signing = "TLS.identifier:vemo_1\nTLS.sdkappid:1400000001\nTLS.time:1800000000\nTLS.expire:3600\n";
    unsigned char digest[32];
    unsigned int len = 0;
    HMAC(EVP_sha256(), "secret", 6, reinterpret_cast<const unsigned char*>(signing.data()), signing.size(), digest, &len);
    char b64[64] = {};
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64), digest, 32);
    EXPECT_EQ(doc["TLS.sig"], b64);
    // 3599 s after signing is the last second at which signed_by() still accepts.
    EXPECT_TRUE(signed_by("secret", sig, 1400000001, "vemo_1", NOW + 3599));
}

TEST(UserSig, OnlyTheSecretAppAndUserSignedForVerify) {
    const std::string sig = rtc_auth::sign_user_sig("secret", 7, "alice", NOW);
    struct Case {
        std::string secret, sig;
        std::uint32_t app;
        std::string user;
        std::uint64_t now;
        bool ok;
    };
    // The first row is the valid one, and each later row changes one thing. Cutting four
    // characters keeps the length a multiple of four, so that row gets past the length check and
    // fails at the damaged compressed data.
    const Case cases[] = {
        {"secret", sig, 7, "alice", NOW, true},
        {"other", sig, 7, "alice", NOW, false},
        {"secret", sig, 8, "alice", NOW, false},
        {"secret", sig, 7, "bob", NOW, false},
        {"secret", sig, 7, "alice", NOW + 3600, false},
        {"secret", rtc_auth::sign_user_sig("other", 7, "alice", NOW), 7, "alice", NOW, false},
        {"", sig, 7, "alice", NOW, false},
        {"secret", sig.substr(0, sig.size() - 4), 7, "alice", NOW, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(signed_by(c.secret, c.sig, c.app, c.user, c.now), c.ok) << c.secret << c.app << c.user;
}

TEST(UserSig, LocalCheckOfAGivenSignature) {
    struct Case {
        std::string sig;
        const char* error;  // null: accepted
    };
    // The rows follow the stages of the check: Base64, decompression, JSON, app and user, expiry.
    // An app id given as the string "7" does not match the number 7. Accepted rows built with
    // pack() hold no `TLS.sig`, so this check reads the document but does not verify its HMAC. The
    // 70,002-byte document shrinks to little when packed, so the size limit applies to the
    // unpacked data.
    const Case cases[] = {
        {rtc_auth::sign_user_sig("k", 7, "alice", NOW), nullptr},
        {"not base64!", "UserSig 格式无效"},
        {"QUJD", "UserSig 解压失败"},  // "ABC": not zlib
        {"", "UserSig 解压失败"},      // Base64 of nothing
        {"QUI", "UserSig 格式无效"},   // missing padding
        {pack("not json"), "UserSig 数据无效"},
        {pack(R"({"TLS.identifier":"alice","TLS.sdkappid":8,"TLS.time":1800000000,"TLS.expire":3600})"),
         "UserSig 与 AppID / UserID 不匹配"},
        {pack(R"({"TLS.identifier":"bob","TLS.sdkappid":7,"TLS.time":1800000000,"TLS.expire":3600})"),
         "UserSig 与 AppID / UserID 不匹配"},
        {pack(R"({"TLS.identifier":"alice","TLS.sdkappid":"7","TLS.time":1800000000,"TLS.expire":3600})"),
         "UserSig 与 AppID / UserID 不匹配"},
        // Ends 30 s after now: refused; 31 s: accepted; no expiry: only the time counts.
        {pack(R"({"TLS.identifier":"alice","TLS.sdkappid":7,"TLS.time":1800000000,"TLS.expire":30})"),
         "UserSig 已过期，请更新 .env"},
        {pack(R"({"TLS.identifier":"alice","TLS.sdkappid":7,"TLS.time":1800000000,"TLS.expire":31})"), nullptr},
        {pack(R"({"TLS.identifier":"alice","TLS.sdkappid":7,"TLS.time":1800000031})"), nullptr},
        {pack(R"({"TLS.identifier":"alice","TLS.sdkappid":7,"TLS.time":1800000030})"), "UserSig 已过期，请更新 .env"},
        {pack(std::string(70000, ' ') + "{}"), "UserSig 过大"},
    };
    for (const Case& c : cases) {
        auto checked = rtc_auth::check_user_sig(c.sig, 7, "alice", NOW);
        if (c.error) {
            ASSERT_FALSE(checked) << c.sig;
            EXPECT_EQ(checked.error(), c.error) << c.sig;
        } else {
            EXPECT_TRUE(checked) << c.sig << " " << (checked ? "" : checked.error());
        }
    }
}

// Gives each test its own folder for a `.env` file, and load() reads it with a chosen environment
// and the fixed time. Tests may change `test_use` before loading.
class LoadCredentials : public ::testing::Test {
protected:
    LoadCredentials() {
        // The process id keeps test programs that run at the same time out of each other's folder,
        // which the destructor deletes.
        dir = fs::temp_directory_path() / ("yalo-call-env-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        file = dir / ".env";
    }
    ~LoadCredentials() override { fs::remove_all(dir); }
    // Replaces the whole file. The temporary stream is closed at the end of the statement, so the
    // text is on disk before a following load().
    void write(const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
    core::Result<rtc_auth::RtcCredentials> load(std::map<std::string, std::string> env = {}) {
        rtc_auth::Sources sources;
        sources.file = file;
        sources.environment = env_of(std::move(env));
        sources.now = NOW;
        sources.test_use = test_use;
        return rtc_auth::load_credentials(sources);
    }
    fs::path dir, file;
    bool test_use = true;
};

TEST_F(LoadCredentials, AppIdRules) {
    struct Case {
        const char* value;
        std::uint32_t id;  // 0: refused
    };
    // White space around the id is any Unicode white space (here a no-break and an ideographic space).
    for (Case c : {Case{"+42", 42}, Case{" 42 ", 42}, Case{"\u00a042\u3000", 42}, Case{"4294967295", 4294967295u},
                   Case{"0", 0}, Case{"-42", 0}, Case{"4294967296", 0}, Case{"", 0}, Case{"4 2", 0}}) {
        // No file is written here, so both values come from the environment alone.
        auto loaded = load({{"TRTC_SDK_APP_ID", c.value}, {"TRTC_SECRET_KEY", "k"}});
        // Zero can stand for "refused" in the table because an app id of 0 is itself refused. The
        // largest accepted id is 4294967295, the top of 32 bits; one more must be refused and not
        // wrap round to 0.
        if (c.id) {
            ASSERT_TRUE(loaded) << c.value;
            EXPECT_EQ(loaded->sdk_app_id, c.id);
        } else {
            ASSERT_FALSE(loaded) << c.value;
            EXPECT_EQ(loaded.error(), "缺少有效 TRTC_SDK_APP_ID");
        }
    }
}

TEST_F(LoadCredentials, SecretKeySignsAFreshTestUser) {
    write("TRTC_SDK_APP_ID=7\nTRTC_SECRET_KEY=\"  s3cret  \"\nTRTC_USER_ID=ignored\n");
    auto a = load();
    auto b = load();
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    // Five characters of "vemo_" and sixteen more. The user id in the file has no effect when a
    // secret key does the signing.
    EXPECT_EQ(a->user_id.size(), 21u);
    EXPECT_EQ(a->user_id.rfind("vemo_", 0), 0u);
    // Both loads use the same NOW, so the differing part of the id cannot come from the time
    // alone.
    EXPECT_NE(a->user_id, b->user_id);
    EXPECT_TRUE(a->private_map_key.empty());
    EXPECT_EQ(document_of(a->user_sig)["TLS.time"], NOW);
    EXPECT_TRUE(signed_by("s3cret", a->user_sig, 7, a->user_id, NOW));  // the key is trimmed
    // Also of Unicode white space.
    auto c = load({{"TRTC_SECRET_KEY", "\u00a0s3cret\u3000"}});
    // The key from the environment replaces the one in the file, while the app id still comes from
    // the file.
    ASSERT_TRUE(c);
    EXPECT_TRUE(signed_by("s3cret", c->user_sig, 7, c->user_id, NOW));
}

TEST_F(LoadCredentials, GivenSignaturePathAndItsTexts) {
    const std::string sig = rtc_auth::sign_user_sig("k", 7, "alice", NOW);
    // The key consists of spaces only and counts as absent, so loading goes on to the given
    // signature.
    write("TRTC_SDK_APP_ID=7\nTRTC_SECRET_KEY=   \nTRTC_USER_ID=alice\nTRTC_USER_SIG=" + sig + "\n");
    auto loaded = load();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->user_id, "alice");
    EXPECT_EQ(loaded->user_sig, sig);

    // Reduces a load to one string, "ok" or the error text, so that both outcomes can be compared
    // in the same way.
    auto failure = [&](std::map<std::string, std::string> env) {
        auto r = load(std::move(env));
        return r ? std::string("ok") : r.error();
    };
    // Unlike the secret key, the user id is not trimmed: a leading space makes it invalid.
    EXPECT_EQ(failure({{"TRTC_USER_ID", " alice"}}), "缺少有效 TRTC_USER_ID");
    // A secret key of Unicode white space only is no key: the given signature is used.
    auto blank_key = load({{"TRTC_SECRET_KEY", "\u3000\u00a0"}});
    ASSERT_TRUE(blank_key);
    EXPECT_EQ(blank_key->user_id, "alice");
    EXPECT_EQ(blank_key->user_sig, sig);
    // The user from the environment replaces alice, but the signature in the file still names her.
    EXPECT_EQ(failure({{"TRTC_USER_ID", "bob"}}), "UserSig 与 AppID / UserID 不匹配");
    write("TRTC_SDK_APP_ID=7\nTRTC_USER_ID=alice\n");
    EXPECT_EQ(failure({}), "请配置 TRTC_SECRET_KEY 或短期 UserSig");
    // The environment overrides the file; a later line replaces an earlier one.
    write("TRTC_SDK_APP_ID=7\nTRTC_SDK_APP_ID=0\nTRTC_USER_ID=alice\nTRTC_USER_SIG=" + sig + "\n");
    // The second app id line wins although it is the invalid one; the loader does not fall back to
    // the earlier 7.
    EXPECT_EQ(failure({}), "缺少有效 TRTC_SDK_APP_ID");
    EXPECT_EQ(failure({{"TRTC_SDK_APP_ID", "7"}}), "ok");
}

TEST_F(LoadCredentials, ProductUseTakesOnlyAShortLivedSignature) {
    // Switches from the test rules to the product rules, under which a secret key must not be used
    // for signing.
    test_use = false;
    const std::string sig = rtc_auth::sign_user_sig("k", 7, "alice", NOW);
    struct Case {
        const char* what;
        std::string file;
        std::string outcome;  // "ok" or the failure text
    };
    // A secret key alone is refused, yet beside a usable signature it does no harm. The last row
    // has its own text, which does not offer the secret key as a choice as the test rules do.
    const Case cases[] = {
        {"a secret key alone", "TRTC_SDK_APP_ID=7\nTRTC_SECRET_KEY=s3cret\n",
         std::string(rtc_auth::texts::SECRET_FOR_TESTS_ONLY)},
        {"a secret key beside a signature: the signature is used",
         "TRTC_SDK_APP_ID=7\nTRTC_SECRET_KEY=s3cret\nTRTC_USER_ID=alice\nTRTC_USER_SIG=" + sig + "\n", "ok"},
        {"a short-lived signature", "TRTC_SDK_APP_ID=7\nTRTC_USER_ID=alice\nTRTC_USER_SIG=" + sig + "\n", "ok"},
        {"nothing to sign with", "TRTC_SDK_APP_ID=7\nTRTC_USER_ID=alice\n", "请配置短期 UserSig"},
    };
    for (const auto& c : cases) {
        write(c.file);
        auto loaded = load();
        EXPECT_EQ(loaded ? std::string("ok") : loaded.error(), c.outcome) << c.what;
        if (loaded) {
            // Comparing with the signature from the file shows that the loader passed it through
            // and did not make a new one from the key.
            EXPECT_EQ(loaded->user_sig, sig) << c.what << ": never one signed here";
        }
    }
    // The secret key from the environment is refused the same way.
    fs::remove(file);
    // With the file removed, the key can only come from the environment, so the rule does not
    // depend on where the key was found.
    auto from_environment = load({{"TRTC_SDK_APP_ID", "7"}, {"TRTC_SECRET_KEY", "s3cret"}});
    ASSERT_FALSE(from_environment);
    EXPECT_EQ(from_environment.error(), rtc_auth::texts::SECRET_FOR_TESTS_ONLY);
}

TEST(TestCredentials, AllowedByATestModeOrTheExplicitSettingOnly) {
    // Answers for the one setting only and reports any other name as unset.
    auto environment = [](std::optional<std::string> setting) {
        return rtc_auth::Environment([setting](const std::string& name) -> std::optional<std::string> {
            if (name == "YALO_DEV_TEST_CREDENTIALS") return setting;
            return std::nullopt;
        });
    };
    // This test program has not declared a test mode yet.
    EXPECT_FALSE(rtc_auth::test_credentials_allowed(environment(std::nullopt)));
    // Only the exact value "1" switches the permission on; "0" and "true" both leave it off.
    EXPECT_FALSE(rtc_auth::test_credentials_allowed(environment("0")));
    EXPECT_FALSE(rtc_auth::test_credentials_allowed(environment("true")));
    EXPECT_TRUE(rtc_auth::test_credentials_allowed(environment("1")));
    // The permission holds for the whole process and is not taken back here, so the refusals above
    // have to be checked first. From here on the call is allowed without the setting.
    rtc_auth::allow_test_credentials();
    EXPECT_TRUE(rtc_auth::test_credentials_allowed(environment(std::nullopt)));
}

TEST_F(LoadCredentials, FileRules) {
    fs::remove(file);
    EXPECT_EQ(load().error(), "缺少有效 TRTC_SDK_APP_ID");  // no file, no environment
    // The text ends in `#`, so the padding is one long comment and only the size changes. These
    // are 37 bytes: 65,499 more reach the limit of 65,536, which is still accepted, and one more
    // is refused.
    std::string text = "TRTC_SDK_APP_ID=7\nTRTC_SECRET_KEY=k\n#";
    write(text + std::string(65'536 - text.size(), 'x'));
    EXPECT_TRUE(load());
    write(text + std::string(65'537 - text.size(), 'x'));
    EXPECT_EQ(load().error(), "凭证文件超过 64 KB");
    // The valid app id on the first line does not save the file; one broken line fails the load.
    write("TRTC_SDK_APP_ID=7\nbroken line\n");
    EXPECT_EQ(load().error(), ".env 格式错误");
    fs::remove(file);
    // The file has to be removed first, since a folder cannot be created under a name that is
    // taken.
    fs::create_directories(file);  // a folder: present but not readable as a file
    // Not the same as a missing file, but it fails as well; the text of the error is left open
    // here.
    EXPECT_FALSE(load());
}

}  // namespace
