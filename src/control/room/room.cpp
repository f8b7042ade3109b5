/*
 * Keeps the client's picture of one live room current and turns user actions into commands for the
 * worker. Incoming events are filtered by session and sequence number, then folded into the
 * snapshot, chat and own participant record; a write group works under the writer mutex and ends
 * by publishing an immutable copy for readers. Commands go the other way: the handle builds one
 * against the current snapshot, puts it into a one-slot channel and wakes the worker's read. The
 * last functions address and perform the class-session requests for chat history, scene and
 * leaving.
 */
#include "control/room/room.hpp"

#include <algorithm>
#include <functional>
#include <thread>

#include "control/paging.hpp"
#include "control/scene/scene.hpp"
#include "core/json/member.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"

namespace control::room {

namespace {

bool is_json_integer(const Json& v) { return v.is_number_integer(); }

}  // namespace

// ---- pure parts ------------------------------------------------------------------

const Json& member(const Json& value, std::string_view key) { return core::json::member(value, key); }

// The library's own == does not serve here: it takes 1 and 1.0 as equal and, for an ordered_json,
// lets member order decide.
bool json_equal(const Json& a, const Json& b) {
    if (is_json_integer(a) && is_json_integer(b)) {
        // The sign is compared before the value because a non-negative integer may be stored
        // signed or unsigned. Read straight as uint64, -1 would equal 18446744073709551615.
        const bool a_neg = a.is_number_integer() && !a.is_number_unsigned() && a.get<std::int64_t>() < 0;
        const bool b_neg = b.is_number_integer() && !b.is_number_unsigned() && b.get<std::int64_t>() < 0;
        if (a_neg != b_neg) return false;
        if (a_neg) return a.get<std::int64_t>() == b.get<std::int64_t>();
        return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    }
    if (a.is_number_float() && b.is_number_float()) return a.get<double>() == b.get<double>();
    if (a.is_object() && b.is_object()) {
        // This pass reads a member missing from `b` as null; the second pass only has to find
        // non-null members that `a` lacks. So {"x":1,"y":null} equals {"x":1} from either side.
        for (auto it = a.begin(); it != a.end(); ++it)
            if (!json_equal(it.value(), member(b, it.key()))) return false;
        for (auto it = b.begin(); it != b.end(); ++it)
            if (!a.contains(it.key()) && !it.value().is_null()) return false;
        return true;
    }
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!json_equal(a[i], b[i])) return false;
        return true;
    }
    // An integer against a float ends here as unequal, since neither numeric branch above takes a
    // mixed pair.
    if (a.type() != b.type()) return false;
    return a == b;
}

// Sequence numbers are read from strings only, so a JSON number also gives 0. As `apply_events`
// wants a strictly greater number, an event with an unreadable one is skipped.
std::uint64_t parse_room_seq(const Json& value) {
    if (!value.is_string()) return 0;
    auto parsed = core::parse_decimal(value.get_ref<const std::string&>());
    return parsed ? *parsed : 0;
}

// Replaces the first match in place, so an updated entry keeps its position and `cap_roster`
// judges age by first insertion, not by last update. A `list` that is no array is left as it is
// and the item is dropped.
void upsert_by_key(Json& list, Json item, std::string_view key) {
    if (!list.is_array()) return;
    // Points into `item`, so it must not be used once the item has been moved; both moves below
    // are therefore the last use.
    const Json& wanted = member(item, key);
    for (auto& element : list) {
        if (json_equal(member(element, key), wanted)) {
            element = std::move(item);
            return;
        }
    }
    list.push_back(std::move(item));
}

