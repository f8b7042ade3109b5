// The sign-in records read by form only: the same documents pass or fail in the byte
// slice and the byte stream forms.
#include <gtest/gtest.h>

#include "control/auth/records.hpp"

namespace {

using namespace control::auth;

// Parses the text both ways and returns the verdict of the slice form. A disagreement is reported
// here with the text, so a table row can fail even when the returned verdict is the expected one.
template <class T>
bool reads(std::string_view text) {
    auto slice = control::auth::from_bytes<T>(text);
    core::json::ChunkedSource source(text, 3);
    auto stream = control::auth::from_stream<T>(source);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function returning bool.
    EXPECT_EQ(slice.has_value(), stream.has_value()) << text;
    if (slice && stream) {
        EXPECT_EQ(*slice, *stream) << text;
    }
    return slice.has_value();
}

// The expected verdict holds for both input forms, since the tables pass their text through reads.
struct Case {
    const char* name;
    std::string text;
    bool ok;
};

TEST(SignInRecords, ConfigurationTable) {
    // The four required members without braces, so that a row can put its own method in front or
    // add text behind the closing brace.
    const std::string rest = R"("issuer":"https://id.example","clientId":"app","audience":"api","developmentOnly":false)";
    // Only method may be missing from an object. A key in another letter case counts as unknown,
    // so the row with Issuer fails for want of issuer, and a repeated key fails even with equal
    // values. The array form goes by position and needs exactly five elements, method included.
    const Case cases[] = {
        {"no method reads as empty", "{" + rest + "}", true},
        {"method null refused", R"({"method":null,)" + rest + "}", false},
        {"method any text", R"({"method":"Email",)" + rest + "}", true},
        {"developmentOnly as text", R"({"issuer":"i","clientId":"c","audience":"a","developmentOnly":"false"})", false},
        {"developmentOnly as 0", R"({"issuer":"i","clientId":"c","audience":"a","developmentOnly":0})", false},
        {"developmentOnly null", R"({"issuer":"i","clientId":"c","audience":"a","developmentOnly":null})", false},
        {"key in other case ignored", R"({"Issuer":"i","clientId":"c","audience":"a","developmentOnly":true})", false},
        {"repeated key", R"({"issuer":"i","issuer":"i","clientId":"c","audience":"a","developmentOnly":true})", false},
        {"array form", R"(["email","i","c","a",true])", true},
        {"array one short", R"(["email","i","c","a"])", false},
        {"array one long", R"(["email","i","c","a",true,1])", false},
        {"trailing white space", "{" + rest + "}\r\n\t ", true},
        {"trailing content", "{" + rest + "} x", false},
        {"not an object", "true", false},
        {"empty input", "", false},
        {"lone surrogate", R"({"issuer":"\ud800","clientId":"c","audience":"a","developmentOnly":true})", false},
    };
    for (const auto& c : cases) EXPECT_EQ(reads<Configuration>(c.text), c.ok) << c.name;

    auto config = from_bytes<Configuration>("{" + rest + "}");
    ASSERT_TRUE(config);
    // A missing method reads as empty text, which callers can't tell from one sent empty.
    EXPECT_EQ(config->method.value, "");
    EXPECT_EQ(config->client_id, "app");
    // The index is the field's position in the array form: method 0, issuer 1, clientId 2. Unknown
    // keys give -1, and the match is exact in letter case.
    EXPECT_EQ(Configuration::field_from_key("clientId"), 2);
    EXPECT_EQ(Configuration::field_from_key("clientid"), -1);

    // A short array falls short after "method": the empty array and ["email"] alike.
    for (const char* text : {"[]", R"(["email"])"}) {
        auto short_array = from_bytes<Configuration>(text);
        ASSERT_FALSE(short_array) << text;
        // Both texts report length 1 although the first array holds no element, so the number is
        // not the element count of the input.
        EXPECT_NE(short_array.error().find("invalid length 1, expected struct Configuration with 5 elements"),
                  std::string::npos)
            << short_array.error();
    }
}

TEST(SignInRecords, NumbersOfChallengeAndTokens) {
    // The numbers are unsigned 64-bit integers judged by their spelling. 18446744073709551615 is
    // the largest; one more is refused instead of wrapping to 0. A minus sign, fraction or
    // exponent is refused even where the value is whole, as in -0, 1.0 and 1e2.
    const Case cases[] = {
        {"zeros", R"({"challenge":"c","expiresIn":0,"retryAfter":0})", true},
        {"max u64", R"({"challenge":"c","expiresIn":18446744073709551615,"retryAfter":1})", true},
        {"beyond u64", R"({"challenge":"c","expiresIn":18446744073709551616,"retryAfter":1})", false},
        {"negative", R"({"challenge":"c","expiresIn":1,"retryAfter":-1})", false},
        {"minus zero", R"({"challenge":"c","expiresIn":-0,"retryAfter":1})", false},
        {"fraction", R"({"challenge":"c","expiresIn":1,"retryAfter":1.5})", false},
        {"exponent", R"({"challenge":"c","expiresIn":1,"retryAfter":1e2})", false},
        {"one point zero", R"({"challenge":"c","expiresIn":1.0,"retryAfter":1})", false},
        {"number as text", R"({"challenge":"c","expiresIn":1,"retryAfter":"30"})", false},
        {"null", R"({"challenge":"c","expiresIn":1,"retryAfter":null})", false},
    };
    for (const auto& c : cases) EXPECT_EQ(reads<Challenge>(c.text), c.ok) << c.name;
    EXPECT_TRUE(reads<Tokens>(R"({"accessToken":"a","refreshToken":"r","expiresIn":900})"));
    // The refresh token is required in this record, unlike in Token.
    EXPECT_FALSE(reads<Tokens>(R"({"accessToken":"a","expiresIn":900})"));
}

TEST(SignInRecords, TokenOptionalMembers) {
    // In an object null means the same as missing, but it still counts as an occurrence, so a
    // second refresh_token after a null one is a repeated key. In an array the two optional places
    // must be filled, if only with null.
    const Case cases[] = {
        {"both missing", R"({"access_token":"a","token_type":"Bearer"})", true},
        {"both null", R"({"access_token":"a","token_type":"Bearer","expires_in":null,"refresh_token":null})", true},
        {"lifetime as text", R"({"access_token":"a","token_type":"Bearer","expires_in":"3600"})", false},
        {"refresh twice, first null",
         R"({"access_token":"a","token_type":"Bearer","refresh_token":null,"refresh_token":"r"})", false},
        {"array of four, last two null", R"(["a","Bearer",null,null])", true},
        {"array of three", R"(["a","Bearer",null])", false},
        {"other members ignored", R"({"access_token":"a","token_type":"b","id_token":"x","scope":["s",{"k":1}]})", true},
    };
    for (const auto& c : cases) EXPECT_EQ(reads<Token>(c.text), c.ok) << c.name;
    auto token = from_bytes<Token>(R"({"access_token":"a","token_type":"Bearer","expires_in":60})");
    ASSERT_TRUE(token);
    EXPECT_EQ(token->expires_in, 60u);
    EXPECT_FALSE(token->refresh_token.has_value());
}

TEST(SignInRecords, DiscoveryNamesTheFirstMissingKey) {
    // Unknown members are skipped whatever their depth, and the order of the keys doesn't matter.
    EXPECT_TRUE(reads<Discovery>(
        R"({"issuer":"i","jwks_uri":"j","x":[1,{"y":[null]}],"authorization_endpoint":"a","token_endpoint":"t"})"));
    auto one = from_bytes<Discovery>(R"({"issuer":"i","authorization_endpoint":"a"})");
    ASSERT_FALSE(one);
    EXPECT_NE(one.error().find("token_endpoint"), std::string::npos) << one.error();
    // With both endpoints missing, the error names authorization_endpoint, the earlier field. The
    // case before has that one and so reaches token_endpoint.
    auto both = from_bytes<Discovery>(R"({"issuer":"i"})");
    ASSERT_FALSE(both);
    EXPECT_NE(both.error().find("authorization_endpoint"), std::string::npos) << both.error();
    auto array = from_bytes<Discovery>(R"(["i","a"])");
    ASSERT_FALSE(array);
    EXPECT_NE(array.error().find("struct Discovery with 3 elements"), std::string::npos) << array.error();
}

TEST(SignInRecords, SavedLoginRoundTrip) {
    // The values hold a quote, a backslash and a tab, which JSON must escape, and Chinese text,
    // which is written as plain UTF-8.
    Saved saved{"https://id.example/\"quoted\"\\", "客户端", "refresh\ttoken"};
    std::string bytes;
    ASSERT_TRUE(saved.to_json(bytes));
    EXPECT_EQ(bytes, R"({"issuer":"https://id.example/\"quoted\"\\","client":"客户端","refresh":"refresh\ttoken"})");
    auto back = from_bytes<Saved>(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, saved);
    std::string invalid;
    // The byte FF can't occur in UTF-8, so writing fails, and the output must stay empty rather
    // than hold the start of a record. The outer parentheses keep the macro from splitting the
    // braces at their commas.
    EXPECT_FALSE((Saved{"\xff", "", ""}.to_json(invalid)));
    EXPECT_TRUE(invalid.empty());
}

}  // namespace
