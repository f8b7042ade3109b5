// Hydration results taken into the shared board's content tables and handed to its
// board, and the projection that prunes them. The results are given as the background
// download would give them; there is no room connection, so nothing new starts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/fixture.hpp"
#include "pdf/pdf.hpp"
#include "shared_board/ids.hpp"
#include "workspace/cloud_scene/cloud_scene.hpp"

namespace {

using shared_board_test::id_n;
using workspace::cloud_scene::CloudScene;
using workspace::cloud_scene::Hydrated;
using workspace::cloud_scene::Raster;
using Cx = gui::Context<CloudScene>;

// Two materials show the same content; a third shows content of its own.
const core::Uuid FIRST = id_n(10), SECOND = id_n(11), THIRD = id_n(12);
const core::Uuid SHARED_CONTENT = id_n(20), OWN_CONTENT = id_n(21);

model::Material material(const core::Uuid& id, const core::Uuid& content, float x, std::int32_t z) {
    model::Material m;
    m.id = id;
    m.placement = model::Placement{x, 40, 200, 150, z};
    m.scene_revision = "1";
    m.source = model::MaterialSource{model::MaterialSource::File{content, id_n(90), id_n(91), id_n(92)}};
    return m;
}

Raster raster(std::uint32_t w, std::uint32_t h) { return Raster{std::vector<std::uint8_t>(w * h * 4, 200), w, h}; }
Hydrated failure(std::string text) { return Hydrated{std::move(text), {}, std::nullopt}; }
Hydrated picture(bool large) {
    return Hydrated{Hydrated::Picture{raster(4, 3), large ? std::optional(raster(16, 12)) : std::nullopt}, {},
                    std::nullopt};
}

struct Intake {
    std::unique_ptr<board_test::BoardWindow> window = board_test::open_board();
    gui::Entity<CloudScene> shared;

    Intake() : shared(workspace::cloud_scene::open_cloud_scene(board_test::app(), window->board, "course")) {
        shared.update([&](CloudScene& s, Cx& cx) {
            EXPECT_TRUE(s.core.replica.apply_snapshot(model::Snapshot{
                "1",
                {material(FIRST, SHARED_CONTENT, 0, 0), material(SECOND, SHARED_CONTENT, 250, 1),
                 material(THIRD, OWN_CONTENT, 500, 2)},
                {}}));
            s.refresh_board_objects(cx);
        });
        window->draw();
    }
    ~Intake() { window->settle = false; }