namespace {

// The object member `key` of `value`, made an object first when it is not one.
Json& object_member(Json& value, std::string_view key) {
    if (!value.is_object()) value = Json::object();
    // Indexing inserts a null member when the key is missing, and the next line turns that, or a
    // value of another type, into an empty object.
    Json& m = value[std::string(key)];
    if (!m.is_object()) m = Json::object();
    return m;
}

bool is_present(const Json& participant) {
    const Json& status = member(participant, "status");
    return status.is_string() && status.get_ref<const std::string&>() == "present";
}

// Keeps `list` (oldest first) at ROSTER_LIMIT entries: the oldest entry whose
// participant is not present goes first, then the oldest; the own entry never.
void cap_roster(Json& list, std::string_view key, const Json& own, const std::function<bool(const Json&)>& present) {
    if (!list.is_array()) return;
    // A loop, because a snapshot can bring in a list far over the limit, while an event adds one
    // entry at most. With 1001 entries, all present and the own one first, the second search
    // removes the entry at index 1.
    while (list.size() > ROSTER_LIMIT) {
        auto own_entry = [&](const Json& entry) { return !own.is_null() && json_equal(member(entry, key), own); };
        auto victim = std::find_if(list.begin(), list.end(),
                                   [&](const Json& entry) { return !own_entry(entry) && !present(entry); });
        if (victim == list.end())
            victim = std::find_if(list.begin(), list.end(), [&](const Json& entry) { return !own_entry(entry); });
        // Reached when every remaining entry carries the own id; without this return the loop
        // would erase at end().
        if (victim == list.end()) return;
        list.erase(victim);
    }
}

void apply_event(RoomState& state, const Json& event) {
    const std::string kind = member(event, "kind").is_string() ? member(event, "kind").get<std::string>() : "";
    const Json& payload = member(event, "payload");
    if (!state.snapshot.is_object()) state.snapshot = Json::object();
    Json& snapshot = state.snapshot;
    if (kind == "media.plan") {
        snapshot["mediaPlan"] = payload;
    } else if (kind == "session.updated") {
        snapshot["session"] = payload;
    } else if (kind == "hand.updated") {
        // Inserted before `participants` is taken as a reference: ordered_json keeps its members
        // in a vector, so a later insertion could move them. A list created here as null stays
        // null, since both helpers ignore anything but an array.
        if (!snapshot.contains("hands")) snapshot["hands"] = nullptr;
        upsert_by_key(snapshot["hands"], payload, "participantId");
        const Json& participants = member(snapshot, "participants");
        // A hand carries no status that is looked at here; it counts as present through its
        // participant's record. Without a participants array no hand counts as present, and the
        // oldest one that is not the user's own goes first.
        cap_roster(snapshot["hands"], "participantId", member(state.participant, "id"), [&](const Json& hand) {
            const Json& id = member(hand, "participantId");
            if (!participants.is_array()) return false;
            return std::any_of(participants.begin(), participants.end(),
                               [&](const Json& p) { return json_equal(member(p, "id"), id) && is_present(p); });
        });
    } else if (kind == "participant.updated") {
        if (!snapshot.contains("participants")) snapshot["participants"] = nullptr;
        upsert_by_key(snapshot["participants"], payload, "id");
        // The own record is held a second time outside the snapshot, and `my_publish_permissions`
        // reads that one, so both must follow the update.
        if (json_equal(member(payload, "id"), member(state.participant, "id"))) state.participant = payload;
        cap_roster(snapshot["participants"], "id", member(state.participant, "id"), is_present);
    } else if (kind == "chat.created") {
        const Json& id = member(payload, "id");
        // Makes adding idempotent: a message that is already in the list, for example from the
        // loaded history, is not shown twice when an event brings it again.
        const bool seen = std::any_of(state.chat.begin(), state.chat.end(),
                                      [&](const Json& m) { return json_equal(member(m, "id"), id); });
        if (!seen) {
            state.chat.push_back(payload);
            if (state.chat.size() > CHAT_LIMIT) state.chat.erase(state.chat.begin());
        }
    }
    // Runs for every kind, also one not handled above, so the event counts as seen and the next
    // command carries the current version. It must follow the branches, because "session.updated"
    // replaces the whole session object.
    Json& session = object_member(snapshot, "session");
    session["roomSeq"] = member(event, "roomSeq");
    session["version"] = member(event, "roomVersion");
}

}  // namespace

bool apply_events(RoomState& state, const Json& message) {
    bool scene_changed = false;
    const Json& events = member(message, "events");
    if (events.is_array()) {
        for (const Json& event : events) {
            const Json& kind = member(event, "kind");
            if (kind.is_string() && kind.get_ref<const std::string&>() == "scene.changed") scene_changed = true;
            // Read anew for each event, since `apply_event` moves roomSeq on. With "7" stored, the
            // events "7", "8", "8" apply once; after "9", a late "8" is dropped. The comparison is
            // numeric, so "10" is newer than "9".
            const Json& session = member(state.snapshot, "session");
            if (!json_equal(member(event, "classSessionId"), member(session, "id"))) continue;
            if (parse_room_seq(member(event, "roomSeq")) <= parse_room_seq(member(session, "roomSeq"))) continue;
            apply_event(state, event);
            ++state.change_count;
        }
    }
    if (!state.snapshot.is_object()) state.snapshot = Json::object();
    // The cursor moves even when every event was skipped. Two applied events raise `change_count`
    // by three in all: one each and one for the cursor.
    state.snapshot["cursor"] = member(message, "nextCursor");
    ++state.change_count;
    return scene_changed;
}

