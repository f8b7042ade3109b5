/*
 * Moves edits of the shared scene and its ink between local state and the service. A room state
 * taken in sets the connection, the permissions and the confirmed objects that later choices rest
 * on. The take methods then pick a job and copy the client into it, so the blocking request works
 * from its own data and touches no board state. The outcome goes back to the matching result
 * method, which compares the job's connection with the present one, because a lease may have
 * changed while the request ran. The scene fetched after some requests is applied there too.
 */
#include "workspace/cloud_scene/core.hpp"

#include "control/response.hpp"
#include "workspace/cloud_scene/playback.hpp"

namespace workspace::cloud_scene {

namespace cs = control::scene;

namespace {

cs::ObjectKind object_kind(const model::MaterialSource& source) {
    return std::holds_alternative<model::MaterialSource::Live>(source.value) ? cs::ObjectKind::LiveVideo
                                                                             : cs::ObjectKind::Material;
}

// The source must hold Live or File: std::get throws for any other alternative.
cs::InsertSource insert_source(const model::MaterialSource& source) {
    if (const auto* live = std::get_if<model::MaterialSource::Live>(&source.value))
        return cs::LiveVideo{live->participant_id};
    const auto& file = std::get<model::MaterialSource::File>(source.value);
    return cs::FromPreparation{file.source_preparation_snapshot_id, file.source_item_id};
}

Json placement_json(const std::optional<model::Placement>& p) { return p ? p->to_json() : Json(nullptr); }

// Drops the fetch error on purpose: the job's own result already carries the text to report, and
// an empty scene merely leaves the local state as it was.
std::optional<Json> fetch_scene_quietly(const SessionClient& client) {
    auto scene = cs::fetch_scene(client);
    if (!scene) return std::nullopt;
    return std::move(*scene);
}

// A request of the ink channel; a 409 is told apart from a lost connection.
InkOutcome ink_request(const SessionClient& session, std::string_view method, const std::string& rest,
                       std::optional<Json> body) {
    InkOutcome out{core::fail(std::string()), std::nullopt};
    auto path = cs::classroom_path(session, rest);
    if (!path) {
        out.answer = core::fail(std::move(path.error()));
        return out;
    }
    // The body was passed by value, so adding the lease fields leaves the job's stored JSON
    // untouched. A request without a body carries no lease fields.
    if (body) {
        (*body)["connectionId"] = session.connection_id;
        (*body)["leaseTerm"] = session.lease_term;
    }
    auto sent = session.client.send(method, *path, body);
    if (!sent) {
        out.answer = core::fail(std::move(sent.error()));
        return out;
    }
    // The conflict is read from the raw status, because after read_response a refusal is only an
    // error text.
    out.conflict = sent->answer.status == 409;
    auto read = control::read_response<Json>(sent->answer);
    auto settled = session.client.settle(*sent, read.has_value());
    // A settle error wins even over an answer that was read without trouble; otherwise the answer,
    // good or bad, is passed on.
    if (!settled) out.answer = core::fail(std::move(settled.error()));
    else out.answer = std::move(read);
    return out;
}

}  // namespace

// Sends exactly one write, chosen by the job's kind, then fetches the scene if needed. It reads
// only its arguments, so it can run away from the thread that owns the board.
SceneOutcome run_scene_job(const SceneWork& work, Monotonic::time_point now) {
    const Job& job = work.job;
    const auto& c = work.client;
    SceneOutcome out{core::fail(std::string()), std::nullopt, false};
    bool playback = false;
    if (const auto* move = std::get_if<EditKind::Move>(&job.kind.value)) {
        out.result = cs::move_object(c, object_kind(move->source), job.id, job.expected, placement_json(job.placement));
    } else if (const auto* remove = std::get_if<EditKind::Remove>(&job.kind.value)) {
        // Set before the request is sent; on_job_result uses it to accept an answer that has no
        // material to parse.
        out.removal = true;
        out.result = cs::remove_object(c, object_kind(remove->source), job.id, job.expected);
    } else if (const auto* page = std::get_if<EditKind::Page>(&job.kind.value)) {
        out.result = cs::set_material_page(c, job.id.to_string(), job.expected, page->page_id.to_string(),
                                           placement_json(job.placement));
    } else if (const auto* play = std::get_if<EditKind::Playback>(&job.kind.value)) {
        playback = true;
        // The position is worked out at sending time from the stored intent, now and the duration
        // limit, so waiting in the queue is accounted for.
        out.result = cs::set_playback(c, job.id, job.expected, play->intent.playing,
                                      playback_write_position(play->intent, now, work.limit_ms));
    } else {
        const auto& proposal = std::get<EditKind::Insert>(job.kind.value).proposal;
        out.result = cs::insert_object(c, insert_source(proposal.source), job.id, placement_json(job.placement),
                                       job.expected);
        // An insert counts as done only if the returned material has the requested id and source.
        // A mismatch becomes a failure here, which also triggers the scene fetch below.
        if (out.result) {
            auto material = model::Material::from_json(*out.result);
            if (!material) out.result = core::fail(std::string(texts::BAD_MATERIAL));
            else if (material->id != job.id || !(material->source == proposal.source))
                out.result = core::fail(std::string(texts::WRONG_SOURCE));
        }
    }
    // A successful move returns its answer alone. A refused move brings the current scene as well,
    // and so does a playback write whether it succeeded or not.
    if (!out.result || playback) out.scene = fetch_scene_quietly(c);
    return out;
}

InkOutcome save_ink(const InkWork& work) {
    const auto& c = work.client;
    const InkJob& job = work.start.job;
    if (std::holds_alternative<InkJob::Refresh>(job.value)) {
        auto scene = cs::fetch_scene(c);
        // A failed refresh is followed by a fetch like any failed job: a passing fault
        // still leaves the ink with the current scene.
        if (!scene) return InkOutcome{core::fail(std::move(scene.error())), fetch_scene_quietly(c)};
        // The document serves both as the answer and as the scene, so the copy has to be made
        // before the original is moved away.
        Json copy = *scene;
        return InkOutcome{std::move(*scene), std::move(copy)};
    }
    // A load changes nothing on the service, so a successful one skips the scene fetch that
    // follows the writes below.
    if (const auto* load = std::get_if<InkJob::Load>(&job.value)) {
        auto answer = cs::get_ink(c, load->id);
        if (answer) return InkOutcome{std::move(*answer), std::nullopt};
        return InkOutcome{core::fail(std::move(answer.error())), fetch_scene_quietly(c)};
    }
    InkOutcome out{core::fail(std::string()), std::nullopt};
    if (const auto* create = std::get_if<InkJob::Create>(&job.value)) {
        out = ink_request(c, "POST", "ink", create->body);
    } else if (const auto* move = std::get_if<InkJob::Move>(&job.value)) {
        out = ink_request(c, "POST", "ink/" + move->id.to_string() + "/placement",
                          Json{{"expectedObjectRevision", move->expected}, {"placement", move->placement.to_json()}});
    } else if (const auto* remove = std::get_if<InkJob::Remove>(&job.value)) {
        out = ink_request(c, "POST", "ink/" + remove->id.to_string() + "/remove",
                          Json{{"expectedObjectRevision", remove->expected}});
    } else if (const auto* restore = std::get_if<InkJob::Restore>(&job.value)) {
        out = ink_request(c, "POST", "ink/" + restore->id.to_string() + "/restore",
                          Json{{"expectedObjectRevision", restore->expected}});
    }
    // Fetched after success and failure alike, so a conflicting write also comes back with the
    // revisions now in force.
    out.scene = fetch_scene_quietly(c);
    return out;
}

// False without a client. All three values must match, so a renewed lease term on the same
// connection already counts as another connection.
bool BoardCore::same_connection(const SessionClient& a) const {
    return client && client->connection_id == a.connection_id && client->lease_term == a.lease_term &&
           client->session_id == a.session_id;
}

// The clock and ink take the document even if it does not parse as a snapshot; the replica then
// keeps its objects.
void BoardCore::take_scene_document(const Json& scene) {
    clock.observe(scene);
    ink.apply_scene_ink(scene);
    if (auto snapshot = model::Snapshot::from_json(scene)) replica.apply_snapshot(*snapshot);
}

BoardCore::Effects BoardCore::apply_room_state(std::optional<SessionClient> next_client, bool is_teacher,
                                               const Json& me, const Json& participants, const Json& media_plan,
                                               const Json& scene) {
    Effects effects;
    clock.observe(scene);
    // The old values are saved before anything is overwritten, since ink_changed is worked out
    // from them at the end.
    const auto head_changes = ink.head_changes;
    const bool was_teacher = teacher, could_write = can_write_board;
    const auto was_me = own_participant_id;
    teacher = is_teacher;
    // Needs the previous grants to see what was withdrawn, so it runs before they are replaced
    // below.
    const auto change = take_grants(grants, next_client.has_value(), teacher, me);
    if (change.drop_layout) {
        replica.reset();
        effects.objects_changed = true;
    }
    grants = change.grants;
    if (editable != change.editable) effects.objects_changed = true;
    editable = change.editable;

    // last_connection_ outlives a disconnect. Connection a, then none, then b is a rejoin; a,
    // none, a is not, nor is the first connection ever. This is computed before next_client is
    // moved from.
    const bool rejoined = next_client && !last_connection_.empty() &&
                          (next_client->connection_id != last_connection_);
    client = std::move(next_client);
    if (client) last_connection_ = client->connection_id;

    // Losing the connection empties the publishers, which itself reports changed objects if there
    // were any.
    auto fresh = client ? live_video_publishers(participants, media_plan) : Publishers{};
    if (fresh != publishers) {
        publishers = std::move(fresh);
        effects.objects_changed = true;
    }
    reading_identity = client ? cloud_scene::reading_identity(me, client->connection_id, client->lease_term)
                              : std::nullopt;
    first_present_student = cloud_scene::first_present_student(participants);

    if (auto snapshot = model::Snapshot::from_json(scene)) {
        // The same materials again (the document moved on for ink alone) change no object.
        const auto before = replica.confirmed;
        if (replica.apply_snapshot(*snapshot) && replica.confirmed != before) effects.objects_changed = true;
    }
    own_participant_id = uuid_member(me, "id");

    // The reset comes before apply_scene_ink, so that ink brought by this same scene is not thrown
    // away with the old.
    if (change.drop_ink) ink.reset();
    can_write_board = change.can_write_board;
    ink.apply_scene_ink(scene);

    // Back under a new lease: what the lost connection left unsaved is checked
    // against the new scene and written again.
    if (rejoined) {
        // Only a failure caused by a lost connection is retried; one the service refused stays as
        // it is.
        if (replica.failed && replica.failed->connection_lost) replica.retry();
        ink.resume_after_rejoin();
    }
    // The strokes' list and who may edit them follow from these alone; a state that
    // brings none of them leaves the board's strokes as they are.
    effects.ink_changed = ink.head_changes != head_changes || change.drop_ink || rejoined || was_teacher != teacher ||
                          could_write != can_write_board || was_me != own_participant_id;
    return effects;
}

std::optional<SceneWork> BoardCore::take_scene_write() {
    // Checked before next(), which marks the job in flight: a job taken and then not sent would
    // have no result to clear that mark.
    if (!client || !editable) return std::nullopt;
    auto job = replica.next();
    if (!job) return std::nullopt;
    std::optional<std::uint64_t> limit;
    // The cap comes from the confirmed object. One that is unconfirmed or has no playback state
    // gives no limit.
    if (auto c = replica.confirmed.find(job->id); c != replica.confirmed.end() && c->second.playback)
        limit = c->second.playback->duration_ms;
    return SceneWork{std::move(*job), *client, limit};
}

BoardCore::Effects BoardCore::on_job_result(const SceneWork& work, SceneOutcome outcome) {
    if (!outcome.result) {
        // With the client gone, only lost is true and the job waits for a rejoin. With a new lease
        // both are true and it is retried now. A refusal on the same connection sets neither.
        const bool moved_on = client && !same_connection(work.client);
        const bool lost = !same_connection(work.client) || outcome.result.error() == control::texts::UNFINISHED;
        replica.reject(outcome.result.error(), lost);
        // Already under a new lease: written again from the current state at once.
        if (moved_on) replica.retry();
    } else {
        const Json& answer = *outcome.result;
        auto it = answer.is_object() ? answer.find("sceneRevision") : answer.end();
        std::optional<std::uint64_t> revision;
        // The revision must be a string: "12" is handed to read_revision, while the number 12
        // counts as missing and the job is rejected.
        if (answer.is_object() && it != answer.end() && it->is_string()) revision = read_revision(it->get<std::string>());
        if (!revision) {
            replica.reject(std::string(texts::NO_SCENE_REVISION));
        } else if (outcome.removal) {
            replica.acknowledge(std::nullopt, *revision);
        } else if (auto material = model::Material::from_json(answer)) {
            replica.acknowledge(*material, *revision);
        } else {
            replica.reject(std::string(texts::BAD_MATERIAL));
        }
    }
    // Only a permission the service withdrew drops local intent, not a lost connection.
    if (client && !grants.edit) replica.reset();
    // Applied after the job has been acknowledged or rejected, so the snapshot meets a replica
    // that no longer waits for it.
    if (outcome.scene) {
        clock.observe(*outcome.scene);
        if (auto snapshot = model::Snapshot::from_json(*outcome.scene)) replica.apply_snapshot(*snapshot);
    }
    return Effects{true, false};
}

// Needs only a connection, not the edit permission; whether writing is allowed is passed on to
// choose_job.
std::optional<InkWork> BoardCore::take_ink_job() {
    if (!client) return std::nullopt;
    auto start = ink.choose_job(true, can_write_board);
    if (!start) return std::nullopt;
    return InkWork{std::move(*start), *client};
}

BoardCore::Effects BoardCore::on_ink_result(const InkWork& work, InkOutcome outcome) {
    // Without a connection, or for another session, the outcome is dropped; the
    // pending entries still hold the work, which goes out again once connected.
    if (!client || client->tenant != work.client.tenant || client->session_id != work.client.session_id) {
        // This path returns before take_outcome, so the running mark is cleared here.
        ink.job_running = false;
        return {};
    }
    const bool moved_on = !same_connection(work.client);
    // Holds even for a request that succeeded, since its lease is no longer the current one.
    if (!same_connection(work.client)) outcome.connection_lost = true;
    ink.take_outcome(
        work.start, std::move(outcome), grants.draw, [&](const Json& scene) { take_scene_document(scene); },
        [&](const core::Uuid& id) { return replica.confirmed.contains(id); });
    // Comes after the outcome is handed over, just as a scene job is rejected before it is
    // retried.
    if (moved_on) ink.resume_after_rejoin();
    return Effects{true, true};
}

void BoardCore::request_playback(const core::Uuid& id, std::uint64_t position_ms, bool playing,
                                 Monotonic::time_point now) {
    if (!editable) return;
    // One video plays at a time: a play takes the drive from every other playing intent.
    if (playing)
        std::erase_if(replica.playback_intents, [&](const auto& e) { return e.first != id && e.second.playing; });
    // The position is stored with its time, from which the write position is computed later. A
    // pause reaches this line without touching other intents.
    replica.set_playback(id, PlaybackIntent{playing, position_ms, now});
}

// A standing failure counts as unsettled, so this stays false until the failure is retried or
// cleared, even with nothing being sent.
bool BoardCore::writes_settled() const {
    return !replica.in_flight && !replica.failed && !replica.has_unsent_changes() && replica.playback_intents.empty() &&
           ink.save_error.empty() && ink.load_error.empty() && ink.is_idle();
}

}  // namespace workspace::cloud_scene
