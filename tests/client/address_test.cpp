// Address rules, invitation codes and type sniffing as tables.
#include <gtest/gtest.h>

#include "control/address.hpp"
#include "control/client.hpp"
#include "control/invitation.hpp"
#include "core/base64.hpp"
#include "control/materials.hpp"
#include "control/paging.hpp"

namespace {

TEST(ServiceAddress, Rules) {
    struct Case {
        const char* text;
        // One column serves both outcomes, so a row also fixes which of the three failure texts is
        // given. An empty query or fragment, as in "/?" or "/#", is refused like a filled one, so
        // the marker alone is enough.
        const char* result;  // the address as used, or the failure text
    } cases[] = {
        {"  https://classroom.example.com  ", "https://classroom.example.com/"},
        {"HTTPS://LOCALHOST:8443", "https://localhost:8443/"},
        {"http://localhost:8080/", "http://localhost:8080/"},
        {"http://127.1:9000", "http://127.0.0.1:9000/"},
        {"http://[::1]:7000", "http://[::1]:7000/"},
        {"https://classroom.example.com:443", "https://classroom.example.com/"},
        {"https://classroom.example.com\xE3\x80\x80", "https://classroom.example.com/"},
        {"http://192.168.1.20", "远程服务必须使用 HTTPS"},
        {"http://example.com", "远程服务必须使用 HTTPS"},
        {"ftp://example.com", "远程服务必须使用 HTTPS"},
        {"classroom.example.com", "请输入有效服务地址"},
        {"", "请输入有效服务地址"},
        {"localhost:8080", "服务地址格式无效"},
        {"https://user@example.com", "服务地址格式无效"},
        {"https://user:pw@example.com", "服务地址格式无效"},
        {"https://example.com/?", "服务地址格式无效"},
        {"https://example.com/?a=1", "服务地址格式无效"},
        {"https://example.com/#", "服务地址格式无效"},
        // international domain names in their ASCII form
        {"https://例子.测试", "https://xn--fsqu00a.xn--0zwm56d/"},
        {"https://例子。测试\xE3\x80\x80", "https://xn--fsqu00a.xn--0zwm56d/"},
        {"https://Bücher.DE:8443/", "https://xn--bcher-kva.de:8443/"},
        {"https://xn--bcher-kva.de", "https://xn--bcher-kva.de/"},
        {"http://bücher.de", "远程服务必须使用 HTTPS"},
        {"https://b\xFF" "cher.de", "请输入有效服务地址"},
        {"https://user@例子.测试", "服务地址格式无效"},
        // read as the URL Standard reads them: a host that only begins with an address
        // is a domain, a trailing dot ends an IPv4 host, and the lenient forms parse
        {"https://10.1.2.3.sslip.io", "https://10.1.2.3.sslip.io/"},
        {"http://127.0.0.1.:8080", "http://127.0.0.1:8080/"},
        {"http://127.0.0.1.evil.com:8080", "远程服务必须使用 HTTPS"},
        {"http://localhost.:8080", "远程服务必须使用 HTTPS"},
        {"http://0x7f.1:8080", "http://127.0.0.1:8080/"},
        {"https://1.2.3.4.5/", "请输入有效服务地址"},
        {"https:\\\\classroom.example.com\\", "https://classroom.example.com/"},
        {"https:classroom.example.com", "https://classroom.example.com/"},
        {"https://class room.example.com", "请输入有效服务地址"},
    };
    for (const auto& c : cases) {
        auto url = control::parse_service_address(c.text);
        // Prints the address or the error, whichever exists; an address accepted by mistake
        // therefore shows up in the failure output in its normalized form.
        EXPECT_EQ(url ? url->href() : url.error(), c.result) << c.text;
    }
}

// Creating a client applies the address rules first and then demands that the path be exactly "/".
// An address without a path meets this because parsing adds the slash.
TEST(ServiceAddress, ClientNeedsTheRootPath) {
    EXPECT_TRUE(control::ControlClient::create("https://example.com"));
    EXPECT_TRUE(control::ControlClient::create("https://example.com/"));
    EXPECT_EQ(control::ControlClient::create("https://example.com/api").error(), "服务地址不能包含路径");
    // Two slashes make a path that is not the root, so they are not folded into one.
    EXPECT_EQ(control::ControlClient::create("https://example.com//").error(), "服务地址不能包含路径");
    // Errors from the address rules come through unchanged. A private network address is still
    // remote, so http is refused.
    EXPECT_EQ(control::ControlClient::create("http://10.0.0.1").error(), "远程服务必须使用 HTTPS");
    // A domain that begins with a dotted quad is a domain with the root path.
    EXPECT_TRUE(control::ControlClient::create("https://10.1.2.3.sslip.io"));
}

TEST(ServiceAddress, OriginsOfHostsBeginningWithAnAddress) {
    // The sign-in endpoint check compares these origins.
    auto x = control::parse_service_address("https://10.0.0.5.x");
    auto y = control::parse_service_address("https://10.0.0.5.y");
    ASSERT_TRUE(x && y);
    // The origin has no trailing slash, unlike the full address.
    EXPECT_EQ(x->origin(), "https://10.0.0.5.x");
    EXPECT_NE(x->origin(), y->origin());
    // Letter case and an explicit default port must not make two origins out of one service.
    EXPECT_EQ(control::parse_service_address("HTTPS://Example.COM:443/")->origin(),
              control::parse_service_address("https://example.com")->origin());
}

TEST(ServiceAddress, LoopbackHosts) {
    // The host texts are compared as written, byte for byte; a URL without a host is
    // not on this machine.
    auto with_host = [](std::optional<std::string> host) {
        // Starts from a parsed address and overwrites the host, so the check also sees texts that
        // parsing would not produce, such as an empty host or "::1" without brackets.
        control::Url url = *control::parse_service_address("https://example.com");
        url.host = std::move(host);
        return url;
    };
    // The IPv6 address counts in both spellings, with and without brackets.
    for (const char* host : {"localhost", "127.0.0.1", "::1", "[::1]"})
        EXPECT_TRUE(control::is_loopback_host(with_host(host))) << host;
    for (const char* host : {"", "127.0.0.2", "LOCALHOST.", "localhost.example.com", "[::2]"})
        EXPECT_FALSE(control::is_loopback_host(with_host(host))) << host;
    EXPECT_FALSE(control::is_loopback_host(with_host(std::nullopt)));
    // The check itself does not fold case. This passes because parsing has already turned the host
    // into "localhost".
    EXPECT_TRUE(control::is_loopback_host(*core::url::parse("http://LocalHost:8080/")));
    // Here "localhost" is part of the path of a mailto address, and the URL has no host at all.
    EXPECT_FALSE(control::is_loopback_host(*core::url::parse("mailto:localhost")));
}

// Which file links are allowed depends on the service they come from. https is accepted for both
// services, while http needs a local service and a numeric loopback host. The name "localhost" is
// refused here, although it is valid as a service address. A query is kept, since signed links
// carry one, but user names and fragments are refused, even an empty fragment as in "?#".
TEST(FileAddress, Rules) {
    auto local = *control::parse_service_address("http://localhost:8080");
    auto remote = *control::parse_service_address("https://classroom.example.com");
    struct Case {
        const control::Url* service;
        const char* text;
        const char* result;
    } cases[] = {
        {&remote, "https://files.example.com/a/b?signature=x%2By&expires=1", "https://files.example.com/a/b?signature=x%2By&expires=1"},
        {&remote, "https://files.example.com/a#frag", "文件链接无效"},
        {&remote, "https://u@files.example.com/a", "文件链接无效"},
        {&remote, "not a url", "文件链接无效"},
        {&remote, "http://127.0.0.1:9/a", "文件传输必须使用 HTTPS"},
        {&local, "http://127.0.0.1:9/a?x=1", "http://127.0.0.1:9/a?x=1"},
        {&local, "http://[::1]:9/a", "http://[::1]:9/a"},
        {&local, "http://localhost:9/a", "文件传输必须使用 HTTPS"},
        {&local, "ftp://127.0.0.1/a", "文件传输必须使用 HTTPS"},
        {&local, " https://files.example.com/a ", "https://files.example.com/a"},
        // a host that begins with the loopback address is a foreign host
        {&local, "http://127.0.0.1.evil.com:8080/x", "文件传输必须使用 HTTPS"},
        {&local, "http://127.0.0.1.:9/a", "http://127.0.0.1:9/a"},
        {&local, "http://2130706433:9/a", "http://127.0.0.1:9/a"},
        {&local, "https://files.example.com/a b\\c", "https://files.example.com/a%20b/c"},
        {&remote, "https://files.example.com/a?#", "文件链接无效"},
    };
    for (const auto& c : cases) {
        // The host is judged after parsing, so other spellings of the loopback address count as
        // well: 2130706433 is 127 * 16777216 + 1, which is 127.0.0.1.
        auto url = control::materials::check_file_url(*c.service, c.text);
        EXPECT_EQ(url ? url->href() : url.error(), c.result) << c.text;
    }
}

// The one web-material rule: the library, the shared board and the embedded web view.
TEST(WebAddress, OneRule) {
    // The prefix has 20 characters, so 8172 letters bring the address to exactly 8192, the longest
    // one accepted. The row with one more "a" is refused.
    const std::string long_path(8192 - std::string("https://example.com/").size(), 'a');
    // Two failures are kept apart: text that does not parse is incomplete, and a valid URL that
    // breaks the rule is refused. Unlike a service address, a web address may have a path and
    // keeps its fragment.
    struct Case {
        std::string text;
        std::string result;
    } cases[] = {
        {"https://example.com/lesson#part-2", "https://example.com/lesson#part-2"},
        {"HTTPS://EXAMPLE.COM", "https://example.com/"},
        {"https://例子.测试/", "https://xn--fsqu00a.xn--0zwm56d/"},
        {"https://example.com/a b", "https://example.com/a%20b"},
        {"https:example.com", "https://example.com/"},
        {"https://example.com/" + long_path, "https://example.com/" + long_path},
        {"https://example.com/" + long_path + "a", std::string(control::WEB_ADDRESS_REFUSED)},
        {"https://1.2.3.4.5/", std::string(control::WEB_ADDRESS_INCOMPLETE)},
        {"lesson", std::string(control::WEB_ADDRESS_INCOMPLETE)},
        {"http://example.com/", std::string(control::WEB_ADDRESS_REFUSED)},
        {"ftp://example.com/", std::string(control::WEB_ADDRESS_REFUSED)},
        {"https://user@example.com/", std::string(control::WEB_ADDRESS_REFUSED)},
        {"https://:pw@example.com/", std::string(control::WEB_ADDRESS_REFUSED)},
    };
    for (const auto& c : cases) {
        auto url = control::validate_web_url(c.text);
        // Cuts the label to 80 characters, so a failing long address does not flood the output.
        EXPECT_EQ(url ? *url : url.error(), c.result) << c.text.substr(0, 80);
    }
}

TEST(InvitationCode, RoundTripsAndRules) {
    const std::string tenant = "8a1c6f2e-0d4b-4c55-9a51-0e8c1f7a1b2c";
    // The quote must be escaped inside the JSON, and the token also holds a slash, a plus sign and
    // a question mark, which must come back unchanged.
    control::Invitation invitation{tenant, "tok_\"en/+?"};
    std::string code = control::invitation_code(invitation);
    EXPECT_TRUE(code.starts_with("yalo-invite:"));
    // The prefix is 12 characters long, so the search covers the encoded part alone. That part
    // must use the URL alphabet and have no padding.
    EXPECT_EQ(code.find_first_of("+/=", 12), std::string::npos);
    // White space around a pasted code is ignored.
    auto back = control::parse_invitation_code("  " + code + "\n");
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, invitation);