Json build_command(const Json& snapshot, std::string_view kind, Json payload, std::string command_id) {
    const Json& session = member(snapshot, "session");
    // ordered_json keeps insertion order, so the order of these assignments is the order of the
    // keys in the text.
    Json command = Json::object();
    command["protocol"] = "1.0";
    command["commandId"] = std::move(command_id);
    command["classSessionId"] = member(session, "id");
    command["expectedVersion"] = member(session, "version");
    command["kind"] = std::string(kind);
    command["payload"] = std::move(payload);
    return command;
}

const Json& participant_record(const Json& snapshot, const Json& participant_id) {
    // A static null lets the function return a reference in every case. A found record points into
    // `snapshot` and is valid only while that stays unchanged.
    static const Json none;
    const Json& participants = member(snapshot, "participants");
    if (!participants.is_array()) return none;
    for (const Json& p : participants)
        if (json_equal(member(p, "id"), participant_id)) return p;
    return none;
}

Json command_for_resend(const Json& command, const Json& target_before, const Json& snapshot) {
    // Starting from a copy keeps the commandId, so the command sent again has the same identity as
    // the first one.
    Json again = command;
    if (!again.is_object()) return again;
    again["expectedVersion"] = member(member(snapshot, "session"), "version");
    const Json& kind = member(command, "kind");
    if (!(kind.is_string() && kind.get_ref<const std::string&>() == "participant.permissions")) return again;
    const Json& sent = member(command, "payload");
    if (!sent.is_object()) return again;
    const Json& now = participant_record(snapshot, member(sent, "participantId"));
    static constexpr std::pair<std::string_view, std::string_view> switches[] = {
        {"audio", "canPublishAudio"}, {"video", "canPublishVideo"}, {"screen", "canShareScreen"},
        {"board", "canWriteBoard"}, {"materials", "canEditMaterials"}};
    Json payload = sent;
    // Say audio was on and video off, and the command sent both on to enable video. If audio has
    // been turned off since, video stays on as intended while audio takes the new record's off, so
    // the resend does not undo the other change. With no earlier record, each non-null switch
    // counts as changed.
    for (const auto& [key, field] : switches) {
        const Json& intended = member(sent, key);
        const bool changed = !json_equal(intended, member(target_before, field));
        payload[std::string(key)] = changed ? intended : member(now, field);
    }
    again["payload"] = std::move(payload);
    return again;
}

Json chat_payload(std::string text, std::string message_id) {
    Json payload = Json::object();
    payload["messageId"] = std::move(message_id);
    payload["audience"] = Json::object();
    payload["audience"]["kind"] = "room";
    payload["audience"]["participantIds"] = Json::array();
    payload["text"] = std::move(text);
    payload["attachmentIds"] = Json::array();
    return payload;
}

bool is_session_ended(const RoomState& state) {
    const Json& status = member(member(state.snapshot, "session"), "status");
    return status.is_string() && status.get_ref<const std::string&>() == "ended";
}

std::string session_status(const RoomState& state) {
    const Json& status = member(member(state.snapshot, "session"), "status");
    return status.is_string() ? status.get<std::string>() : std::string();
}

// Publishing needs two consents for each medium: the own participant record and the own binding in
// the media plan. Only a boolean true counts, and the first binding with the own id decides.
std::pair<bool, bool> my_publish_permissions(const RoomState& state) {
    if (!state.connected || is_session_ended(state)) return {false, false};
    const Json& bindings = member(member(state.snapshot, "mediaPlan"), "bindings");
    if (!bindings.is_array()) return {false, false};
    const Json& own = member(state.participant, "id");
    for (const Json& binding : bindings) {
        if (!json_equal(member(binding, "participantId"), own)) continue;
        auto is_true = [](const Json& v) { return v.is_boolean() && v.get<bool>(); };
        return {is_true(member(state.participant, "canPublishAudio")) && is_true(member(binding, "publishAudio")),
                is_true(member(state.participant, "canPublishVideo")) && is_true(member(binding, "publishVideo"))};
    }
    return {false, false};
}

std::string answer_connection_id(const Json& join_answer) {
    const Json& id = member(member(join_answer, "connection"), "id");
    return id.is_string() ? id.get<std::string>() : std::string();
}

