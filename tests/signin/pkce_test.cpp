// PKCE values and the authorization request.
#include <gtest/gtest.h>

#include <set>

#include "control/auth/oidc.hpp"
#include "control/auth/pkce.hpp"

namespace {

using namespace control::auth;

// The challenge is the base64url text of the SHA-256 of the verifier's own characters, not of the
// bytes those characters encode. The pair is the published one of RFC 7636.
TEST(Pkce, ChallengeOfTheStandardExample) {
    EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, Base64UrlWithoutPadding) {
    // One, two and three input bytes give two, three and four characters. Standard Base64 would
    // fill the two shorter results up to four with = signs.
    EXPECT_EQ(base64url(""), "");
    EXPECT_EQ(base64url("f"), "Zg");
    EXPECT_EQ(base64url("fo"), "Zm8");
    EXPECT_EQ(base64url("foo"), "Zm9v");
    // The bits of FB FF BF split into the six-bit groups 62, 63, 62, 63, the two values whose
    // characters differ from standard Base64, which would give +/+/ here.
    EXPECT_EQ(base64url("\xfb\xff\xbf"), "-_-_");
}

TEST(Pkce, RandomTokensAreFreshAndUrlSafe) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        auto token = random_url_token();
        // 43 characters is what 32 bytes take without padding: 256 bits are 42 full groups of six
        // and one partial group.
        ASSERT_EQ(token.size(), 43u);
        EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
        seen.insert(token);
    }
    // The set drops duplicates, so a repeated token would leave fewer than 64 entries.
    EXPECT_EQ(seen.size(), 64u);
}

TEST(AuthorizationUrl, SevenPairsAfterAnyQuery) {
    const std::string pairs =
        "response_type=code&client_id=yalo+app&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2Fcallback"
        "&scope=openid+profile+offline_access&state=S&code_challenge=C&code_challenge_method=S256";
    // The joining character depends on the endpoint: ? when it has no query, & after an existing
    // query, and nothing when it already ends in a bare ?. The endpoint's own query stays as
    // written, so a%20b does not become a+b.
    struct Case {
        const char* endpoint;
        std::string expected;
    } cases[] = {
        {"https://id.example/auth", "https://id.example/auth?" + pairs},
        {"https://id.example/auth?tenant=a%20b", "https://id.example/auth?tenant=a%20b&" + pairs},
        {"https://id.example/auth?", "https://id.example/auth?" + pairs},
    };
    for (const auto& c : cases) {
        auto url = authorization_url(c.endpoint, "yalo app", "http://127.0.0.1:5000/callback", "S", "C");
        ASSERT_TRUE(url) << c.endpoint;
        EXPECT_EQ(*url, c.expected);
    }
    auto relative = authorization_url("/auth", "c", "r", "s", "c");
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error(), "登录地址无效");
}

TEST(AuthorizationUrl, FormEncodingOfTheUrlStandard) {
    // A space becomes + and the characters * - . _ stay, while ~ ! ' ( ) are escaped. The one
    // Chinese character becomes its three UTF-8 bytes, and & and = inside a value are escaped so
    // that they cannot be read as separators.
    EXPECT_EQ(form_encode({{"a b", "*-._~!'()"}, {"中", "&="}}), "a+b=*-._%7E%21%27%28%29&%E4%B8%AD=%26%3D");
}