    // Encodes any text as a code, so the cases can use key orders, extra members, wrong types and
    // broken JSON that would not come from writing an Invitation.
    auto code_of = [](const std::string& json) { return "yalo-invite:" + core::base64url_encode(json); };
    std::string upper = "8A1C6F2E-0D4B-4C55-9A51-0E8C1F7A1B2C";
    // Unknown members and another key order are accepted, and a token may have 1 to 200
    // characters. A token that is missing or not a string is a format error, while one of the
    // wrong length is an invalid code. The prefix is case sensitive. Length is measured before
    // trimming: the last row has 1025 characters, most of them spaces, and is too long, while the
    // row before it has 1015 and gets as far as the format check.
    struct Case {
        std::string text;
        std::string result;  // token on success, else the failure text
    } cases[] = {
        {code_of(R"({"tenant":")" + upper + R"(","token":"t"})"), "t"},
        {code_of(R"({"token":"t","extra":[1],"tenant":")" + tenant + R"("})"), "t"},
        {code_of(R"({"tenant":")" + tenant + R"(","token":")" + std::string(200, 'x') + R"("})"), std::string(200, 'x')},
        {code_of(R"({"tenant":")" + tenant + R"(","token":")" + std::string(201, 'x') + R"("})"), "邀请码无效"},
        {code_of(R"({"tenant":")" + tenant + R"(","token":""})"), "邀请码无效"},
        {code_of(R"({"tenant":"school","token":"t"})"), "邀请码机构无效"},
        {code_of(R"({"tenant":")" + tenant + R"("})"), "邀请码格式无效"},
        {code_of(R"({"tenant":")" + tenant + R"(","token":7})"), "邀请码格式无效"},
        {code_of(R"({"tenant":")" + tenant + R"(","token":"t"} x)"), "邀请码格式无效"},
        {"YALO-INVITE:" + code.substr(12), "邀请码格式无效"},
        {"yalo-invite:", "邀请码格式无效"},
        {"invite:" + code.substr(12), "邀请码格式无效"},
        {code + "=", "邀请码格式无效"},
        {"yalo-invite:" + core::base64url_encode("{\"a\":1}").substr(0, 3) + "+", "邀请码格式无效"},
        {std::string(990, ' ') + code.substr(0, 25), "邀请码格式无效"},
        {std::string(1025 - code.size(), ' ') + code, "邀请码过长"},
    };
    for (const auto& c : cases) {
        auto parsed = control::parse_invitation_code(c.text);
        EXPECT_EQ(parsed ? parsed->token : parsed.error(), c.result) << c.text.substr(0, 80);
    }
    // The tenant is checked but kept as written; upper case is not turned into lower case.
    EXPECT_EQ(control::parse_invitation_code(cases[0].text)->tenant, upper);

