// The join and the room worker: the only owner of the control socket once the room
// is joined.
#include <cstdlib>
#include <map>
#include <system_error>
#include <thread>

#include "control/room/room.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"

namespace control::room {

namespace {

using Clock = std::chrono::steady_clock;

// Only white space, ASCII or the ideographic space.
bool is_blank(std::string_view text) {
    // The ideographic space takes three bytes in UTF-8, hence the step of 3; compare() clips its
    // count at the end of the text, so a short tail is not overrun. '\t' to '\r' covers the codes
    // 9 to 13. Empty text counts as blank.
    std::size_t at = 0;
    while (at < text.size()) {
        if (text.compare(at, 3, "\u3000") == 0) {
            at += 3;
        } else if (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r')) {
            ++at;
        } else {
            return false;
        }
    }
    return true;
}

// The body for creating a session, sent only when a teacher joins a lesson that has none open.
Json session_policy(std::string_view lesson_id) {
    Json policy = Json::object();
    policy["maxParticipants"] = 2;
    policy["provider"] = "trtc";
    policy["allowStudentBoard"] = false;
    policy["allowStudentScreen"] = false;
    policy["recordingDefault"] = false;
    policy["aiDefault"] = false;
    policy["consentPolicyVersion"] = "1";
    Json body = Json::object();
    body["lessonId"] = std::string(lesson_id);
    body["policy"] = std::move(policy);
    return body;
}

bool has_session(const Json& answer) {
    const Json& session = member(answer, "session");
    return !session.is_null();
}

// Workers are detached and still post the leave after their handle is gone. The process
// must not end under one: exit tears down the HTTP library and static objects that it
// uses. So exit stops every worker still running and waits for it (bounded: the leave
// has its own request timeout).
class LiveWorkers {
public:
    // The first call registers the exit handler. Exit handlers and static destructors run in
    // reverse order of registration, so the wait comes before the teardown of static objects
    // completed before that call.
    static LiveWorkers& get() {
        // Never destroyed: workers may finish during static destruction.
        static LiveWorkers* live = [] {
            auto* made = new LiveWorkers;
            std::atexit([] { LiveWorkers::get().stop_all_and_wait(std::chrono::seconds(20)); });
            return made;
        }();
        return *live;
    }

    // Called before the thread starts. The entry shares the flag and the wake, so both can be used
    // for as long as the worker is listed.
    std::uint64_t enter(std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<ReadWake> wake) {
        std::lock_guard<std::mutex> guard(mutex_);
        const std::uint64_t id = ++last_id_;
        running_.emplace(id, Entry{std::move(stop), std::move(wake)});
        return id;
    }

    void leave(std::uint64_t id) {
        std::lock_guard<std::mutex> guard(mutex_);
        running_.erase(id);
    }

    // Polls under the mutex rather than waiting on a condition: every return then follows
    // the workers' last unlock in a way that thread sanitizers also see.
    void stop_all_and_wait(std::chrono::milliseconds limit) {
        {
            // The flag is set before the poke, so that a worker woken from its read finds it. The
            // lock ends with this block because workers need it in leave().
            std::lock_guard<std::mutex> guard(mutex_);
            for (auto& [id, entry] : running_) {
                entry.stop->store(true, std::memory_order_seq_cst);
                entry.wake->poke();
            }
        }
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            {
                // Locked anew for each look, so workers can remove themselves in between. Looking
                // before the deadline test means that even a limit of zero checks once.
                std::lock_guard<std::mutex> guard(mutex_);
                if (running_.empty()) return;
            }
            if (std::chrono::steady_clock::now() >= deadline) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    struct Entry {
        std::shared_ptr<std::atomic<bool>> stop;
        std::shared_ptr<ReadWake> wake;
    };
    std::mutex mutex_;
    std::map<std::uint64_t, Entry> running_;
    std::uint64_t last_id_ = 0;
};

// The life of a joined room on its own thread: run() repeats turn() until the stop flag is set,
// the class has ended or recover() gives up, and each of these ways out goes through exit(). The
// members belong to this thread alone; what others see goes through `shared_`, whose lock is
// released before a network call, so a slow request does not block the UI.
class Worker {
public:
    Worker(ControlClient client, SessionPath session, Json body, Json answer, ControlSocket socket,
           std::shared_ptr<RoomShared> shared, std::shared_ptr<std::atomic<bool>> stop,
           std::shared_ptr<CommandChannel> commands, WorkerTiming timing)
        : client_(std::move(client)),
          session_(std::move(session)),
          body_(std::move(body)),
          answer_(std::move(answer)),
          socket_(std::move(socket)),
          shared_(std::move(shared)),
          stop_(std::move(stop)),
          commands_(std::move(commands)),
          timing_(timing) {
        // All three clocks start now, so the first ping is due one full interval from here and the
        // silence limit does not count the time the join took.
        last_ping_ = last_received_ = command_sent_ = Clock::now();
        if (commands_) socket_->set_wake(commands_->wake());
    }