std::string answer_lease_term(const Json& join_answer) {
    const Json& term = member(member(join_answer, "connection"), "leaseTerm");
    return term.is_string() ? term.get<std::string>() : std::string();
}

// ---- shared state and channel ----------------------------------------------------

std::shared_ptr<const RoomState> RoomShared::view() const {
    // The lock covers just the copy of the pointer. The caller's copy keeps that state alive after
    // later publishes have replaced it.
    std::lock_guard<std::mutex> guard(view_mutex_);
    return view_;
}

SharedJson::SharedJson() {
    // One null document is shared by all default-constructed values, so `get` has something to
    // dereference and two untouched scenes compare as the same pointer in `publish_locked`.
    static const std::shared_ptr<const Json> null = std::make_shared<const Json>();
    value_ = null;
}

// `Write` calls this from its destructor body, before its lock member is destroyed, so `state`
// cannot change under another writer during the copy.
void RoomShared::publish_locked() {
    // The copy is made outside the readers' lock.
    auto next = std::make_shared<const RoomState>(state);
    std::shared_ptr<const RoomState> last;
    {
        std::lock_guard<std::mutex> guard(view_mutex_);
        last = std::exchange(view_, std::move(next));
    }
    // Compared by pointer: assigning a scene makes a new document, so even equal content counts as
    // replaced. The extra reference keeps a reader from being the last owner.
    if (last && last->scene.shared() != state.scene.shared()) retired_.push_back(last->scene.shared());
    // Must come before the sweep: the old state would otherwise still hold its scene, the use
    // count would be at least 2, and the scene would wait for a further publish.
    last.reset();
    // Held only here now: nobody can take it again.
    std::erase_if(retired_, [](const std::shared_ptr<const Json>& scene) { return scene.use_count() == 1; });
}

void RoomShared::set_scene(Json scene) {
    auto s = write();
    s->scene = std::move(scene);
    ++s->change_count;
}

// One write group for all parts, so no reader sees the new snapshot beside the old chat. Without a
// `scene` the present one is kept.
void RoomShared::replace_snapshot(std::vector<Json> chat, Json snapshot, std::optional<Json> scene) {
    auto s = write();
    if (scene) s->scene = std::move(*scene);
    s->snapshot = std::move(snapshot);
    s->chat = std::move(chat);
    ++s->change_count;
}

bool CommandChannel::try_send(Json command) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // A full slot refuses the new command and leaves the waiting one in place.
        if (!receiver_open_ || !sender_open_ || slot_) return false;
        slot_ = std::move(command);
    }
    // The poke follows the filled slot, so a woken worker finds the command, and comes after the
    // unlock, so it does not wait for this mutex.
    wake_->poke();
    return true;
}

std::optional<Json> CommandChannel::try_receive() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!receiver_open_) return std::nullopt;
    auto out = std::move(slot_);
    // Moving from an optional leaves it engaged; without the reset the slot would look full to the
    // next `try_send`.
    slot_.reset();
    return out;
}

// A command already in the slot can still be received, whereas `close_receiver` discards it.
void CommandChannel::close_sender() {
    std::lock_guard<std::mutex> guard(mutex_);
    sender_open_ = false;
}

void CommandChannel::close_receiver() {
    std::lock_guard<std::mutex> guard(mutex_);
    receiver_open_ = false;
    slot_.reset();
}

// ---- the handle -------------------------------------------------------------------

RoomHandle::RoomHandle(ControlClient client, std::string tenant, std::shared_ptr<RoomShared> shared,
                       std::shared_ptr<CommandChannel> commands, std::shared_ptr<std::atomic<bool>> stop)
    : client_(std::move(client)),
      tenant_(std::move(tenant)),
      shared_(std::move(shared)),
      commands_(std::move(commands)),
      stop_(std::move(stop)) {}

RoomHandle::~RoomHandle() {
    // The pointers are null in a handle that was moved from, which must not stop the room its
    // successor holds. The flag is set before the poke so that the woken worker sees it.
    if (stop_) stop_->exchange(true, std::memory_order_seq_cst);
    if (commands_) {
        commands_->close_sender();
        commands_->wake()->poke();
    }
}

void RoomHandle::stop() const {
    stop_->exchange(true, std::memory_order_seq_cst);
    if (commands_) commands_->wake()->poke();
}

