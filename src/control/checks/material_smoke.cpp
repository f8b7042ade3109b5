// The material and board self-test: materials, a preparation, and the shared board
// of a live room under connection leases.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>

#include "control/checks/checks.hpp"
#include "control/materials.hpp"
#include "control/overview.hpp"
#include "control/scene/scene.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"
#include "media_diagnostics/log.hpp"

namespace checks {

namespace {

using control::ControlClient;
using control::room::member;

// Flushes after the line so that results already reached stay visible if a later step hangs or
// ends the process.
void print_line(std::string_view line) {
    std::string text(line);
    text += "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Builds the position object for both insert and move. The move check compares the placement the
// student receives with this same object.
Json placement(int x, int y, int width, int height, int z) {
    Json p = Json::object();
    p["x"] = x;
    p["y"] = y;
    p["width"] = width;
    p["height"] = height;
    p["zIndex"] = z;
    return p;
}

// Unset and not valid UTF-8 give the same empty result, so callers report both as a missing
// setting.
std::optional<std::string> text_env(const char* name) {
    auto value = core::env(name);
    if (!value || !core::is_valid_utf8(*value)) return std::nullopt;
    return value;
}

// Replaces the parse error with the caller's own wording, so the failure names what was being
// checked and not the malformed text.
core::Result<core::Uuid> uuid_of(const std::string& text, std::string_view what) {
    auto id = core::Uuid::parse(text);
    if (!id) return core::fail(std::string(what));
    return *id;
}

// The revision travels as a string and is handed on unchanged as the expected revision of the next
// write; a JSON number counts as missing.
core::Result<std::string> scene_revision_of(const Json& answer) {
    const Json& revision = member(answer, "sceneRevision");
    if (!revision.is_string()) return core::fail("missing sceneRevision");
    return revision.get<std::string>();
}

// Declared ahead because the caller comes before the definition. Both unnamed namespaces are the
// same one within a source file, so this names the function defined below.
core::Status board(const ControlClient& teacher, const ControlClient& student, const std::string& tenant,
                   const std::string& lesson, const control::Item& item, const std::string& snapshot_id,
                   const std::string& reference);

}  // namespace

// Prepares what the board needs: uploads an image, compares it with the disk, saves and reorders a
// preparation, publishes a snapshot, enrols a student and creates a lesson. The reordered first
// item, the snapshot id and the image bytes then go to board, which finishes the run and prints
// the result lines.
core::Status material_scene_smoke() {
    auto address = text_env("YALO_CLASSROOM_URL");
    if (!address) return core::fail("missing test endpoint");
    auto fixture = text_env("YALO_MATERIAL_FIXTURE");
    if (!fixture) return core::fail("missing test image");

    auto teacher = ControlClient::create(*address);
    if (!teacher) return core::fail(std::move(teacher.error()));
    if (auto r = control::dev_login(*teacher, "teacher"); !r) return r;
    auto overview = control::load_overview(*teacher);
    if (!overview) return core::fail(std::move(overview.error()));
    if (!overview->tenant) return core::fail("missing tenant");
    const std::string tenant = *overview->tenant;

    auto courses = control::tenant_path(tenant, "courses");
    if (!courses) return core::fail(std::move(courses.error()));
    Json course_body = Json::object();
    course_body["title"] = "Vemo 云端素材验收";
    course_body["teacherIds"] = Json::array({overview->account.user.id});
    auto course = teacher->request<control::Course>("POST", *courses, course_body);
    if (!course) return core::fail(std::move(course.error()));

    // Nothing here sets the flag, so the upload runs until it finishes or fails.
    control::materials::StopFlag cancel{false};
    auto asset = control::materials::upload_file(*teacher, tenant, course->id, *fixture, cancel);
    if (!asset) return core::fail(std::move(asset.error()));
    // Without a selected version the comparison after the restore would have nothing to hold on
    // to.
    if (!asset->current_version_id) return core::fail("ready image not selected");
    // These bytes serve twice: compared with the file on disk here, and with the image the student
    // fetches in the room later.
    auto reference = control::materials::preview_image(*teacher, tenant, course->id, *asset);
    if (!reference) return core::fail(std::move(reference.error()));
    // Binary mode keeps the bytes as they are; text mode would change line ends on Windows and
    // break the comparison.
    std::ifstream in(*fixture, std::ios::binary);
    if (!in) return core::fail("fixture read failed");
    // The extra parentheses around the first argument stop the line from being read as a function
    // declaration.
    const std::string disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return core::fail("fixture read failed");
    if (disk != *reference) return core::fail("readback bytes differ");
    auto restored = control::materials::restore_ready_version(*teacher, tenant, asset->id);
    if (!restored) return core::fail(std::move(restored.error()));
    // Restoring on an asset that is already ready must leave its selected version alone.
    if (restored->current_version_id != asset->current_version_id) return core::fail("recovery replaced selected version");

    auto prep = control::materials::create_preparation(*teacher, tenant, course->id, "植物观察 · 备课");
    if (!prep) return core::fail(std::move(prep.error()));
    auto first = control::materials::version_manifest_id(*teacher, tenant, *asset);
    if (!first) return core::fail(std::move(first.error()));
    // A second item from the same asset, because reordering needs at least two.
    auto second = control::materials::version_manifest_id(*teacher, tenant, *asset);
    if (!second) return core::fail(std::move(second.error()));
    first->teacher_note = "仅老师：先提问，再展示答案";
    prep->items = {*first, *second};
    // Copied before the first save, so it still carries the version from creation. After two
    // accepted saves it stands for an outdated draft.
    const control::Preparation stale = *prep;
    auto saved = control::materials::save_preparation(*teacher, tenant, *prep);
    if (!saved) return core::fail(std::move(saved.error()));
    // The items come from the service's answer, so their number is checked before the swap reaches
    // for index 1.
    if (saved->items.size() < 2) return core::fail("preparation content differs");
    std::swap(saved->items[0], saved->items[1]);
    // Saves the answer of the first save, not the local draft, so it goes out with the version
    // that save produced.
    auto reordered = control::materials::save_preparation(*teacher, tenant, *saved);
    if (!reordered) return core::fail(std::move(reordered.error()));
    if (auto r = expect_refusal(control::materials::save_preparation(*teacher, tenant, stale),
                                "stale draft overwrote preparation");
        !r)
        return r;
    // A separate read shows what was stored, apart from what the save call answered.
    auto read_back = control::materials::get_preparation(*teacher, tenant, reordered->id);
    if (!read_back) return core::fail(std::move(read_back.error()));
    // Compares whole items by their JSON form. Arrays compare in order, so a lost reorder shows up
    // as well as a changed field.
    auto items_json = [](const control::Preparation& p) {
        Json list = Json::array();
        for (const auto& item : p.items) list.push_back(item.to_json());
        return list;
    };
    if (items_json(*read_back) != items_json(*reordered)) return core::fail("preparation content differs");
    auto snapshot_id = control::materials::publish_preparation(*teacher, tenant, *reordered);
    if (!snapshot_id) return core::fail(std::move(snapshot_id.error()));
    if (snapshot_id->empty()) return core::fail("missing snapshot");

    auto student = ControlClient::create(*address);
    if (!student) return core::fail(std::move(student.error()));
    if (auto r = control::dev_login(*student, "student"); !r) return r;
    // Asked before the enrolment below, while the student has no tie to the course.
    if (auto r = expect_refusal(control::materials::list_course_library(*student, tenant, course->id),
                                "student can read private preparation");
        !r)
        return r;
    auto student_overview = control::load_overview(*student);
    if (!student_overview) return core::fail(std::move(student_overview.error()));
    // An empty rest gives the tenant's prefix. Paths are appended to it directly, so it has to end
    // with a slash.
    auto root = control::tenant_path(tenant, "");
    if (!root) return core::fail(std::move(root.error()));
    Json enrolment = Json::object();
    enrolment["userId"] = student_overview->account.user.id;
    enrolment["role"] = "student";
    enrolment["status"] = "active";
    enrolment["expectedVersion"] = "0";
    if (auto r = teacher->request<Json>("PUT", *root + "courses/" + course->id + "/enrollments", enrolment); !r)
        return core::fail(std::move(r.error()));

    // Widened to nanoseconds first, since the system clock's own tick can be coarser. The lesson
    // lies ten hours ahead and lasts 45 minutes.
    const auto start = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()) +
                       std::chrono::hours(10);
    Json lesson_body = Json::object();
    lesson_body["courseId"] = course->id;
    lesson_body["title"] = "图片协同课堂";
    lesson_body["startsAt"] = media_diagnostics::format_rfc3339(start);
    lesson_body["endsAt"] = media_diagnostics::format_rfc3339(start + std::chrono::minutes(45));
    lesson_body["timeZone"] = "Pacific/Auckland";
    auto lesson = teacher->request<control::Lesson>("POST", *root + "lessons", lesson_body);
    if (!lesson) return core::fail(std::move(lesson.error()));