    ~Worker() {
        // Runs after run() has returned, so commands are accepted into the channel until the leave
        // has been attempted.
        if (commands_) commands_->close_receiver();
    }

    void run() {
        while (true) {
            if (stopped()) return exit();
            std::optional<std::string> failure = turn();
            bool ended;
            {
                // Looked at after failed turns too, and before recover(): a connection lost
                // because the class ended must lead to exit(), not to a re-join.
                std::lock_guard<std::mutex> guard(shared_->mutex);
                ended = is_session_ended(shared_->state);
            }
            if (ended) return exit();
            if (failure && !recover(*failure)) return exit();
        }
    }

private:
    bool stopped() const { return stop_->load(std::memory_order_seq_cst); }

    // One pass: a ping if due, at most one new command, then one read that waits for the socket's
    // read limit at most. A returned text is a failure and sends run() into recover(); nullopt
    // means carry on.
    std::optional<std::string> turn() {
        const auto now = Clock::now();
        // This is a JSON message, not a WebSocket ping frame. Its answer matters because only
        // whole messages move `last_received_`; read_json reports control frames as no message.
        if (now - last_ping_ > timing_.ping) {
            Json ping = Json::object();
            ping["type"] = "ping";
            ping["nonce"] = core::Uuid::random().to_string();
            if (auto sent = socket_->send_json(ping); !sent) return sent.error();
            last_ping_ = Clock::now();
        }
        // The clock is read again because sending the ping may have taken a while.
        if (Clock::now() - last_received_ > timing_.silence) return std::string(texts::SILENCE);
        // One command is in flight at a time; later ones wait in the channel until a result or a
        // refusal clears `pending_`.
        if (!pending_) {
            if (auto command = commands_->try_receive()) {
                // Stored before it is sent, so that a failed send leaves it for recover() to send
                // again.
                pending_ = std::move(*command);
                {
                    std::lock_guard<std::mutex> guard(shared_->mutex);
                    // Taken as the command leaves the channel, before later events can change the
                    // snapshot. recover() passes it on with the new snapshot when it rebuilds the
                    // command.
                    pending_target_ = participant_record(
                        shared_->state.snapshot, member(member(*pending_, "payload"), "participantId"));
                }
                command_sent_ = Clock::now();
                if (auto sent = socket_->send_json(*pending_); !sent) return sent.error();
            }
        }
        // `pending_` stays set here, so the re-join that follows sends the command again.
        if (pending_ && Clock::now() - command_sent_ > timing_.command) return std::string(texts::NO_RESULT);
        auto read = socket_->read_json();
        if (!read) return read.error();
        if (!*read) return std::nullopt;
        last_received_ = Clock::now();
        auto failure = dispatch(**read);
        // Only a message that came in over the connection resets the count. A service that accepts
        // joins but then stays silent therefore still uses up the attempts.
        rejoin_attempts_ = 0;
        return failure;
    }