bool RoomHandle::wait_worker_ended(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The flag is checked before the deadline, so a zero limit still gives one look. A limit of 25
    // ms looks at about 0, 10, 20 and 30 ms and may thus overrun by one sleep.
    while (!shared_->worker_ended.load()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::shared_ptr<const RoomState> RoomHandle::view() const {
    auto published = shared_->view();
    // Before the first publish the caller gets a default state, which reads as not connected.
    return published ? published : std::make_shared<const RoomState>();
}

core::Result<SessionClient> RoomHandle::session_client() const {
    // Held in a local because `s` and `id` point into it, and the worker may publish a successor
    // meanwhile.
    const auto published = view();
    const RoomState& s = *published;
    if (!s.connected || is_session_ended(s)) return core::fail(std::string(texts::NOT_CONNECTED));
    const Json& id = member(member(s.snapshot, "session"), "id");
    if (!id.is_string()) return core::fail(std::string(texts::BAD_SESSION_ID));
    return SessionClient{client_, tenant_, id.get<std::string>(), s.connection_id, s.lease_term};
}

core::Status RoomHandle::send_command(std::string_view kind, Json payload) const {
    // The write group spans the check and the setting of `command_pending`, so two callers cannot
    // both pass, and the worker cannot write to the state in between. A refused command changes no
    // field.
    auto s = shared_->write();
    if (!s->connected || s->command_pending || is_session_ended(*s)) return core::fail(std::string(texts::BUSY));
    Json command = build_command(s->snapshot, kind, std::move(payload), core::Uuid::random().to_string());
    if (!commands_->try_send(std::move(command))) return core::fail(std::string(texts::QUEUE_GONE));
    s->command_pending = true;
    s->notice.clear();
    ++s->change_count;
    return core::ok();
}

// ---- class-session requests -----------------------------------------------------

std::string SessionPath::text() const { return "v1/tenants/" + tenant + "/sessions/" + session_id; }

std::string SessionPath::scene() const {
    return "asset-api/v1/tenants/" + tenant + "/classrooms/" + session_id + "/scene";
}

core::Result<SessionPath> SessionPath::make(std::string_view tenant, std::string_view session_id) {
    auto t = core::Uuid::parse(tenant);
    if (!t) return core::fail("机构编号无效");
    auto s = core::Uuid::parse(session_id);
    if (!s) return core::fail(std::string(texts::BAD_SESSION_ID));
    // The texts go into paths as they were checked; a UUID form never holds "/", "?" or "%".
    return SessionPath{std::string(tenant), std::string(session_id)};
}

core::Result<std::vector<Json>> load_chat_history(const ControlClient& client, const SessionPath& session) {
    const std::string session_path = session.text();
    std::vector<Json> messages;
    std::string cursor;
    // At most 100 pages are fetched; reaching that bound is no error, and what was gathered is
    // used.
    for (int pages = 0; pages < 100;) {
        std::string path = std::string(session_path) + "/chat?limit=100";
        if (!cursor.empty()) path += "&cursor=" + form_encode(cursor);
        auto page = client.request<Json>("GET", path);
        if (!page) return core::fail(std::move(page.error()));
        const Json& items = member(*page, "items");
        if (!items.is_array()) return core::fail("聊天记录格式无效");
        for (const Json& item : items) messages.push_back(item);
        // Only a missing "nextCursor" marks the last page; one that is present but null fails the
        // check below.
        if (!page->is_object() || !page->contains("nextCursor")) break;
        const Json& next = (*page)["nextCursor"];
        if (!next.is_string()) return core::fail("聊天游标无效");
        // A repeated cursor would fetch the same page again until the page bound, filling the list
        // with duplicates.
        if (next.get_ref<const std::string&>() == cursor) return core::fail("聊天游标没有前进");
        cursor = next.get<std::string>();
        ++pages;
    }
    // Keeps the end of the list: of 1230 messages the first 730 are erased.
    if (messages.size() > CHAT_LIMIT)
        messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(messages.size() - CHAT_LIMIT));
    return messages;
}

core::Result<Json> fetch_scene_sample(const ControlClient& client, const SessionPath& session) {
    return scene::fetch_with_clock(client, session.scene());
}

// Leaves with the connection id and lease term of the given join answer. The result is discarded,
// so a caller does not learn of a failed request.
void leave_session(const ControlClient& client, const SessionPath& session, const Json& join_answer) {
    const std::string session_path = session.text();
    Json body = Json::object();
    body["connectionId"] = member(member(join_answer, "connection"), "id");
    body["leaseTerm"] = member(member(join_answer, "connection"), "leaseTerm");
    (void)client.request<Json>("POST", std::string(session_path) + "/leave", std::move(body));
}

}  // namespace control::room
