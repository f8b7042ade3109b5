/*
 * Builds the classroom requests and estimates the service's clock. A request checks the ids that
 * arrive as text, forms its path through classroom_path, adds the connection id and lease term if
 * it changes the board, and goes out through the session's client; the first failure is handed
 * back unchanged. For the clock, fetch_with_clock stamps an answer with timing fields,
 * ServerClock::observe_at takes them in as a sample, and now_ms_at and estimate_ms_at extend that
 * sample with the steady clock.
 */
#include "control/scene/scene.hpp"

#include <cmath>
#include <limits>

#include "control/materials.hpp"
#include "model/reading.hpp"

namespace control::scene {

namespace {

using Monotonic = std::chrono::steady_clock;

double ms_since(Monotonic::time_point start) {
    return std::chrono::duration<double, std::milli>(Monotonic::now() - start).count();
}

// None unless the value is an object whose member is a JSON number; a number written as a string
// does not count.
std::optional<double> number_member(const Json& value, std::string_view key) {
    if (!value.is_object()) return std::nullopt;
    auto it = value.find(key);
    if (it == value.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

void add_lease(Json& body, const SessionClient& session) {
    body["connectionId"] = session.connection_id;
    body["leaseTerm"] = session.lease_term;
}

// The id arrives as text and becomes part of a request path, so anything that does not parse as a
// UUID is stopped before a path is built. On success the caller's spelling is kept.
core::Result<std::string> checked_instance(std::string_view instance) {
    if (!core::Uuid::parse(instance)) return core::fail(std::string(texts::BAD_INSTANCE_ID));
    return std::string(instance);
}

// Sent along with the manifest when content is fetched, to say which session and material instance
// the read is for.
Json read_context(const SessionClient& session, std::string_view instance) {
    Json context = Json::object();
    context["kind"] = "classroom";
    context["classSessionId"] = session.session_id;
    context["materialInstanceId"] = std::string(instance);
    return context;
}

core::Result<Json> get_manifest(const SessionClient& session, std::string_view instance) {
    auto id = checked_instance(instance);
    if (!id) return core::fail(std::move(id.error()));
    auto path = classroom_path(session, "materials/" + *id + "/manifest");
    if (!path) return core::fail(std::move(path.error()));
    return session.client.request<Json>("GET", *path);
}

}  // namespace

std::string_view kind_path(ObjectKind kind) { return kind == ObjectKind::Material ? "materials" : "live-videos"; }

core::Result<std::string> classroom_path(const SessionClient& session, std::string_view rest) {
    // Every classroom request passes through this check, so text that is no UUID cannot add path
    // segments of its own.
    if (!core::Uuid::parse(session.session_id)) return core::fail(std::string(texts::BAD_SESSION_ID));
    return materials::asset_path(session.tenant, "classrooms/" + session.session_id + "/" + std::string(rest));
}

core::Result<Json> post_with_lease(const SessionClient& session, std::string_view rest, Json body) {
    // Members can only be set on an object, so any other JSON value, null included, is replaced by
    // an empty one. The lease fields are added afterwards and overwrite members of the same name
    // in the caller's body.
    if (!body.is_object()) body = Json::object();
    add_lease(body, session);
    auto path = classroom_path(session, rest);
    if (!path) return core::fail(std::move(path.error()));
    return session.client.request<Json>("POST", *path, std::move(body));
}

// For a live video the path ends in "live-videos/{object}/placement". The object id is already a
// Uuid here and needs no check of its own.
core::Result<Json> move_object(const SessionClient& session, ObjectKind kind, const core::Uuid& object,
                               const std::string& expected_object_revision, Json placement) {
    Json body = Json::object();
    body["expectedObjectRevision"] = expected_object_revision;
    body["placement"] = std::move(placement);
    return post_with_lease(session, std::string(kind_path(kind)) + "/" + object.to_string() + "/placement",
                           std::move(body));
}

core::Result<Json> remove_object(const SessionClient& session, ObjectKind kind, const core::Uuid& object,
                                 const std::string& expected_object_revision) {
    Json body = Json::object();
    body["expectedObjectRevision"] = expected_object_revision;
    return post_with_lease(session, std::string(kind_path(kind)) + "/" + object.to_string() + "/remove",
                           std::move(body));
}

// The caller chooses the id of the new object. The source decides both the endpoint and which id
// members the body carries.
core::Result<Json> insert_object(const SessionClient& session, const InsertSource& source,
                                 const core::Uuid& instance, Json placement,
                                 const std::string& expected_scene_revision) {
    Json body = Json::object();
    body["instanceId"] = instance.to_string();
    body["placement"] = std::move(placement);
    body["expectedSceneRevision"] = expected_scene_revision;
    if (const auto* live = std::get_if<LiveVideo>(&source)) {
        body["participantId"] = live->participant_id.to_string();
        return post_with_lease(session, "live-videos", std::move(body));
    }
    // InsertSource has two alternatives and LiveVideo has returned above, so this get finds its
    // type.
    const auto& file = std::get<FromPreparation>(source);
    body["preparationSnapshotId"] = file.preparation_snapshot_id.to_string();
    body["itemId"] = file.item_id.to_string();
    return post_with_lease(session, "materials/from-preparation", std::move(body));
}

core::Result<Json> set_material_page(const SessionClient& session, std::string_view instance,
                                     const std::string& expected_object_revision, const std::string& page_id,
                                     Json placement) {
    // Unlike move_object this takes the instance as text, so it is checked before it enters the
    // path.
    auto id = checked_instance(instance);
    if (!id) return core::fail(std::move(id.error()));
    Json body = Json::object();
    add_lease(body, session);
    body["expectedObjectRevision"] = expected_object_revision;
    body["pageId"] = page_id;
    body["placement"] = std::move(placement);
    auto path = classroom_path(session, "materials/" + *id + "/page");
    if (!path) return core::fail(std::move(path.error()));
    return session.client.request<Json>("POST", *path, std::move(body));
}

core::Result<Json> set_playback(const SessionClient& session, const core::Uuid& object,
                                const std::string& expected_object_revision, bool playing,
                                std::uint64_t position_ms) {
    Json body = Json::object();
    add_lease(body, session);
    body["expectedObjectRevision"] = expected_object_revision;
    body["playing"] = playing;
    body["positionMs"] = position_ms;
    auto path = classroom_path(session, "materials/" + object.to_string() + "/playback");
    if (!path) return core::fail(std::move(path.error()));
    return session.client.request<Json>("POST", *path, std::move(body));
}

core::Result<Json> get_ink(const SessionClient& session, const core::Uuid& ink) {
    auto path = classroom_path(session, "ink/" + ink.to_string());
    if (!path) return core::fail(std::move(path.error()));
    return session.client.request<Json>("GET", *path);
}

// Goes through fetch_with_clock, so a scene answer can also serve as a sample for
// ServerClock::observe.
core::Result<Json> fetch_scene(const SessionClient& session) {
    auto path = classroom_path(session, "scene");
    if (!path) return core::fail(std::move(path.error()));
    return fetch_with_clock(session.client, *path);
}

core::Result<MaterialContent> fetch_material_content(const SessionClient& session, std::string_view instance) {
    auto manifest = get_manifest(session, instance);
    if (!manifest) return core::fail(std::move(manifest.error()));
    // A manifest that is not an object has no members to search. The test below asks is_object
    // again first, so the iterator is compared only when it came from find.
    const auto kind = manifest->is_object() ? manifest->find("kind") : manifest->end();
    // A web link has no original to download, so its manifest is returned with empty bytes.
    if (manifest->is_object() && kind != manifest->end() && kind->is_string() && kind->get<std::string>() == "web_link")
        return MaterialContent{std::move(*manifest), {}};
    auto bytes = materials::fetch_original(session.client, session.tenant, *manifest, read_context(session, instance));
    if (!bytes) return core::fail(std::move(bytes.error()));
    return MaterialContent{std::move(*manifest), std::move(*bytes)};
}

core::Result<std::string> fetch_material_image(const SessionClient& session, std::string_view instance) {
    auto manifest = get_manifest(session, instance);
    if (!manifest) return core::fail(std::move(manifest.error()));
    return materials::fetch_image(session.client, session.tenant, *manifest, read_context(session, instance));
}

// ---- the service clock --------------------------------------------------------------

void add_clock_fields(Json& answer, double round_trip_ms, double receipt_ms) {
    // An answer without a readable "serverTime" stays as it was, and observe_at then ignores it
    // for want of a receipt time.
    if (!answer.is_object()) return;
    auto it = answer.find("serverTime");
    if (it == answer.end() || !it->is_string()) return;
    auto server = model::rfc3339_to_ms(it->get<std::string>());
    if (!server) return;
    // Assumes the service read its clock halfway through the round trip. With 80 ms, the server
    // time at receipt is serverTime + 40 and the uncertainty is 250 + 40 = 290 ms.
    const double half = round_trip_ms * 0.5;
    answer["_serverUncertaintyMs"] = 250.0 + half;
    answer["_serverAtReceiptMs"] = static_cast<double>(*server) + half;
    answer["_receiptTimeMs"] = receipt_ms;
}

core::Result<Json> fetch_with_clock(const ControlClient& client, const std::string& path) {
    // The steady clock measures the round trip, so setting the wall clock meanwhile cannot distort
    // it. The receipt time is wall-clock time, which observe_at compares with its own.
    const auto t0 = Monotonic::now();
    auto answer = client.request<Json>("GET", path);
    if (!answer) return answer;
    add_clock_fields(*answer, ms_since(t0), ServerClock::wall_ms());
    return answer;
}

double ServerClock::wall_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const double ms = std::chrono::duration<double, std::milli>(since).count();
    // A system clock set before 1970 counts as 0.
    return ms < 0 ? 0 : ms;
}

void ServerClock::observe_at(const Json& sample, double wall_now_ms, Monotonic::time_point mono_now) {
    auto receipt = number_member(sample, "_receiptTimeMs");
    if (!receipt) return;
    // Only a sample received later than the stored one is taken, so observing the same answer
    // twice changes nothing. The stored time starts at 0, which makes a receipt time of 0 or less
    // no sample.
    if (receipt_ms_ >= *receipt) return;
    auto server = number_member(sample, "_serverAtReceiptMs");
    if (!server) return;
    // Brings the server time forward by the sample's age. The clamp limits what a wall-clock jump
    // can do: a negative age counts as 0, and more than 10 s as 10 s.
    const double elapsed = std::clamp(wall_now_ms - *receipt, 0.0, 10000.0);
    server_ms_ = *server + elapsed;
    at_ = mono_now;
    receipt_ms_ = *receipt;
    // May be absent; now_ms_at then gives none, while estimate_ms_at still works.
    uncertainty_ms_ = number_member(sample, "_serverUncertaintyMs");
}

std::optional<std::int64_t> ServerClock::now_ms_at(Monotonic::time_point mono_now) const {
    if (!at_ || !uncertainty_ms_) return std::nullopt;
    const double e = std::chrono::duration<double>(mono_now - *at_).count();
    // Leans late on purpose: adds the uncertainty and 1 ms per elapsed second for drift, then
    // rounds up. With server time 1000, uncertainty 290 and 2 s elapsed: 1000 + 2000 + 290 + 2 =
    // 3292.
    const double value = std::ceil(server_ms_ + e * 1000.0 + *uncertainty_ms_ + e);
    if (std::isnan(value)) return 0;
    // As a double this limit is 2 to the 63rd, the first value that does not fit. Casting an
    // out-of-range double is undefined, so both ends are cut off first.
    if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

std::optional<std::int64_t> ServerClock::estimate_ms_at(Monotonic::time_point mono_now) const {
    if (!at_) return std::nullopt;
    // No margin and rounded down: the sample with server time 1000 gives 3000 after 2 s.
    const double value = std::floor(server_ms_ + std::chrono::duration<double, std::milli>(mono_now - *at_).count());
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

}  // namespace control::scene