    // Sorts a message into events, a command's result or a refusal. One that is none of these,
    // such as the answer to a ping, changes nothing here; turn() has already counted it as a sign
    // of life.
    std::optional<std::string> dispatch(const Json& message) {
        const Json& type = member(message, "type");
        if (type.is_string() && type.get_ref<const std::string&>() == "events") return apply(message);
        if (message.is_object() && message.contains("commandId")) {
            // A result for another id, such as a late one for an earlier command, must not release
            // the command now waiting.
            if (pending_ && json_equal(member(*pending_, "commandId"), message["commandId"])) {
                pending_.reset();
                auto s = shared_->write();
                s->command_pending = false;
                s->notice.clear();
                ++s->change_count;
            }
            return std::nullopt;
        }
        if (message.is_object() && message.contains("code")) {
            // A refusal is taken to be about the command in flight, without comparing ids.
            // Clearing it keeps a later recover() from sending the refused command again.
            pending_.reset();
            {
                auto s = shared_->write();
                s->command_pending = false;
                const Json& text = member(message, "message");
                // A refusal always leaves a text: an empty one would read as success
                // (the chat field would be emptied).
                s->notice = text.is_string() && !is_blank(text.get_ref<const std::string&>())
                                ? text.get<std::string>()
                                : std::string(texts::FAILED);
                ++s->change_count;
            }
            const Json& code = message["code"];
            // A version conflict means the local state is out of date, so it is fetched anew over
            // the same connection. Any other code is returned as a failure and leads to a re-join.
            if (code.is_string() && code.get_ref<const std::string&>() == "VERSION_CONFLICT") return resync();
            return std::string(texts::REFUSED);
        }
        return std::nullopt;
    }

    // Applies the events, fetches the scene if they changed it, and acknowledges last. If the
    // fetch fails, the cursor is not acknowledged and the re-join brings a whole new snapshot.
    std::optional<std::string> apply(const Json& message) {
        bool scene_changed;
        {
            auto s = shared_->write();
            scene_changed = apply_events(*s, message);
        }
        if (scene_changed) {
            bool ended;
            {
                std::lock_guard<std::mutex> guard(shared_->mutex);
                ended = is_session_ended(shared_->state);
            }
            // An ended class needs no new scene, as run() leaves right after this turn; the events
            // are still acknowledged.
            if (!ended) {
                auto scene = fetch_scene_sample(client_, session_);
                if (!scene) return scene.error();
                shared_->set_scene(std::move(*scene));
            }
        }
        Json ack = Json::object();
        ack["type"] = "ack";
        ack["cursor"] = member(message, "nextCursor");
        if (auto sent = socket_->send_json(ack); !sent) return sent.error();
        return std::nullopt;
    }

    // Rebuilds the state without a new join: a fresh snapshot, a resume from its cursor, then chat
    // and scene. The shared state is replaced in one go at the end, so a failure on the way leaves
    // the old state whole rather than half new.
    std::optional<std::string> resync() {
        auto snapshot = client_.request<Json>("GET", session_.text() + "/snapshot");
        if (!snapshot) return snapshot.error();
        Json resume = Json::object();
        resume["type"] = "resume";
        resume["classSessionId"] = member(member(*snapshot, "session"), "id");
        resume["cursor"] = member(*snapshot, "cursor");
        resume["snapshotToken"] = member(*snapshot, "snapshotToken");
        if (auto sent = socket_->send_json(resume); !sent) return sent.error();
        auto chat = load_chat_history(client_, session_);
        if (!chat) return chat.error();
        const Json& status = member(member(*snapshot, "session"), "status");
        // Stays empty for an ended class, for which no scene is requested.
        std::optional<Json> scene;
        if (!(status.is_string() && status.get_ref<const std::string&>() == "ended")) {
            auto fetched = fetch_scene_sample(client_, session_);
            if (!fetched) return fetched.error();
            scene = std::move(*fetched);
        }
        shared_->replace_snapshot(std::move(*chat), std::move(*snapshot), std::move(scene));
        return std::nullopt;
    }