    // Written codes read back whole: every tenant form, escapes, characters outside
    // ASCII and each length of the last Base64 group.
    const control::Invitation round_trips[] = {
        {"{8a1c6f2e-0d4b-4c55-9a51-0e8c1f7a1b2c}", "a"},
        {"urn:uuid:8A1C6F2E-0D4B-4C55-9A51-0E8C1F7A1B2C", "ab"},
        {"8a1c6f2e0d4b4c559a510e8c1f7a1b2c", "abc"},
        {tenant, "\"\\\n\t\x01\x7f/é🪴"},
        {tenant, std::string(200, 'x')},
    };
    for (const auto& invitation : round_trips) {
        auto back = control::parse_invitation_code(control::invitation_code(invitation));
        // Stops before back is dereferenced and names the token that did not survive.
        ASSERT_TRUE(back) << invitation.token << ": " << back.error();
        EXPECT_EQ(*back, invitation) << invitation.token;
    }
}

TEST(Base64Url, StrictDecoding) {
    // The bits 11111011 11111111 split into 62, 63 and 1111 filled up with two zero bits, which is
    // 60. In the URL alphabet these are "-", "_" and "8".
    EXPECT_EQ(core::base64url_encode("\xfb\xff"), "-_8");
    EXPECT_EQ(*core::base64url_decode("-_8"), "\xfb\xff");
    // "9" stands for 61, so the last of the two fill bits is 1. Accepting it would give the same
    // bytes a second spelling.
    EXPECT_FALSE(core::base64url_decode("-_9"));  // leftover bits set
    // The standard alphabet is refused even where the bits would be valid, and so is padding on
    // the next line.
    EXPECT_FALSE(core::base64url_decode("+/8"));
    EXPECT_FALSE(core::base64url_decode("QQ=="));
    // One character carries six bits, too few for a byte.
    EXPECT_FALSE(core::base64url_decode("Q"));
}

