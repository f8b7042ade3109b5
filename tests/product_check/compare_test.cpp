// The product check's comparisons of two boards: objects, the re-joined placement and
// the video players, all exact where the check says so.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "checks/product_board.hpp"

namespace {

namespace pu = checks::product_ui;
using workspace::cloud_scene::ReplicaObject;

pu::Layout two_objects() {
    static const core::Uuid a = core::Uuid::random(), b = core::Uuid::random(), source = core::Uuid::random();
    return {ReplicaObject{a, {60, 90, 320, 180, 1}, false, source, "课件.pdf"},
            ReplicaObject{b, {480, 90, 320, 180, 2}, false, source, "课件.pdf"}};
}

TEST(ProductCompare, LayoutsCompareEveryFieldButThePhaseCheckLeavesOutTheLabels) {
    struct Case {
        const char* name;
        std::function<void(pu::Layout&)> change;
        bool same_layout;
        bool same_objects;  // the phase check's comparison
    };
    const float x = 60;
    for (const auto& c : std::vector<Case>{
             {"unchanged", [](pu::Layout&) {}, true, true},
             {"one byte of a label", [](pu::Layout& l) { l[1].label = "课件.pdF"; }, false, true},
             {"x in the last bit", [x](pu::Layout& l) { l[0].placement.x = std::nextafter(x, 1000.0f); }, false, false},
             {"z order", [](pu::Layout& l) { l[0].placement.z_index = 3; }, false, false},
             {"live instead of material", [](pu::Layout& l) { l[0].live = true; }, false, false},
             {"another source", [](pu::Layout& l) { l[0].source_id = core::Uuid::random(); }, false, false},
             {"another id", [](pu::Layout& l) { l[1].id = core::Uuid::random(); }, false, false},
             {"one object fewer", [](pu::Layout& l) { l.pop_back(); }, false, false},
         }) {
        SCOPED_TRACE(c.name);
        auto changed = two_objects();
        c.change(changed);
        EXPECT_EQ(pu::same_layout(two_objects(), changed), c.same_layout);
        EXPECT_EQ(pu::same_board_objects(two_objects(), changed), c.same_objects);
    }
    // A NaN never equals itself.
    auto nan = two_objects();
    nan[0].placement.width = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(pu::same_layout(nan, nan));
    EXPECT_FALSE(pu::same_board_objects(nan, nan));
}

TEST(ProductCompare, TheRejoinedFirstObjectMustBeExactlyAtTheSavedPlacement) {
    struct Case {
        const char* name;
        std::function<void(pu::Layout&)> change;
        std::optional<std::string> failure;  // the start of the text
    };
    for (const auto& c : std::vector<Case>{
             {"same", [](pu::Layout&) {}, std::nullopt},
             {"another label only", [](pu::Layout& l) { l[0].label = "旧名"; }, std::nullopt},
             {"the second object moved", [](pu::Layout& l) { l[1].placement.x += 5; }, std::nullopt},
             {"height in the last bit",
              [](pu::Layout& l) { l[0].placement.height = std::nextafter(l[0].placement.height, 0.0f); },
              "rejoined board did not restore saved placement"},
             {"empty", [](pu::Layout& l) { l.clear(); }, "rejoined board holds no object"},
         }) {
        SCOPED_TRACE(c.name);
        auto student = two_objects();
        c.change(student);
        const auto difference = pu::saved_placement_difference(two_objects(), student);
        ASSERT_EQ(difference.has_value(), c.failure.has_value()) << difference.value_or("");
        if (c.failure) {
            EXPECT_TRUE(difference->starts_with(*c.failure)) << *difference;
        }
    }
    // The text carries both placements, exact enough to show the last bit.
    auto student = two_objects();
    student[0].placement.height = std::nextafter(180.0f, 0.0f);
    const auto text = pu::saved_placement_difference(two_objects(), student).value_or("");
    EXPECT_NE(text.find("height: 180,"), std::string::npos) << text;
    EXPECT_NE(text.find("height: 179.99998"), std::string::npos) << text;
}

TEST(ProductCompare, PlayersAgreeWithinTheToleranceOnlyWhenNeitherSeeks) {
    const core::Uuid video = core::Uuid::random();
    auto player = [](double position, bool playing, bool seeking) {
        scene::video::VideoPlayerState s;
        s.ready = true;
        s.position = position;
        s.playing = playing;
        s.seeking = seeking;
        return s;
    };
    struct Case {
        const char* name;
        pu::Players teacher, student;
        double tolerance;
        bool converged;
    };
    for (const auto& c : std::vector<Case>{
             {"none on either board", {}, {}, pu::PERMISSION_PLAYER_TOLERANCE, true},
             {"0.34 s apart", {{video, player(7.0, true, false)}}, {{video, player(7.34, true, false)}},
              pu::PERMISSION_PLAYER_TOLERANCE, true},
             {"0.36 s apart", {{video, player(7.0, true, false)}}, {{video, player(7.36, true, false)}},
              pu::PERMISSION_PLAYER_TOLERANCE, false},
             {"0.49 s apart in a phase", {{video, player(3.0, false, false)}}, {{video, player(3.49, false, false)}},
              pu::PHASE_PLAYER_TOLERANCE, true},
             {"0.49 s apart after the re-join", {{video, player(3.0, false, false)}},
              {{video, player(3.49, false, false)}}, pu::REJOIN_PLAYER_TOLERANCE, false},
             {"the student seeking", {{video, player(4.0, true, false)}}, {{video, player(4.0, true, true)}},
              pu::PHASE_PLAYER_TOLERANCE, false},
             {"the teacher seeking", {{video, player(4.0, true, true)}}, {{video, player(4.0, true, false)}},
              pu::PHASE_PLAYER_TOLERANCE, false},
             {"one paused", {{video, player(4.0, true, false)}}, {{video, player(4.0, false, false)}},
              pu::PHASE_PLAYER_TOLERANCE, false},
             {"another video", {{video, player(4.0, true, false)}}, {{core::Uuid::random(), player(4.0, true, false)}},
              pu::PHASE_PLAYER_TOLERANCE, false},
             {"a position that is no number", {{video, player(std::nan(""), true, false)}},
              {{video, player(4.0, true, false)}}, pu::PHASE_PLAYER_TOLERANCE, false},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pu::players_converged(c.teacher, c.student, c.tolerance), c.converged);
    }
}

}  // namespace