    // The re-join cycle after a lost connection; false when it gives up.
    bool recover(const std::string& failure) {
        {
            // `command_pending` is left as it is: a command still in `pending_` will be sent
            // again, so for the UI it is still under way.
            auto s = shared_->write();
            s->connected = false;
            s->notice = failure;
            ++s->change_count;
        }
        if (socket_) socket_->close();
        while (true) {
            // The count carries over from earlier recover() calls until a message arrives, so it
            // limits failures in a row and not the tries of one call.
            if (rejoin_attempts_ >= timing_.rejoin_attempts || stopped()) return false;
            ++rejoin_attempts_;
            // The wait grows with each attempt and is cut into steps so that a stop is noticed
            // within one of them. With a unit of 1000 ms and a step of 100 ms, the third attempt
            // sleeps 3 * 10 = 30 steps, or 3 s. The division drops a remainder, and the step must
            // not be zero.
            const auto steps = rejoin_attempts_ * (timing_.rejoin_unit / timing_.rejoin_step);
            for (long i = 0; i < steps; ++i) {
                if (stopped()) break;
                std::this_thread::sleep_for(timing_.rejoin_step);
            }
            if (stopped()) return false;
            auto answer = client_.request<Json>("POST", session_.text() + "/join", body_);
            if (!answer) {
                // UNFINISHED goes straight to the next attempt. After any other error the service
                // is asked whether the class is over, which would make further attempts pointless.
                if (answer.error() != control::texts::UNFINISHED && ended_on_service()) return false;
                continue;
            }
            // Kept even if a later step fails, so that exit() leaves with the newest join that
            // succeeded.
            answer_ = std::move(*answer);
            auto socket = ControlSocket::connect(client_, answer_, timing_.socket);
            // From here on a `continue` destroys the new socket, if there is one, and the next
            // attempt starts with a new join.
            if (!socket) continue;
            auto chat = load_chat_history(client_, session_);
            auto scene = fetch_scene_sample(client_, session_);
            if (!chat || !scene) continue;
            if (pending_) {
                // The rebuilt command is sent but not stored: `pending_` and its target stay as
                // first taken, so another lost connection starts from the original again.
                const Json again = command_for_resend(*pending_, pending_target_, member(answer_, "snapshot"));
                if (auto sent = socket->send_json(again); !sent) continue;
            }
            {
                // One write for all of it, so that nobody sees the new connection id or
                // participant next to the old snapshot.
                auto s = shared_->write();
                s->snapshot = member(answer_, "snapshot");
                s->scene = std::move(*scene);
                s->connection_id = answer_connection_id(answer_);
                s->participant = member(answer_, "participant");
                s->lease_term = answer_lease_term(answer_);
                s->chat = std::move(*chat);
                s->connected = true;
                s->notice.clear();
                ++s->change_count;
            }
            // The assignment destroys the old socket, which detaches the wake; only then is it
            // given to the new one. A poke in between stays in the flag and ends the first read.
            socket_ = std::move(*socket);
            if (commands_) socket_->set_wake(commands_->wake());
            // Neither the outage nor the time before it counts against the new connection: a
            // command sent again gets its full time for a result.
            last_received_ = last_ping_ = command_sent_ = Clock::now();
            return true;
        }
    }

    // After a refused re-join: true when the service says the class has ended, which
    // then ends the room as an ended class rather than as a lost connection.
    bool ended_on_service() {
        auto snapshot = client_.request<Json>("GET", session_.text() + "/snapshot");
        // No answer proves nothing about the class, so the re-join attempts go on.
        if (!snapshot) return false;
        const Json& status = member(member(*snapshot, "session"), "status");
        if (!(status.is_string() && status.get_ref<const std::string&>() == "ended")) return false;
        auto s = shared_->write();
        // Storing the ended snapshot and clearing the notice replaces the lost-connection text
        // that recover() put there.
        s->snapshot = std::move(*snapshot);
        s->notice.clear();
        ++s->change_count;
        return true;
    }

