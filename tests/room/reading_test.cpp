// The shared-reading requests against the stand-in's seeded class session: an answer
// is taken in only when it is a sound state of the instance and session asked for, and
// a move outside the ranges never leaves the client.
#include <gtest/gtest.h>

#include "control/checks/checks.hpp"
#include "control/pdf_view/pdf_view.hpp"
#include "core/uuid.hpp"
#include "support/stand_in.hpp"

namespace {

namespace pv = control::pdf_view;
using control::Json;

template <class T>
std::string error_of(const core::Result<T>& result) {
    // A success becomes a text of its own, so an answer wrongly taken in shows up as a mismatch in
    // the same comparison.
    return result ? std::string("<succeeded>") : result.error();
}

TEST(ReadingRequests, AnswersOfAnotherSourceOrOutOfRangeAreRefused) {
    yalo::test::StandIn service({"--seed-reading"});
    const auto seed = service.call("GET", "_test/seed-reading");
    ASSERT_EQ(seed.status, 200);
    auto teacher = checks::join_view_session(service.url(), seed.body["tenantId"].get<std::string>(),
                                             seed.body["classSessionId"].get<std::string>(), "teacher");
    ASSERT_TRUE(teacher) << teacher.error();
    const auto instance = *core::Uuid::parse(seed.body["instanceId"].get<std::string>());
    auto plain = pv::send(teacher->session, instance, "", std::nullopt);
    ASSERT_TRUE(plain) << plain.error();

    Json far = plain->anchor.to_json();
    // All other anchor fields stay those of an accepted answer, so the zoom alone can cause the
    // refusal.
    far["zoom"] = 8.5;
    // The controller is the teacher's real identity; only the expiry cannot be read as a time.
    const Json lapsed{{"participantId", teacher->identity.participant_id.to_string()},
                      {"participantVersion", std::to_string(teacher->identity.participant_version)},
                      {"connectionId", teacher->identity.connection_id.to_string()},
                      {"leaseTerm", std::to_string(teacher->identity.lease_term)},
                      {"expiresAt", "tomorrow"}};
    struct Case {
        const char* key;
        Json value;
        std::string_view error;
    } cases[] = {
        {"instanceId", core::Uuid::random().to_string(), pv::texts::WRONG_SOURCE},
        {"classSessionId", core::Uuid::random().to_string(), pv::texts::WRONG_SOURCE},
        {"anchor", far, pv::texts::ANCHOR_RANGE},
        {"controller", lapsed, pv::texts::BAD_EXPIRY},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(service
                      .call("POST", "_test/faults",
                            {{"match", "/view"}, {"method", "GET"}, {"mode", "replaced"}, {"key", c.key},
                             {"value", c.value}})
                      .status,
                  200);
        EXPECT_EQ(error_of(pv::send(teacher->session, instance, "", std::nullopt)), c.error) << c.key;
    }
    // An unaltered answer is accepted again, so the refusals left the session usable.
    EXPECT_TRUE(pv::send(teacher->session, instance, "", std::nullopt)) << "each answer was changed once";

    service.clear_requests();
    // Epoch and next sequence are the right ones, which leaves the zoom of 0.49 as the only ground
    // for refusal.
    pv::ReadingMove move{plain->control_epoch.value(), plain->sequence.value() + 1, plain->anchor};
    move.anchor.zoom = 0.49;
    EXPECT_EQ(error_of(pv::update_view(teacher->session, instance, move)), pv::texts::ANCHOR_RANGE);
    EXPECT_TRUE(service.requests().empty()) << service.requests().dump();

    // A release names no owner: the service ends the control in a new epoch.
    auto released = pv::set_control(teacher->session, instance, plain->control_epoch.value(), std::nullopt);
    ASSERT_TRUE(released) << released.error();
    EXPECT_FALSE(released->controller);
    // Exactly one step from the baseline: neither the refused answers nor the unsent move advanced
    // the epoch.
    EXPECT_EQ(released->control_epoch.value(), plain->control_epoch.value() + 1);
}

}  // namespace
