// The checks of hydrated content: web addresses, PDF page lists, pictures within their
// limits, and which visible object is hydrated next.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "pdf/pdf.hpp"
#include "workspace/cloud_scene/hydration/hydration.hpp"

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

// A manifest is outside data: keys of the wrong type end in the object's failure text,
// never in an exception out of the background job.
TEST(Hydration, ManifestKeysOfTheWrongTypeFailTheObject) {
    struct Case {
        Json manifest;
        std::string_view text;
    } cases[] = {
        {Json{{"kind", 5}}, texts::PICTURE_FORMAT},
        {Json{{"kind", Json::array()}}, texts::PICTURE_FORMAT},
        {Json::array({1, 2}), texts::PICTURE_FORMAT},
        {Json{{"kind", "web_link"}, {"content", {{"adapterId", 7}}}}, texts::WEB_ADAPTER},
        {Json{{"kind", "web_link"}, {"content", "isolated-web-v1"}}, texts::WEB_ADAPTER},
        {Json{{"kind", "web_link"}, {"content", {{"adapterId", "isolated-web-v1"}, {"url", 3}}}},
         texts::WEB_ADDRESS_MISSING},
    };
    for (const auto& c : cases) {
        Hydrated out;
        ASSERT_NO_THROW(out = hydrate_content(control::scene::MaterialContent{c.manifest, "not a picture"}, false))
            << c.manifest.dump();
        ASSERT_TRUE(std::holds_alternative<std::string>(out.value)) << c.manifest.dump();
        EXPECT_EQ(std::get<std::string>(out.value), c.text) << c.manifest.dump();
    }
}

// A shared PDF through its manifest: the page ids in manifest order, or the manifest's
// failure; a document that fails its manifest is let go of by the workers.
TEST(Hydration, PdfDocumentsAgainstTheirManifests) {
    const auto& bytes = pdf::test_document_bytes();
    const std::string content(bytes.begin(), bytes.end());
    // Documents are numbered as they are opened: the hydration opens the next one.
    auto probe = pdf::open_test_document();
    ASSERT_TRUE(probe) << probe.error();
    pdf::close_document(*probe);
    const std::size_t pages = probe->page_sizes.size();
    Json listed = Json::array();
    for (std::size_t i = 0; i < pages; ++i) {
        const std::string n = std::to_string(i + 1);
        listed.push_back({{"pageId", "00000000-0000-4000-8000-" + std::string(12 - n.size(), '0') + n}});
    }
    Json one_short = listed;
    one_short.erase(one_short.size() - 1);
    struct Case {
        Json pages;
        std::optional<std::string_view> failure;
    } cases[] = {
        {listed, std::nullopt},
        {one_short, texts::PDF_PAGE_COUNT},
        {Json::array({{{"pageId", "not an id"}}}), texts::PDF_BAD_PAGE},
        {Json("pages"), texts::PDF_NO_PAGES},
    };
    std::uint64_t key = probe->key;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pages.dump());
        Hydrated out = hydrate_content(control::scene::MaterialContent{{{"kind", "pdf"}, {"pages", c.pages}}, content}, false);
        pdf::PdfDocument opened;
        opened.key = ++key;
        if (c.failure) {
            ASSERT_TRUE(std::holds_alternative<std::string>(out.value));
            EXPECT_EQ(std::get<std::string>(out.value), *c.failure);
            EXPECT_FALSE(pdf::worker_holds(opened)) << "the workers still hold a document nothing shows";
            continue;
        }
        auto* doc = std::get_if<HydratedPdf>(&out.value);
        ASSERT_NE(doc, nullptr);
        ASSERT_EQ(doc->page_ids.size(), pages);
        EXPECT_EQ(doc->page_ids.back().to_string(), listed.back()["pageId"]);
        EXPECT_EQ(doc->document->key, opened.key);
        EXPECT_TRUE(pdf::worker_holds(opened));
        pdf::close_document(*doc->document);
    }
}

