#pragma once
// The pure rules of the live room view: which media-plan changes touch this
// participant, whose ink previews are shown, what the permission switches send, who
// gets them, the side panels and how a finished chat command treats the chat field.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/response.hpp"
#include "control/room/room.hpp"
#include "scene/ink_preview.hpp"

namespace workspace::room {

using control::Json;

// Both plans agree on "mediaEpoch", "provider", "providerRoomId", "status" and on this
// participant's "bindings" entry (absent in both counts as equal).
bool media_binding_unchanged(const Json& a, const Json& b, const Json& participant_id);

// A grant's room protection before the call is joined: only "advanced" rooms check
// the signed room key. Others are joined only under the explicit development setting.
struct ProtectionCheck {
    bool join = false;
    std::string notice;  // the call notice after the check (empty: nothing to show)
};
ProtectionCheck check_room_protection(std::string_view room_protection, bool development_allowed);
// The development setting: the environment variable YALO_DEV_UNPROTECTED_ROOMS set to "1".
bool unprotected_rooms_allowed();

// The permission switches of a participant row, in their order.
struct PermissionSwitch {
    std::string_view key;    // the participant record's field
    std::string_view label;  // the row's label
};
inline constexpr PermissionSwitch PERMISSION_SWITCHES[] = {
    {"canPublishAudio", "麦克风"},
    {"canPublishVideo", "摄像头"},
    {"canWriteBoard", "白板标注"},
    {"canEditMaterials", "课件操作"},
};

// The "participant.permissions" payload for the participant of the snapshot with this
// id: its five switches under their command names, copied as the snapshot has them
// (null when missing, so the service leaves a right nobody touched as it is), the named
// one (a record field such as "canWriteBoard" or a command name such as "board") set
// to `value`. None when the
// snapshot has no such participant or the key is unknown.
std::optional<Json> permissions_payload(const Json& snapshot, const Json& participant_id, std::string_view key,
                                        bool value);

// A members-panel row offers "权限 ▾" to a connected teacher with no command waiting,
// before the class ended, for a present student.
bool offers_permission_button(const control::room::RoomState& state, const Json& row);

// The participant whose ink previews may be shown for a real-time sender: the media
// plan binds the sender's user id to a participant that the roster lists as present
// and allowed to write (teacher, or "canWriteBoard").
struct AllowedSender {
    std::string participant_id;
    std::uint64_t version = 0;
};
std::optional<AllowedSender> ink_sender(const Json& snapshot, std::string_view vendor_user_id);

// A chat message is the user's own when its sender (a missing key counts as null) is the
// own participant id as a JSON value: same type and value; numbers match only when both
// are integers or both floating-point.
bool is_own_message(const Json& message, const Json& own_id);

// A finished command (pending before, not now) with an empty command text sent the
// pending chat: the chat field is emptied when it still holds exactly that text.
bool clears_chat_field(const control::room::RoomState& before, const control::room::RoomState& after,
                       const std::optional<std::string>& pending_chat, std::string_view field_text);
// The chat send's decision for the field's text: nothing (not connected, busy, ended,
// or only white space), the length error, or send the whole text untrimmed.
struct ChatDecision {
    bool send = false;
    std::optional<std::string> error;
};
inline constexpr std::size_t CHAT_MAX_CHARS = 4000;
ChatDecision chat_send_check(const control::room::RoomState& state, std::string_view text);

// Whether a finished command settles the pending chat at all (it is then dropped).
bool command_finished(const control::room::RoomState& before, const control::room::RoomState& after);

// The side panel: at most one.
enum class RoomPanel { Members, Chat };
std::optional<RoomPanel> toggle_panel(std::optional<RoomPanel> open, RoomPanel which);

// Field by field; floating-point values compare as numbers (a NaN equals nothing).
bool list_equal(const std::vector<std::pair<scene::InkPreview, scene::Rect>>& a,
                const std::vector<std::pair<scene::InkPreview, scene::Rect>>& b, std::size_t length);

namespace texts {
inline constexpr std::string_view UNVERIFIED_PROTECTION = "开发测试 · 房间权限开关尚未验证";
inline constexpr std::string_view UNPROTECTED_REFUSED = "课堂通话未开启房间权限校验，已拒绝加入";
inline constexpr std::string_view RECONNECTING = "课堂通话连接已更新，正在重新连接…";
inline constexpr std::string_view GRANT_EXPIRED = "媒体授权已到期，请重新加入通话";
inline constexpr std::string_view ROOM_CHANGED = "课堂状态已改变，请重新加入通话";
inline constexpr std::string_view CONNECTING = "正在连接音视频…";
inline constexpr std::string_view UNSAVED = "还有图片改动未保存，请等待完成，或在本课备课中重试 / 放弃改动。";
inline constexpr std::string_view CONFIRM_END = "结束本节课堂？所有人将退出通话。";
inline constexpr std::string_view CHAT_TOO_LONG = "消息最多 4000 字";
inline constexpr std::string_view NO_MESSAGES = "课堂消息会显示在这里。";
}  // namespace texts

}  // namespace workspace::room