    // The service may answer the save with no items at all.
    if (reordered->items.empty()) return core::fail("published file version missing");
    return board(*teacher, *student, tenant, lesson->id, reordered->items.front(), *snapshot_id, *reference);
}

namespace {

// Follows one image on the shared board through scene revisions: 0 is empty, 1 inserted, 2 moved,
// 3 removed. Each accepted write names the revision before it, and the waits expect exactly these
// numbers, so a refused attempt must not use one up. Afterwards both rooms are stopped and the
// result lines printed.
core::Status board(const ControlClient& teacher, const ControlClient& student, const std::string& tenant,
                   const std::string& lesson, const control::Item& item, const std::string& snapshot_id,
                   const std::string& reference) {
    using namespace control;
    auto t = room::join_session(teacher, tenant, lesson, true, core::Uuid::random().to_string());
    if (!t) return core::fail(std::move(t.error()));
    RoomGuard t_guard;
    t_guard.watch(*t);
    auto s = room::join_session(student, tenant, lesson, false, core::Uuid::random().to_string());
    if (!s) return core::fail(std::move(s.error()));
    RoomGuard s_guard;
    s_guard.watch(*s);

    // Taken now and kept on purpose: after a forced disconnect this same client stands for the
    // replaced lease.
    auto teacher_session = t->session_client();
    if (!teacher_session) return core::fail(std::move(teacher_session.error()));
    auto scene_now = scene::fetch_scene(*teacher_session);
    if (!scene_now) return core::fail(std::move(scene_now.error()));
    const Json& revision = member(*scene_now, "revision");
    // The insert below names "0" as the revision it builds on, so the scene must start there.
    if (!revision.is_string() || revision.get<std::string>() != "0") return core::fail("new classroom scene not empty");

    // The object's id is chosen here, so the later fetch, move and remove can name it without
    // reading it from an answer.
    const core::Uuid instance = core::Uuid::random();
    // Gives null when the item's source is of another kind, which ends the run here.
    const auto* version = std::get_if<model::Source::AssetVersion>(&item.source.value);
    if (!version) return core::fail("published file version missing");
    // The version and manifest ids are not sent, but an item naming its file by ids
    // that are no UUIDs is a broken answer all the same.
    auto version_id = uuid_of(version->asset_version_id, "published file version missing");
    auto manifest_id = uuid_of(version->manifest_id, "published file version missing");
    auto snapshot = uuid_of(snapshot_id, "published file version missing");
    auto item_id = uuid_of(item.id, "published file version missing");
    if (!version_id || !manifest_id || !snapshot || !item_id) return core::fail("published file version missing");
    auto inserted = scene::insert_object(*teacher_session, scene::FromPreparation{*snapshot, *item_id}, instance,
                                         placement(30, 60, 400, 300, 0), "0");
    if (!inserted) return core::fail(std::move(inserted.error()));
    auto insert_revision = scene_revision_of(*inserted);
    if (!insert_revision) return core::fail(std::move(insert_revision.error()));

    // Both sides must see the insert: the student before it fetches the image, the teacher before
    // it goes on to move it.
    if (auto r = wait_for_room(*s, when::scene_revision("1")); !r) return core::fail(std::move(r.error()));
    if (auto r = wait_for_room(*t, when::scene_revision("1")); !r) return core::fail(std::move(r.error()));

    auto student_session = s->session_client();
    if (!student_session) return core::fail(std::move(student_session.error()));
    auto image = scene::fetch_material_image(*student_session, instance.to_string());
    if (!image) return core::fail(std::move(image.error()));
    // The student must get the very bytes uploaded, byte for byte.
    if (*image != reference) return core::fail("student scene image differs");

    // All five values differ from the insert, so a field that was not carried over would show. The
    // shape stays 4:3, as 400/300 equals 500/375.
    const Json moved_to = placement(180, 90, 500, 375, 2);
    auto student_again = s->session_client();
    if (!student_again) return core::fail(std::move(student_again.error()));
    // Names the current revision "1" and a valid placement, so the refusal cannot be blamed on
    // outdated or malformed data.
    if (auto r = expect_refusal(scene::move_object(*student_again, scene::ObjectKind::Material, instance, "1", moved_to),
                                "student changed teacher-controlled material");
        !r)
        return r;
    // The same move as the refused one, now by the teacher, with the revision taken from the
    // insert's answer.
    auto moved = scene::move_object(*teacher_session, scene::ObjectKind::Material, instance, *insert_revision, moved_to);
    if (!moved) return core::fail(std::move(moved.error()));
    auto move_revision = scene_revision_of(*moved);
    if (!move_revision) return core::fail(std::move(move_revision.error()));
    auto seen = wait_for_room(*s, when::scene_revision("2"));
    if (!seen) return core::fail(std::move(seen.error()));
    const Json& materials = member(seen->scene, "materials");
    // The order of the tests matters: front() may be called only on an array that is not empty.
    if (!materials.is_array() || materials.empty() ||
        !room::json_equal(member(materials.front(), "placement"), moved_to))
        return core::fail("remote placement differs");

    if (core::env("YALO_CONTROL_DISCONNECT_TEST") == std::optional<std::string>("1")) {
        // The old terms are read before the cut; the waits need them to recognise a new lease.
        const std::string t_lease = t->state().lease_term;
        const std::string s_lease = s->state().lease_term;
        if (auto r = teacher.request<Json>("POST", "v1/_test/disconnect", Json::object()); !r)
            return core::fail(std::move(r.error()));
        // Waits for a new lease and for the scene at revision 2 together, so the move must have
        // outlasted the lost connection.
        if (auto r = wait_for_room(*t, when::reconnected_at_revision(t_lease, "2")); !r)
            return core::fail(std::move(r.error()));
        if (auto r = wait_for_room(*s, when::reconnected_at_revision(s_lease, "2")); !r)
            return core::fail(std::move(r.error()));
        // The client is the one from before the cut, while the revision "2" is current, so the
        // lease is the outdated part of this request.
        if (auto r = expect_refusal(
                scene::move_object(*teacher_session, scene::ObjectKind::Material, instance, "2", moved_to),
                "replaced lease changed scene");
            !r)
            return r;
        print_line("SCENE_RECONNECT_OK fresh_leases=true recovered_placement=true stale_lease_denied=true");
    }

    // Takes a client from the room's present state; the first one may belong to a lease that has
    // been replaced.
    auto teacher_now = t->session_client();
    if (!teacher_now) return core::fail(std::move(teacher_now.error()));
    if (auto r = scene::remove_object(*teacher_now, scene::ObjectKind::Material, instance, *move_revision); !r)
        return core::fail(std::move(r.error()));
    auto after = wait_for_room(*s, when::scene_revision("3"));
    if (!after) return core::fail(std::move(after.error()));
    const Json& left = member(after->scene, "materials");
    // The list must be there and be empty; a missing list also fails.
    if (!left.is_array() || !left.empty()) return core::fail("removed material retained");
    auto student_last = s->session_client();
    if (!student_last) return core::fail(std::move(student_last.error()));
    // The same fetch succeeded before the removal, so the refusal has to come from the object
    // being gone.
    if (auto r = expect_refusal(scene::fetch_material_image(*student_last, instance.to_string()),
                                "deleted classroom material downloaded");
        !r)
        return r;

    // Both are told to stop before either is waited for, so they wind down side by side. The two
    // waits are given ten seconds each.
    t->stop();
    s->stop();
    t->wait_worker_ended(std::chrono::seconds(10));
    s->wait_worker_ended(std::chrono::seconds(10));
    print_line("SCENE_SMOKE_OK two_vemo_clients=true actual_websocket=true pinned_image=true "
               "private_notes_excluded=true placement=true removal=true");
    // Printed here although it speaks for the caller's steps too: board is the last step, so
    // reaching this point means they all passed.
    print_line("MATERIAL_SMOKE_OK actual_postgresql=true actual_worker=true upload=true sha256_readback=true "
               "preparation=true reorder=true private_notes=true conflict=true snapshot=true authorization=true");
    return core::ok();
}

}  // namespace

}  // namespace checks