    // The leave is posted before the state shows the room as disconnected, and it uses the latest
    // join answer. The socket may already have been closed by recover(); closing it again does no
    // harm.
    void exit() {
        if (socket_) socket_->close();
        leave_session(client_, session_, answer_);
        {
            auto s = shared_->write();
            s->connected = false;
            s->command_pending = false;
            ++s->change_count;
        }
        socket_.reset();
        pending_.reset();
    }

    ControlClient client_;
    SessionPath session_;
    // Sent unchanged with each re-join.
    Json body_;
    Json answer_;
    std::optional<ControlSocket> socket_;
    std::shared_ptr<RoomShared> shared_;
    std::shared_ptr<std::atomic<bool>> stop_;
    std::shared_ptr<CommandChannel> commands_;
    WorkerTiming timing_;
    // The command sent but not yet answered; it outlives a lost connection.
    std::optional<Json> pending_;
    Json pending_target_;  // a permissions command's target as it was when queued
    Clock::time_point last_ping_, last_received_, command_sent_;
    int rejoin_attempts_ = 0;
};

}  // namespace

void worker_main(WorkerCaptures captures) {
    run_worker(std::move(captures.client), std::move(captures.session), std::move(captures.join_body),
               std::move(captures.join_answer), std::move(captures.socket), std::move(captures.shared),
               std::move(captures.stop), std::move(captures.commands), captures.timing);
}

// Blocks the calling thread for the whole life of the room and returns after the leave has been
// attempted and the socket released.
void run_worker(ControlClient client, SessionPath session, Json join_body, Json join_answer, ControlSocket socket,
                std::shared_ptr<RoomShared> shared, std::shared_ptr<std::atomic<bool>> stop,
                std::shared_ptr<CommandChannel> commands, const WorkerTiming& timing) {
    Worker worker(std::move(client), std::move(session), std::move(join_body), std::move(join_answer),
                  std::move(socket), std::move(shared), std::move(stop), std::move(commands), timing);
    worker.run();
}

// Finds the lesson's open session, or creates one for a teacher, joins it, loads chat, socket and
// scene in turn, and starts the worker last. All of this blocks the caller. Each failure after the
// join was accepted posts a leave before it returns, so that no participant stays behind in a room
// nobody holds.
core::Result<RoomHandle> join_session(ControlClient client, std::string_view tenant, std::string_view lesson_id,
                                      bool as_teacher, std::string_view device_id, const JoinOptions& options) {
    auto tenant_root = tenant_path(tenant, "");
    if (!tenant_root) return core::fail(std::move(tenant_root.error()));
    // The lesson id goes into a path: it must be a UUID so that it names one segment.
    if (!core::Uuid::parse(lesson_id)) return core::fail(std::string(texts::BAD_LESSON_ID));
    const std::string active_path = *tenant_root + "lessons/" + std::string(lesson_id) + "/active-session";

    auto active = client.request<Json>("GET", active_path);
    if (!active) return core::fail(std::move(active.error()));
    Json session;
    if (has_session(*active)) {
        session = member(*active, "session");
    } else {
        if (!as_teacher) return core::fail(std::string(texts::NOT_OPENED));
        auto created = client.request<Json>("POST", *tenant_root + "sessions", session_policy(lesson_id));
        if (created) {
            session = std::move(*created);
        } else {
            // Creation can fail because someone else opened the session in the meantime, so the
            // lesson is asked once more. If there is still no session, the error of the creation
            // is reported, as that is the real cause.
            auto again = client.request<Json>("GET", active_path);
            if (!again) return core::fail(std::move(again.error()));
            if (!has_session(*again)) return core::fail(std::move(created.error()));
            session = member(*again, "session");
        }
    }
    const Json& id = member(session, "id");
    if (!id.is_string()) return core::fail(std::string(texts::BAD_SESSION_ID));
    auto session_path = SessionPath::make(tenant, id.get<std::string>());
    if (!session_path) return core::fail(std::move(session_path.error()));

    Json body = session_join_body(device_id, "trtc", false);
    auto answer = client.request<Json>("POST", session_path->text() + "/join", body);
    if (!answer) return core::fail(std::move(answer.error()));

    auto shared = std::make_shared<RoomShared>();
    // Written without the lock, since no other thread knows `shared` until the worker starts.
    RoomState& s = shared->state;
    s.connection_id = answer_connection_id(*answer);
    s.lease_term = answer_lease_term(*answer);
    s.snapshot = member(*answer, "snapshot");
    s.participant = member(*answer, "participant");

    auto chat = load_chat_history(client, *session_path);
    if (!chat) {
        leave_session(client, *session_path, *answer);
        return core::fail(std::move(chat.error()));
    }
    s.chat = std::move(*chat);
    auto socket = ControlSocket::connect(client, *answer, options.timing.socket);
    if (!socket) {
        leave_session(client, *session_path, *answer);
        return core::fail(std::move(socket.error()));
    }
    auto scene = fetch_scene_sample(client, *session_path);
    if (!scene) {
        // Replacing the result with a failure destroys the socket in it, so the connection is gone
        // before the leave is posted.
        socket = core::fail(std::string());  // drops the connection without a close frame
        leave_session(client, *session_path, *answer);
        return core::fail(std::move(scene.error()));
    }
    s.scene = std::move(*scene);
    s.change_count = 1;
    s.connected = true;
    {
        std::lock_guard<std::mutex> guard(shared->mutex);
        shared->publish_locked();
    }

    // Shared by the handle, the worker and the list of live workers, so each can outlast the
    // others.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto commands = std::make_shared<CommandChannel>();
    ControlClient handle_client = client;
    WorkerCaptures captures{client,           *session_path, std::move(body), std::move(*answer), std::move(*socket),
                            shared,           stop,          commands,        options.timing};
    // Listed before the thread exists; otherwise an exit just after the start could miss the
    // worker and not wait for it.
    const std::uint64_t live_id = LiveWorkers::get().enter(stop, commands->wake());
    try {
        std::thread([captures = std::move(captures), live_id]() mutable {
            // A reference of its own, because `captures` is moved into the worker and the flag
            // below is set after that.
            std::shared_ptr<RoomShared> ended = captures.shared;
            // Everything the worker owns is released when this returns.
            worker_main(std::move(captures));
            ended->worker_ended.store(true);
            // Released before leave(), since exit may go on as soon as the list is empty and the
            // shared state should not be freed by this thread after that.
            ended.reset();
            LiveWorkers::get().leave(live_id);
        }).detach();
    } catch (const std::system_error&) {
        core::fatal("the room worker thread could not be started");
    }
    return RoomHandle(std::move(handle_client), std::string(tenant), std::move(shared), std::move(commands),
                      std::move(stop));
}

// join_session passes false for `take_over`, and the worker keeps that same body, so an automatic
// re-join does not ask to take over either.
Json session_join_body(std::string_view device_id, std::string_view provider, bool take_over) {
    Json capabilities = Json::object();
    capabilities["provider"] = std::string(provider);
    capabilities["audioTap"] = false;
    capabilities["screen"] = false;
    capabilities["video"] = true;
    capabilities["maxPublishers"] = 2;
    capabilities["maxSubscriptions"] = 2;
    capabilities["protocolVersion"] = "1.0";
    Json body = Json::object();
    body["deviceId"] = std::string(device_id);
    body["takeOver"] = take_over;
    body["capabilities"] = std::move(capabilities);
    return body;
}

}  // namespace control::room