TEST(MaterialType, DecidedByTheFirstBytes) {
    using control::materials::sniff_type;
    // The length is given because the text contains zero bytes, at which a plain literal would
    // end: eight signature bytes and two more.
    EXPECT_EQ(sniff_type(std::string("\x89PNG\r\n\x1a\n\0\0", 10)), "image/png");
    EXPECT_EQ(sniff_type("\xFF\xD8\xFF\xE0"), "image/jpeg");
    EXPECT_EQ(sniff_type("%PDF-1.7"), "application/pdf");
    // The literal is split after \x18 because the "f" that follows is a hex digit and would become
    // part of the escape. The four bytes before "ftyp" are the box size, and "is" is the start of
    // the brand.
    EXPECT_EQ(sniff_type(std::string("\0\0\0\x18" "ftypis", 10)), "video/mp4");
    // The same container with the brand "qt  " is not taken for MP4, so "ftyp" alone does not
    // decide.
    EXPECT_FALSE(sniff_type(std::string("\0\0\0\x18" "ftypqt  ", 12)));
    EXPECT_FALSE(sniff_type("GIF89a"));
    // The four letters are not enough; the accepted text above goes on with "-".
    EXPECT_FALSE(sniff_type("%PDF"));
    // Seven of the eight signature bytes: input that ends early gives no type.
    EXPECT_FALSE(sniff_type(std::string("\x89PNG\r\n\x1a", 7)));
}

