// The checks of hydrated content: web addresses and PDF page lists.
#include <gtest/gtest.h>

#include "workspace/cloud_scene/hydration.hpp"

namespace {

using namespace workspace::cloud_scene;
using control::Json;

TEST(Hydration, WebAddresses) {
    struct Case {
        std::string text;
        std::optional<std::string_view> failure;
    } cases[] = {
        {"https://classroom-fixture.invalid/fixture", std::nullopt},
        {"not an address", texts::WEB_ADDRESS_INCOMPLETE},
        {"http://example.com/", texts::WEB_ADDRESS_REFUSED},
        {"https://user:secret@example.com/", texts::WEB_ADDRESS_REFUSED},
        {"https://example.com/" + std::string(8200, 'a'), texts::WEB_ADDRESS_REFUSED},
    };
    for (const auto& c : cases) {
        auto r = validate_web_url(c.text);
        if (!c.failure) {
            EXPECT_TRUE(r) << c.text;
        } else {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error(), *c.failure) << c.text;
        }
    }
}

TEST(Hydration, PdfPageLists) {
    const std::string a = "00000000-0000-4000-8000-000000000001", b = "00000000-0000-4000-8000-000000000002";
    const Json good{{"pages", Json::array({{{"pageId", a}}, {{"pageId", b}}})}};
    auto ids = manifest_page_ids(good, 2);
    ASSERT_TRUE(ids);
    EXPECT_EQ((*ids)[1].to_string(), b);
    struct Case {
        Json manifest;
        std::size_t pages;
        std::string_view text;
    } cases[] = {
        {Json::object(), 1, texts::PDF_NO_PAGES},
        {Json{{"pages", 3}}, 1, texts::PDF_NO_PAGES},
        {Json{{"pages", Json::array({{{"pageId", "x"}}})}}, 1, texts::PDF_BAD_PAGE},
        {Json{{"pages", Json::array({{{"pageId", 5}}})}}, 1, texts::PDF_BAD_PAGE},
        {good, 3, texts::PDF_PAGE_COUNT},
    };
    for (const auto& c : cases) {
        auto r = manifest_page_ids(c.manifest, c.pages);
        ASSERT_FALSE(r) << c.manifest.dump();
        EXPECT_EQ(r.error(), c.text) << c.manifest.dump();
    }
}

}  // namespace
