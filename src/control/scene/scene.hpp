#pragma once
// The classroom requests of the asset service: board writes under the connection
// lease, scene and ink reads, material contents, and the service clock estimate.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "control/client.hpp"
#include "control/room/session_client.hpp"
#include "core/uuid.hpp"

namespace control::scene {

using room::SessionClient;

enum class ObjectKind { Material, LiveVideo };
std::string_view kind_path(ObjectKind kind);  // "materials" or "live-videos"

// Where a new board object comes from.
struct FromPreparation {
    core::Uuid preparation_snapshot_id;
    core::Uuid item_id;
};
struct LiveVideo {
    core::Uuid participant_id;
};
using InsertSource = std::variant<FromPreparation, LiveVideo>;

// "asset-api/v1/tenants/{tenant}/classrooms/{session}/{rest}".
core::Result<std::string> classroom_path(const SessionClient& session, std::string_view rest);

core::Result<Json> post_with_lease(const SessionClient& session, std::string_view rest, Json body);
core::Result<Json> move_object(const SessionClient& session, ObjectKind kind, const core::Uuid& object,
                               const std::string& expected_object_revision, Json placement);
core::Result<Json> set_material_page(const SessionClient& session, std::string_view instance,
                                     const std::string& expected_object_revision, const std::string& page_id,
                                     Json placement);
core::Result<Json> insert_object(const SessionClient& session, const InsertSource& source,
                                 const core::Uuid& instance, Json placement,
                                 const std::string& expected_scene_revision);
core::Result<Json> remove_object(const SessionClient& session, ObjectKind kind, const core::Uuid& object,
                                 const std::string& expected_object_revision);
core::Result<Json> set_playback(const SessionClient& session, const core::Uuid& object,
                                const std::string& expected_object_revision, bool playing,
                                std::uint64_t position_ms);
core::Result<Json> get_ink(const SessionClient& session, const core::Uuid& ink);
core::Result<Json> fetch_scene(const SessionClient& session);

struct MaterialContent {
    Json manifest;
    std::string bytes;  // empty for a web link
};
core::Result<MaterialContent> fetch_material_content(const SessionClient& session, std::string_view instance);
core::Result<std::string> fetch_material_image(const SessionClient& session, std::string_view instance);

// A GET that times its round trip and adds "_serverUncertaintyMs",
// "_serverAtReceiptMs" and "_receiptTimeMs" when the answer names its "serverTime".
core::Result<Json> fetch_with_clock(const ControlClient& client, const std::string& path);
// The clock fields for an answer, given the round trip and the wall-clock time of receipt.
void add_clock_fields(Json& answer, double round_trip_ms, double receipt_ms);

// The shared board's estimate of the service clock.
class ServerClock {
public:
    using Monotonic = std::chrono::steady_clock;

    void observe(const Json& sample) { observe_at(sample, wall_ms(), Monotonic::now()); }
    std::optional<std::int64_t> now_ms() const { return now_ms_at(Monotonic::now()); }

    // The same with the clocks given (tests).
    void observe_at(const Json& sample, double wall_now_ms, Monotonic::time_point mono_now);
    std::optional<std::int64_t> now_ms_at(Monotonic::time_point mono_now) const;
    // The plain estimate, without the uncertainty margin of the leases: the sampled
    // server time plus the monotonic time since (video positions).
    std::optional<std::int64_t> estimate_ms_at(Monotonic::time_point mono_now) const;

    static double wall_ms();

private:
    std::optional<double> uncertainty_ms_;
    double server_ms_ = 0;
    std::optional<Monotonic::time_point> at_;
    double receipt_ms_ = 0;
};

namespace texts {
inline constexpr std::string_view BAD_SESSION_ID = "课堂编号无效";
inline constexpr std::string_view BAD_INSTANCE_ID = "素材实例编号无效";
}  // namespace texts

}  // namespace control::scene
