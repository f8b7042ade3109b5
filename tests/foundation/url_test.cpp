/*
 * Checks the URL parser in two ways. A large table of reference results is compared field by
 * field, which covers the parser broadly. Two short lists of hand-picked inputs then compare only
 * the serialized href, pinning hosts that look like addresses and the loose spellings that must be
 * normalized. A parse that fails yields an empty result, which the tests turn into the word
 * "failure" so that both outcomes compare as text.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/url.hpp"

namespace {

// Every row of the reference table (written by tools/url-reference-table.js from the
// Standard's reference implementation) must come out field for field the same.
TEST(UrlReferenceTable, EveryRowAsTheReferenceReadsIt) {
    std::ifstream file(YALO_SOURCE_DIR "/tests/foundation/url_reference.json");
    ASSERT_TRUE(file) << "url_reference.json missing";
    const auto table = nlohmann::json::parse(file);
    const auto& rows = table.at("rows");
    // A cut-short or empty table would otherwise pass with few or no comparisons.
    ASSERT_GT(rows.size(), 3000u);
    std::size_t differing = 0;
    for (const auto& row : rows) {
        const std::string input = row.at("input");
        const auto url = core::url::parse(input);
        std::string got, want;
        if (row.contains("failure")) {
            want = "failure";
            got = url ? "href " + url->href() : "failure";
        } else if (!url) {
            want = row.at("href");
            got = "failure";
        } else {
            // The parser keeps the scheme without its colon and the port as an optional number,
            // while the table has the colon and an empty text for no port, so both are converted
            // here.
            const std::pair<const char*, std::string> fields[] = {
                {"href", url->href()},
                {"origin", url->origin()},
                {"protocol", url->scheme + ":"},
                {"username", url->username},
                {"password", url->password},
                {"hostname", url->host_text()},
                {"port", url->port ? std::to_string(*url->port) : ""},
                {"pathname", url->path},
                {"search", url->search()},
                {"hash", url->hash()},
            };
            // Only fields that differ are added, so a matching row leaves both texts empty and
            // equal, and a failure message shows nothing else.
            for (const auto& [name, value] : fields) {
                if (row.at(name) != value) {
                    got += std::string(name) + "=" + value + " ";
                    want += std::string(name) + "=" + row.at(name).get<std::string>() + " ";
                }
            }
        }
        if (got != want) {
            ++differing;
            ADD_FAILURE() << "input " << nlohmann::json(input).dump() << "\n  reference: " << want << "\n  ours:      " << got;
            // Stops after 40 differing rows to keep the output readable; the count below still
            // fails the test.
            if (differing >= 40) break;
        }
    }
    EXPECT_EQ(differing, 0u);
}

struct Case {
    const char* input;
    const char* href;  // nullptr: no URL
};

// The readings the address rules depend on, each once wrong in the client.
TEST(UrlParse, HostsThatOnlyBeginWithAnAddress) {
    const Case cases[] = {
        {"https://127.0.0.1.evil.com/x", "https://127.0.0.1.evil.com/x"},
        {"http://127.0.0.1.evil.com:8080/x", "http://127.0.0.1.evil.com:8080/x"},
        {"https://10.1.2.3.sslip.io", "https://10.1.2.3.sslip.io/"},
        {"https://1.2.3.4.5/", nullptr},
        {"http://127.0.0.1.:8080", "http://127.0.0.1:8080/"},
        {"http://127.1:8080", "http://127.0.0.1:8080/"},
        {"http://0x7f.0.0.1/", "http://127.0.0.1/"},
        {"http://[0:0::1]:9/", "http://[::1]:9/"},
    };
    for (const auto& c : cases) {
        auto url = core::url::parse(c.input);
        EXPECT_EQ(url ? url->href() : "failure", c.href ? c.href : "failure") << c.input;
    }
    // If only the leading address were read, these two hosts would share one origin.
    EXPECT_NE(core::url::parse("https://10.0.0.5.x")->origin(), core::url::parse("https://10.0.0.5.y")->origin());
}

TEST(UrlParse, LenientFormsAndEveryComponentKept) {
    // Outer spaces are trimmed but an inner one becomes %20, backslashes count as slashes, and the
    // default port 443 is dropped. "%2e%2E" means "..", so it removes the "a" before it, and the
    // "." segment vanishes, leaving /b/c.
    const Case cases[] = {
        {"https://example.com/lesson#part-2", "https://example.com/lesson#part-2"},
        {" https://example.com/a b ", "https://example.com/a%20b"},
        {"https:\\\\example.com\\a\\b", "https://example.com/a/b"},
        {"https:example.com", "https://example.com/"},
        {"HTTPS://例子.测试/", "https://xn--fsqu00a.xn--0zwm56d/"},
        {"https://example.com/a/%2e%2E/b/./c", "https://example.com/b/c"},
        {"https://u:p@example.com:443/?q#f", "https://u:p@example.com/?q#f"},
    };
    for (const auto& c : cases) {
        auto url = core::url::parse(c.input);
        EXPECT_EQ(url ? url->href() : "failure", c.href) << c.input;
    }
}

}  // namespace