// PNG bytes of a picture of the given size.
std::string png(int width, int height) {
    const auto path = std::filesystem::path(::testing::TempDir()) / ("hydration-" + std::to_string(width) + "x" +
                                                                   std::to_string(height) + ".png");
    std::vector<std::uint8_t> pixels(std::size_t(width) * std::size_t(height) * 4, 200);
    EXPECT_TRUE(gui::Image::from_bgra(width, height, std::move(pixels)).save_png(path.string()));
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TEST(Hydration, PicturesWithinTheirLimits) {
    struct Case {
        std::string bytes;
        bool near;
        std::optional<std::string_view> failure;
        std::pair<std::uint32_t, std::uint32_t> small{0, 0}, large{0, 0};  // large 0 x 0: none
    } cases[] = {
        {png(20000, 100), true, texts::PICTURE_DECODE},
        {png(100, 16385), false, texts::PICTURE_DECODE},
        {"not a picture", true, texts::PICTURE_FORMAT},
        {png(16384, 2), false, std::nullopt, {128, 1}},
        {png(300, 200), true, std::nullopt, {128, 85}, {1024, 683}},
        {png(300, 200), false, std::nullopt, {128, 85}},
        {png(40, 80), true, std::nullopt, {64, 128}, {512, 1024}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        auto r = decode_picture(c.bytes, c.near);
        if (c.failure) {
            ASSERT_TRUE(std::holds_alternative<std::string>(r.value));
            EXPECT_EQ(std::get<std::string>(r.value), *c.failure);
            continue;
        }
        auto* picture = std::get_if<Hydrated::Picture>(&r.value);
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(std::pair(picture->small.width, picture->small.height), c.small);
        EXPECT_EQ(picture->small.pixels.size(), std::size_t(c.small.first) * c.small.second * 4);
        ASSERT_EQ(picture->large.has_value(), c.large.first != 0);
        if (picture->large) {
            EXPECT_EQ(std::pair(picture->large->width, picture->large->height), c.large);
        }
    }
}

// Ten visible pictures: the first eight are near. Each is hydrated in visible order;
// a near one holding only its small picture is hydrated again, a far one is not.
TEST(Hydration, NearObjectsAndTheNextToHydrate) {
    std::vector<std::pair<core::Uuid, core::Uuid>> visible;
    for (int i = 0; i < 10; ++i) visible.emplace_back(core::Uuid::random(), core::Uuid::random());
    visible.push_back({core::Uuid::random(), visible[9].second});  // the same content as the tenth
    const auto near = near_contents(visible);
    EXPECT_EQ(near.size(), NEAR_OBJECTS);
    for (std::size_t i = 0; i < visible.size(); ++i) EXPECT_EQ(near.contains(visible[i].second), i < 8) << i;

    std::map<core::Uuid, Held> held;
    std::set<core::Uuid> unconfirmed{visible[0].first};
    auto confirmed = [&](const core::Uuid& object) { return !unconfirmed.contains(object); };
    auto holds = [&](const core::Uuid& content) { return held.contains(content) ? held[content] : Held::Nothing; };
    auto next = [&] { return hydration_candidate(visible, near, confirmed, holds); };
    EXPECT_EQ(next(), 1u) << "an object not yet confirmed is not hydrated";
    held[visible[1].second] = Held::SmallPicture;  // hydrated while it was far
    EXPECT_EQ(next(), 1u) << "near again: the large picture is fetched";
    held[visible[1].second] = Held::BothPictures;
    held[visible[2].second] = Held::Settled;
    EXPECT_EQ(next(), 3u);
    for (int i = 3; i < 8; ++i) held[visible[i].second] = Held::BothPictures;
    held[visible[8].second] = Held::SmallPicture;
    EXPECT_EQ(next(), 9u) << "a far picture with its small form is done";
    held[visible[9].second] = Held::SmallPicture;
    EXPECT_EQ(next(), std::nullopt) << "the eleventh shares the tenth's content";
    unconfirmed.clear();
    EXPECT_EQ(next(), 0u);
}

}  // namespace