TEST(Paging, CursorIsFormEncoded) {
    // A space becomes "+", and "*", "-", "." and "_" stay as they are. The tilde is escaped,
    // unlike in ordinary URL encoding, and "é" is escaped as its two UTF-8 bytes.
    EXPECT_EQ(control::form_encode("a b&c/d*-._~é"), "a+b%26c%2Fd*-._%7E%C3%A9");
    auto client = *control::ControlClient::create("https://classroom.example.com");
    EXPECT_EQ(*control::page_request_path(client, "v1/tenants/t/courses", std::nullopt), "v1/tenants/t/courses");
    // An empty cursor is still a cursor and is sent; leaving the parameter out is reserved for
    // nullopt, as in the line before.
    EXPECT_EQ(*control::page_request_path(client, "v1/tenants/t/courses", std::string("")),
              "v1/tenants/t/courses?cursor=");
    // The path already has a query, so the cursor is joined with "&" instead of "?".
    EXPECT_EQ(*control::page_request_path(client, "asset-api/v1/tenants/t/assets?courseId=C", std::string("c 1")),
              "asset-api/v1/tenants/t/assets?courseId=C&cursor=c+1");
}

// The list path is a reference resolved against the service address, not text glued to it.
TEST(Paging, TheListPathIsResolvedAgainstTheServiceAddress) {
    auto client = *control::ControlClient::create("https://classroom.example.com");
    // Accepted paths come back relative, without the leading slash and with ".." resolved. A list
    // path that resolves to another host or another scheme is refused by its origin, so "http" on
    // the same host fails too. One that cannot be parsed gets a different failure text.
    const struct {
        const char* list_path;
        const char* expected;  // the request path, or the failure text
    } rows[] = {
        {"/v1/tenants/t/courses", "v1/tenants/t/courses"},
        {"https:v1/tenants/t/courses", "v1/tenants/t/courses"},
        {"  v1/tenants/t/lessons ", "v1/tenants/t/lessons"},
        {"v1/a/../tenants", "v1/tenants"},
        {"//elsewhere.example.com/v1/x", "列表来源无效"},
        {"http://classroom.example.com/v1/x", "列表来源无效"},
        {"https://[", "列表地址无效"},
    };
    for (const auto& row : rows) {
        // No cursor is passed, so the result shows the resolved path alone.
        auto path = control::page_request_path(client, row.list_path, std::nullopt);
        EXPECT_EQ(path ? *path : path.error(), row.expected) << row.list_path;
    }
}

}  // namespace