TEST(TokenCheck, LimitsTable) {
    // The type is compared without regard to letter case. A lifetime of 86400 seconds passes,
    // while 0 and 86401 fail. A missing refresh token is accepted, but an empty one is an error.
    struct Case {
        const char* name;
        Token token;
        const char* error;  // null: accepted
    } cases[] = {
        {"Bearer, no lifetime", {"a", "Bearer", std::nullopt, std::nullopt}, nullptr},
        {"lower case", {"a", "bearer", 86400, std::nullopt}, nullptr},
        {"other type", {"a", "mac", 60, std::nullopt}, "登录凭证格式无效"},
        {"lifetime 0", {"a", "Bearer", 0, std::nullopt}, "登录凭证格式无效"},
        {"lifetime 86401", {"a", "Bearer", 86401, std::nullopt}, "登录凭证格式无效"},
        {"empty access token", {"", "Bearer", 60, std::nullopt}, "登录凭证格式无效"},
        {"access token 16385", {std::string(16385, 'a'), "Bearer", 60, std::nullopt}, "登录凭证格式无效"},
        {"refresh token 16385", {"a", "Bearer", 60, std::string(16385, 'r')}, "刷新凭证格式无效"},
        {"empty refresh token", {"a", "Bearer", 60, std::string()}, "刷新凭证格式无效"},
    };
    for (const auto& c : cases) {
        control::LoginSession session;
        session.access_token = "old";
        session.refresh_token = "kept";
        // Taken before the call, so that the expiry can be bounded from both sides without knowing
        // the exact instant the call read the clock.
        auto before = std::chrono::system_clock::now();
        auto applied = apply_token_response(session, c.token);
        if (c.error) {
            ASSERT_FALSE(applied) << c.name;
            EXPECT_EQ(applied.error(), c.error) << c.name;
            // A refused response must leave the session as it was. In the refresh token rows the
            // access token is valid, so both tokens have to be checked before either is stored.
            EXPECT_EQ(session.access_token, "old") << c.name;
            EXPECT_EQ(session.refresh_token, "kept") << c.name;
        } else {
            ASSERT_TRUE(applied) << c.name;
            EXPECT_EQ(session.access_token, "a");
            EXPECT_EQ(session.refresh_token, "kept") << "a missing refresh token keeps the old one";
            // A response without a lifetime counts as 300 seconds.
            auto lifetime = std::chrono::seconds(c.token.expires_in.value_or(300));
            EXPECT_GE(session.expires_at, before + lifetime);
            EXPECT_LE(session.expires_at, std::chrono::system_clock::now() + lifetime);
        }
    }
}

// Configurations and issuers refused before anything is sent to the provider; the
// service here is remote and nothing listens at the addresses.
TEST(Discovery, RefusedBeforeAnyRequest) {
    auto client = control::ControlClient::create("https://school.example");
    ASSERT_TRUE(client);
    auto config_of = [](std::string issuer, std::string client_id, std::string audience, bool development_only) {
        Configuration config;
        config.issuer = std::move(issuer);
        config.client_id = std::move(client_id);
        config.audience = std::move(audience);
        config.development_only = development_only;
        return config;
    };
    // Takes the expected message from the address parser itself, so the rows using it check that
    // discover passes the parser's error on unchanged.
    auto address_text = [](std::string_view issuer) {
        auto parsed = control::parse_service_address(issuer);
        return parsed ? std::string("<parsed>") : parsed.error();
    };
    struct Case {
        const char* name;
        Configuration config;
        std::string expected;
    } cases[] = {
        {"development only", config_of("https://id.example", "app", "api", true), "身份服务配置无效"},
        {"empty client id", config_of("https://id.example", "", "api", false), "身份服务配置无效"},
        {"client id equal to audience", config_of("https://id.example", "app", "app", false), "身份服务配置无效"},
        {"HTTP issuer for a remote service", config_of("http://127.0.0.1:9/oidc", "app", "api", false),
         "远程身份服务必须使用 HTTPS"},
        {"issuer with a query", config_of("https://id.example/?x=1", "app", "api", false),
         address_text("https://id.example/?x=1")},
        {"issuer of another scheme", config_of("ftp://id.example", "app", "api", false),
         address_text("ftp://id.example")},
    };
    for (const auto& c : cases) {
        // Guards the table: if the parser accepted one of these issuers, the row would hold the
        // marker instead of an error message.
        ASSERT_NE(c.expected, "<parsed>") << c.name;
        auto found = discover(*client, c.config);
        ASSERT_FALSE(found) << c.name;
        EXPECT_EQ(found.error(), c.expected) << c.name;
    }
}

}  // namespace
