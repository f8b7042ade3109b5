// The shared PDF view self-test: hand reading control to a student, scroll, commit,
// retry, renew, take control back and release it.
#include <cstdio>

#include "control/checks/checks.hpp"
#include "control/pdf_view/pdf_view.hpp"
#include "control/room/room.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"

namespace checks {

using control::room::member;

// Absent or of another type gives the same error; numbers are not turned into text.
core::Result<std::string> response_text(const Json& value) {
    if (!value.is_string()) return core::fail("测试响应缺少字段");
    return value.get<std::string>();
}

// Versions and lease terms arrive as decimal text, so a JSON number is refused. The text is read
// through a reference into the value, without a copy.
core::Result<std::uint64_t> response_version(const Json& value) {
    if (!value.is_string()) return core::fail("测试响应缺少字段");
    auto parsed = core::parse_decimal(value.get_ref<const std::string&>());
    if (!parsed) return core::fail("响应版本无效");
    return *parsed;
}

// Tells a missing field from one that is present but no UUID, with a separate message for each.
core::Result<core::Uuid> response_id(const Json& value) {
    if (!value.is_string()) return core::fail("测试响应缺少字段");
    auto id = core::Uuid::parse(value.get<std::string>());
    if (!id) return core::fail("响应编号无效");
    return *id;
}

// Logs in under the given role and joins the session by a plain request, without a room handle or
// its worker. The result pairs a session client for requests with the reader's identity for the
// local view model.
core::Result<ViewClient> join_view_session(std::string_view address, std::string_view tenant,
                                           std::string_view session_id, std::string_view role) {
    auto client = control::ControlClient::create(address);
    if (!client) return core::fail(std::move(client.error()));
    if (auto r = control::dev_login(*client, role); !r) return core::fail(std::move(r.error()));
    // The path is built before the session id is checked, but nothing is sent until the check has
    // passed.
    auto path = control::tenant_path(tenant, "sessions/" + std::string(session_id) + "/join");
    if (!path) return core::fail(std::move(path.error()));
    // The session id comes from outside: as a UUID it is one path segment.
    if (!core::Uuid::parse(session_id)) return core::fail("课堂编号无效");
    auto answer = client->request<Json>("POST", *path,
                                        control::room::session_join_body(core::Uuid::random().to_string(), "self", true));
    if (!answer) return core::fail(std::move(answer.error()));
    const Json& participant = member(*answer, "participant");
    const Json& connection = member(*answer, "connection");
    auto participant_id = response_id(member(participant, "id"));
    if (!participant_id) return core::fail(std::move(participant_id.error()));
    auto participant_version = response_version(member(participant, "version"));
    if (!participant_version) return core::fail(std::move(participant_version.error()));
    auto connection_id = response_id(member(connection, "id"));
    if (!connection_id) return core::fail(std::move(connection_id.error()));
    auto lease = response_version(member(connection, "leaseTerm"));
    if (!lease) return core::fail(std::move(lease.error()));
    // The connection id and lease term are kept twice: as the service's own text for later
    // requests, and parsed for the identity.
    auto connection_text = response_text(member(connection, "id"));
    if (!connection_text) return core::fail(std::move(connection_text.error()));
    auto lease_text = response_text(member(connection, "leaseTerm"));
    if (!lease_text) return core::fail(std::move(lease_text.error()));
    return ViewClient{
        control::room::SessionClient{*client, std::string(tenant), std::string(session_id), *connection_text,
                                     *lease_text},
        model::ReadingIdentity{*participant_id, *connection_id, *participant_version, *lease}};
}

// Passes reading control from the teacher to the student, back to the teacher and then to nobody.
// Meanwhile the student scrolls, commits, retries and renews. It needs an existing room with a PDF
// instance, named by the four settings, and creates neither.
core::Status pdf_view_smoke() {
    namespace pv = control::pdf_view;
    std::string values[4];
    // The order fixes the indexes used below: 0 address, 1 tenant, 2 session, 3 instance.
    const char* names[4] = {"YALO_CLASSROOM_URL", "YALO_VIEW_TENANT", "YALO_VIEW_ROOM", "YALO_VIEW_INSTANCE"};
    for (int i = 0; i < 4; ++i) {
        auto value = core::env(names[i]);
        if (!value || !core::is_valid_utf8(*value)) return core::fail(std::string("缺少测试参数 ") + names[i]);
        values[i] = *value;
    }
    auto instance = core::Uuid::parse(values[3]);
    if (!instance) return core::fail("素材编号无效");

    auto teacher = join_view_session(values[0], values[1], values[2], "teacher");
    if (!teacher) return core::fail(std::move(teacher.error()));
    auto student = join_view_session(values[0], values[1], values[2], "student");
    if (!student) return core::fail(std::move(student.error()));

    auto initial = pv::send(teacher->session, *instance, "", std::nullopt);
    if (!initial) return core::fail(std::move(initial.error()));
    // A change of control names the control epoch from the latest state known here; the two later
    // changes do the same with newer states.
    auto granted = pv::set_control(teacher->session, *instance, initial->control_epoch.value(),
                                   student->identity.participant_id);
    if (!granted) return core::fail(std::move(granted.error()));
    // The student fetches the state itself after the grant, so its local reading starts from what
    // the service shows the student.
    auto first_view = pv::send(student->session, *instance, "", std::nullopt);
    if (!first_view) return core::fail(std::move(first_view.error()));
    auto reading = pv::SharedReading::from_state(*first_view);
    if (!reading) return core::fail(std::move(reading.error()));

    // Both targets are copies of the granted position with only the vertical point changed, to 0.7
    // and 0.9, so they can be told apart by that value.
    model::Anchor a1 = granted->anchor;
    a1.point.y = 0.7;
    model::Anchor a2 = granted->anchor;
    a2.point.y = 0.9;
    auto m1 = reading->move_view(a1, student->identity, 0);
    if (!m1) return core::fail(std::move(m1.error()));
    // The second move is made before the first is sent, so the confirmation of the first arrives
    // when the local view has already moved on.
    auto m2 = reading->move_view(a2, student->identity, 0);
    if (!m2) return core::fail(std::move(m2.error()));

    auto c1 = pv::update_view(student->session, *instance, *m1);
    if (!c1) return core::fail(std::move(c1.error()));
    if (auto r = reading->apply_state(*c1); !r) return core::fail(std::move(r.error()));
    // The late confirmation of 0.7 must not pull the reader back; the local view stays at 0.9.
    if (!reading->current_view(student->identity, 0).equals(m2->anchor)) return core::fail("迟到确认回退了本地视野");

    auto second = pv::update_view(student->session, *instance, *m2);
    if (!second) return core::fail(std::move(second.error()));
    // Hands over a copy because the answer is still needed for the retry and renewal checks.
    if (auto r = reading->apply_state(second->copy()); !r) return core::fail(std::move(r.error()));
    // Once the last move is confirmed, nothing may be left to send. This is judged only while the
    // student still holds control in the confirmed state.
    if (model::Controller::is_held_by(reading->confirmed().controller, student->identity, 0) && reading->pending())
        return core::fail("确认后仍保留待提交视野");

    // Sends the same move again, as after a lost answer. The reply must equal the first one, so a
    // retry creates no new version.
    auto retried = pv::update_view(student->session, *instance, *m2);
    if (!retried) return core::fail(std::move(retried.error()));
    if (!retried->equals(*second)) return core::fail("重复提交创建了新版本");

    auto renewed = pv::renew(student->session, *instance, *second);
    if (!renewed) return core::fail(std::move(renewed.error()));
    // Renewing control must raise the revision strictly; an equal one fails.
    if (!(renewed->revision > second->revision)) return core::fail("续租未更新版本");

    auto transferred = pv::set_control(teacher->session, *instance, renewed->control_epoch.value(),
                                       teacher->identity.participant_id);
    if (!transferred) return core::fail(std::move(transferred.error()));
    // The very move that was accepted twice is now refused, since control has passed to the
    // teacher.
    if (auto r = expect_refusal(pv::update_view(student->session, *instance, *m2), "旧控制者仍可写入"); !r) return r;

    // No participant is named, so control goes back to nobody.
    auto released = pv::set_control(teacher->session, *instance, transferred->control_epoch.value(), std::nullopt);
    if (!released) return core::fail(std::move(released.error()));
    // Releasing clears the holder but keeps the place: the position must still be the student's
    // last one, at 0.9.
    if (released->controller || !released->anchor.equals(m2->anchor)) return core::fail("释放或恢复阅读位置失败");
    auto restored = pv::send(student->session, *instance, "", std::nullopt);
    if (!restored) return core::fail(std::move(restored.error()));
    // The student's fresh read must match the teacher's answer in full, so both sides agree on the
    // final state.
    if (!restored->equals(*released)) return core::fail("释放或恢复阅读位置失败");

    const std::string line = "PDF_VIEW_SMOKE_OK: grant, optimistic scroll, commit, retry, renew, transfer, release, restore\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return core::ok();
}

}  // namespace checks