    void take(const core::Uuid& object, const core::Uuid& content, Hydrated result) {
        shared.update([&](CloudScene& s, Cx& cx) { s.on_hydrated(object, content, std::move(result), cx); });
    }
    const CloudScene& read() const { return shared.read(); }
    const scene::BoardObject* on_board(const core::Uuid& id) const { return window->read().model.doc.get(id); }
};

TEST(HydrationIntake, FailuresAreKeptOnlyForMaterialsStillThere) {
    struct Case {
        const char* what;
        core::Uuid object, content;
        bool kept;
    } cases[] = {
        {"a confirmed object", FIRST, SHARED_CONTENT, true},
        {"an object no longer confirmed, its content still shown by another", id_n(13), SHARED_CONTENT, false},
        {"content that no material shows", FIRST, id_n(29), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Intake t;
        t.take(c.object, c.content, failure("图片格式无效"));
        EXPECT_EQ(t.read().hydration_failures.contains(c.content), c.kept);
        EXPECT_EQ(t.read().hydration_failures.size(), c.kept ? 1u : 0u);
        EXPECT_FALSE(t.read().hydrating);
    }
}

TEST(HydrationIntake, AFailureWithTheSceneFetchedAgainTakesThatScene) {
    Intake t;
    Hydrated result = failure("素材读取失败");
    // The material was removed meanwhile: the scene fetched after the failure no longer has it.
    result.scene = control::Json{{"revision", "2"},
                                 {"materials", control::Json::array()},
                                 {"liveVideos", control::Json::array()}};
    t.take(FIRST, SHARED_CONTENT, std::move(result));
    EXPECT_TRUE(t.read().hydration_failures.empty());
    EXPECT_TRUE(t.read().core.replica.confirmed.empty());
    EXPECT_FALSE(t.on_board(FIRST));
    EXPECT_FALSE(t.on_board(THIRD));
}

TEST(HydrationIntake, ContentReachesEveryObjectShowingIt) {
    Intake t;
    t.take(FIRST, SHARED_CONTENT, Hydrated{std::monostate{}, "https://example.com/lesson", std::nullopt});
    EXPECT_EQ(t.read().web_addresses.at(SHARED_CONTENT), "https://example.com/lesson");
    for (const auto& id : {FIRST, SECOND}) {
        const auto* web = t.on_board(id)->content.as<scene::Content::Web>();
        ASSERT_TRUE(web);
        EXPECT_EQ(web->url, "https://example.com/lesson");
    }
    EXPECT_TRUE(t.on_board(THIRD)->content.is<scene::Content::Image>()) << "other content is not touched";

    // A picture: both forms kept while the object is among the near ones, the board shows
    // the large one.
    t.take(THIRD, OWN_CONTENT, picture(true));
    const auto& entry = t.read().images.at(OWN_CONTENT);
    ASSERT_TRUE(entry.large);
    EXPECT_EQ(t.window->read().images.at(OWN_CONTENT).id(), entry.large->id());
}

// A PDF is kept while a material shows its content; one that arrives for content no
// material shows any more is let go of by the workers.
TEST(HydrationIntake, APdfNoMaterialShowsIsLetGoOf) {
    Intake t;
    auto opened = [] {
        auto doc = pdf::open_test_document();
        EXPECT_TRUE(doc) << doc.error();
        return workspace::cloud_scene::HydratedPdf{std::make_shared<pdf::PdfDocument>(std::move(*doc)),
                                                   std::vector<core::Uuid>{id_n(40)}};
    };
    auto gone = opened();
    t.take(FIRST, id_n(29), Hydrated{gone, {}, std::nullopt});
    EXPECT_TRUE(t.read().pdf_documents.empty());
    EXPECT_FALSE(pdf::worker_holds(*gone.document)) << "the workers still hold a document nothing shows";
    auto kept = opened();
    t.take(THIRD, OWN_CONTENT, Hydrated{kept, {}, std::nullopt});
    ASSERT_TRUE(t.read().pdf_documents.contains(OWN_CONTENT));
    EXPECT_TRUE(pdf::worker_holds(*kept.document));
    EXPECT_TRUE(t.on_board(THIRD)->content.is<scene::Content::Pdf>());
}

TEST(HydrationIntake, APictureOutOfViewKeepsOnlyItsSmallForm) {
    Intake t;
    t.take(THIRD, OWN_CONTENT, picture(true));
    ASSERT_TRUE(t.read().images.at(OWN_CONTENT).large);
    // Everything scrolled out of the view: nothing is near any more.
    t.window->update([](scene::Board& b, gui::Context<scene::Board>& cx) {
        b.model.pan = {-5000, -5000};
        cx.notify();
    });
    t.shared.update([](CloudScene& s, Cx& cx) { s.apply_to_board(cx); });
    const auto& entry = t.read().images.at(OWN_CONTENT);
    EXPECT_FALSE(entry.large);
    EXPECT_EQ(t.window->read().images.at(OWN_CONTENT).id(), entry.small.id());
}

TEST(HydrationIntake, TablesFollowTheMaterialsAndRetryEmptiesTheFailures) {
    Intake t;
    t.take(FIRST, SHARED_CONTENT, failure("图片格式无效"));
    t.take(THIRD, OWN_CONTENT, failure("网页地址缺失"));
    ASSERT_EQ(t.read().hydration_failures.size(), 2u);
    // The second of the two objects of the shared content goes: its content stays.
    t.shared.update([](CloudScene& s, Cx& cx) {
        EXPECT_TRUE(s.core.replica.apply_snapshot(model::Snapshot{
            "2", {material(FIRST, SHARED_CONTENT, 0, 0), material(THIRD, OWN_CONTENT, 500, 2)}, {}}));
        s.refresh_board_objects(cx);
        s.apply_to_board(cx);
    });
    EXPECT_EQ(t.read().hydration_failures.size(), 2u);
    // The only object of the other content goes: so does its failure.
    t.shared.update([](CloudScene& s, Cx& cx) {
        EXPECT_TRUE(s.core.replica.apply_snapshot(model::Snapshot{"3", {material(FIRST, SHARED_CONTENT, 0, 0)}, {}}));
        s.refresh_board_objects(cx);
        s.apply_to_board(cx);
    });
    EXPECT_EQ(t.read().hydration_failures.size(), 1u);
    EXPECT_TRUE(t.read().hydration_failures.contains(SHARED_CONTENT));
    t.shared.update([](CloudScene& s, Cx& cx) { s.retry_images(cx); });
    EXPECT_TRUE(t.read().hydration_failures.empty());
}

}  // namespace
