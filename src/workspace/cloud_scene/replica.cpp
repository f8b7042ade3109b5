/*
 * Holds the scene as last confirmed by the service next to the local changes still to be written.
 * The setters record wishes; next turns one of them into a job and keeps it in flight until
 * acknowledge or reject answers it. A rejected job blocks further ones until it is discarded or
 * the replica is reset. Snapshots replace the confirmed part without touching the wishes, and
 * replica_objects merges both into what is shown.
 */
#include "workspace/cloud_scene/replica.hpp"

#include <algorithm>
#include <limits>

#include "core/text.hpp"

namespace workspace::cloud_scene {

bool same_placement(const std::optional<model::Placement>& a, const std::optional<model::Placement>& b) {
    return control::scene::same_state(a, b);
}

std::optional<std::uint64_t> read_revision(std::string_view text) {
    auto value = core::parse_decimal(text);
    if (!value) return std::nullopt;
    return *value;
}

std::string revision_text(std::uint64_t value) { return std::to_string(value); }

namespace {

const model::MaterialSource& source_of(const model::Material& m) { return m.source; }

bool is_live(const model::MaterialSource& s) { return std::holds_alternative<model::MaterialSource::Live>(s.value); }

// A live video is identified by its participant, a file by its asset version.
core::Uuid source_id(const model::MaterialSource& s) {
    if (const auto* live = std::get_if<model::MaterialSource::Live>(&s.value)) return live->participant_id;
    return std::get<model::MaterialSource::File>(s.value).asset_version_id;
}

// True when the confirmed object's revision reads as a number above `revision`.
bool confirmed_newer(const model::Material& m, std::uint64_t revision) {
    auto own = read_revision(m.scene_revision);
    return own && *own > revision;
}

}  // namespace

// The placement is kept twice because the two may part. If the object is dragged before its insert
// is sent, the insert still carries the first placement, and the differing wish then becomes a
// move.
core::Uuid SceneReplica::insert_desired(Proposal proposal, model::Placement placement) {
    auto id = core::Uuid::random();
    proposals[id] = std::move(proposal);
    insert_placements[id] = placement;
    desired[id] = placement;
    return id;
}

// An empty placement asks for removal. Unknown ids are ignored, so a late call can't leave a wish
// for an object that is gone.
void SceneReplica::set_placement(const core::Uuid& id, std::optional<model::Placement> placement) {
    if (!confirmed.contains(id) && !proposals.contains(id)) return;
    desired[id] = placement;
}

void SceneReplica::set_page(const core::Uuid& id, const core::Uuid& page) {
    if (!confirmed.contains(id) && !proposals.contains(id)) return;
    pages[id] = page;
}

void SceneReplica::set_playback(const core::Uuid& id, PlaybackIntent intent) { playback_intents[id] = intent; }

// A page turn waiting to be written wins over the confirmed page.
std::optional<core::Uuid> SceneReplica::current_page(const core::Uuid& id) const {
    if (auto it = pages.find(id); it != pages.end()) return it->second;
    if (auto it = confirmed.find(id); it != confirmed.end()) return it->second.page_id;
    return std::nullopt;
}

// Picks the next write: a prepared undo or redo first, then playback, then page turns, then
// placements. Wishes that have become pointless are dropped on the way.
std::optional<Job> SceneReplica::next() {
    if (in_flight || failed) return std::nullopt;
    if (history_job) {
        in_flight = *history_job;
        return in_flight;
    }
    std::optional<Job> job;
    auto removal_pending = [&](const core::Uuid& id) {
        auto it = desired.find(id);
        return it != desired.end() && !it->second;
    };

    // An object about to be removed is passed over, and one not yet inserted has to wait, as there
    // is no confirmed revision to write against. An intent for an unknown object is erased.
    for (auto it = playback_intents.begin(); it != playback_intents.end() && !job;) {
        const auto& id = it->first;
        if (removal_pending(id)) {
            ++it;
        } else if (auto c = confirmed.find(id); c != confirmed.end()) {
            // Confirmed wins over a proposal still held for the same id: a snapshot can
            // bring an insert in before its own answer does.
            job = Job{id, std::nullopt, c->second.scene_revision, EditKind{EditKind::Playback{it->second}}};
        } else if (proposals.contains(id)) {
            ++it;
        } else {
            it = playback_intents.erase(it);
        }
    }

    for (auto it = pages.begin(); it != pages.end() && !job;) {
        const auto& id = it->first;
        if (removal_pending(id)) {
            ++it;
        } else if (auto c = confirmed.find(id); c != confirmed.end()) {
            if (c->second.page_id && *c->second.page_id == it->second) {
                it = pages.erase(it);
                continue;
            }
            // A wished placement travels with the page, so both are saved in one write;
            // acknowledge then finds the placement equal to the job's and drops the wish.
            std::optional<model::Placement> placement = c->second.placement;
            if (auto d = desired.find(id); d != desired.end() && d->second) placement = d->second;
            job = Job{id, placement, c->second.scene_revision, EditKind{EditKind::Page{it->second}}};
        } else if (proposals.contains(id)) {
            ++it;
        } else {
            it = pages.erase(it);
        }
    }

    if (!job) {
        // Ids are collected and erased after the loop, since erasing from desired while walking it
        // would break the iteration.
        std::vector<core::Uuid> clean;
        for (const auto& [id, placement] : desired) {
            if (auto c = confirmed.find(id); c != confirmed.end()) {
                if (!placement) {
                    job = Job{id, std::nullopt, c->second.scene_revision,
                              EditKind{EditKind::Remove{source_of(c->second)}}};
                } else if (same_placement(placement, c->second.placement)) {
                    // Moved back to where it already is, so there is nothing to write.
                    clean.push_back(id);
                    continue;
                } else {
                    job = Job{id, placement, c->second.scene_revision,
                              EditKind{EditKind::Move{source_of(c->second)}}};
                }
            } else if (auto p = proposals.find(id); p != proposals.end()) {
                if (!placement) {
                    // Removed again before its insert was sent: the service never knew it, so no
                    // write is needed.
                    clean.push_back(id);
                    continue;
                }
                std::optional<model::Placement> at;
                if (auto ip = insert_placements.find(id); ip != insert_placements.end()) at = ip->second;
                // The object has no revision of its own yet, so the insert carries that of the
                // scene.
                job = Job{id, at, revision_text(revision), EditKind{EditKind::Insert{p->second}}};
            } else {
                clean.push_back(id);
                continue;
            }
            break;
        }
        for (const auto& id : clean) {
            desired.erase(id);
            proposals.erase(id);
            insert_placements.erase(id);
        }
    }

    // Keeps the placement a move starts from, which acknowledge needs to record an undo step.
    // Other jobs leave it empty.
    before.reset();
    if (job && std::holds_alternative<EditKind::Move>(job->kind.value)) {
        if (auto c = confirmed.find(job->id); c != confirmed.end()) before = c->second.placement;
    }
    if (!job) return std::nullopt;
    in_flight = job;
    return job;
}

// Takes in the service's answer to the job in flight; no object means it no longer exists. Wishes
// are dropped where they still match what was sent, so a change made during the write stays for
// the next job.
void SceneReplica::acknowledge(const std::optional<model::Material>& object, std::uint64_t acknowledged_revision) {
    if (!in_flight) return;
    Job job = std::move(*in_flight);
    in_flight.reset();

    if (!object) {
        history.forget_object(job.id);
        history.clear_redo();
    } else if (history_job) {
        history_job.reset();
        history.complete(object->id, object->placement, object->scene_revision);
    } else {
        // Emptied as it is taken, so a later job can't record this move's starting point again.
        auto was = std::exchange(before, std::nullopt);
        if (was) history.record(object->id, was, object->placement, object->scene_revision);
        else history.clear_redo();
    }

    if (object) {
        // A snapshot may overtake the answer. If the object is confirmed at 12, an answer for 10
        // must not replace it; if a snapshot at 15 dropped it, an answer for 14 must not bring it
        // back.
        bool stale = false;
        if (auto c = confirmed.find(object->id); c != confirmed.end() && confirmed_newer(c->second, acknowledged_revision))
            stale = true;
        if (removed.contains(object->id) && acknowledged_revision < revision) stale = true;
        if (stale) {
            history.forget_object(object->id);
        } else {
            removed.erase(object->id);
            confirmed[object->id] = *object;
        }
        proposals.erase(job.id);
        insert_placements.erase(job.id);
    } else {
        confirmed.erase(job.id);
        removed.insert(job.id);
    }

    if (const auto* playback = std::get_if<EditKind::Playback>(&job.kind.value)) {
        // Equal means the user hasn't changed the intent since it was sent; a different one stays
        // and is written next.
        if (auto it = playback_intents.find(job.id); it != playback_intents.end() && it->second == playback->intent)
            playback_intents.erase(it);
    } else if (std::holds_alternative<EditKind::Remove>(job.kind.value)) {
        pages.erase(job.id);
        playback_intents.erase(job.id);
    } else if (const auto* page = std::get_if<EditKind::Page>(&job.kind.value)) {
        if (auto it = pages.find(job.id); it != pages.end() && it->second == page->page_id) pages.erase(it);
    }

    // An answer older than the last snapshot must not move the revision back, or apply_snapshot
    // would accept outdated snapshots.
    revision = std::max(revision, acknowledged_revision);

    // A playback job has no placement, and neither has a wish for removal. Comparing them would
    // drop a removal asked for while the playback write was running.
    if (!std::holds_alternative<EditKind::Playback>(job.kind.value)) {
        if (auto it = desired.find(job.id); it != desired.end() && same_placement(it->second, job.placement))
            desired.erase(it);
    }
}

// The job is kept with its error text, and next gives out nothing while it stands.
void SceneReplica::reject(std::string text, bool connection_lost) {
    if (!in_flight) return;
    failed = FailedWrite{std::move(*in_flight), std::move(text), connection_lost};
    in_flight.reset();
}

// Gives up the wishes for the failed object alone, so it falls back to its confirmed state;
// changes to other objects stay queued.
void SceneReplica::discard_failed() {
    if (!failed) return;
    const auto id = failed->job.id;
    failed.reset();
    history_job.reset();
    before.reset();
    history.clear_in_flight();
    desired.erase(id);
    pages.erase(id);
    playback_intents.erase(id);
    proposals.erase(id);
    insert_placements.erase(id);
}

// Forgets local changes and history but keeps the confirmed objects, the revision and a job in
// flight, whose answer can still be acknowledged.
void SceneReplica::reset() {
    history.clear();
    history_job.reset();
    before.reset();
    failed.reset();
    desired.clear();
    pages.clear();
    playback_intents.clear();
    proposals.clear();
    insert_placements.clear();
}

// Refuses an unreadable or older revision and accepts an equal one.
bool SceneReplica::apply_snapshot(const model::Snapshot& snapshot) {
    auto value = read_revision(snapshot.revision);
    if (!value || *value < revision) return false;
    std::map<core::Uuid, model::Material> fresh;
    for (const auto* list : {&snapshot.materials, &snapshot.live_videos})
        for (const auto& m : *list) fresh[m.id] = m;
    // Must run before confirmed is replaced. The marks let acknowledge tell that an object was
    // dropped while its write was under way.
    for (const auto& [id, m] : confirmed)
        if (!fresh.contains(id)) removed.insert(id);
    confirmed = std::move(fresh);
    revision = *value;
    return true;
}

// Sets up one undo or redo as a move job for next. It needs an empty queue, because a waiting
// change could alter the placement the history step starts from. Returns the reason if it can't go
// ahead, otherwise nothing.
std::optional<std::string> SceneReplica::prepare_layout_undo_redo(control::scene::Direction direction) {
    if (in_flight || failed || history_job || !desired.empty() || !pages.empty() || !playback_intents.empty())
        return std::string(texts::SAVE_PENDING);
    const auto& stack =
        direction == control::scene::Direction::Undo ? history.undo_entries() : history.redo_entries();
    if (stack.empty()) return std::string(texts::NO_LAYOUT_HISTORY);
    const auto object = stack.back().object;
    auto c = confirmed.find(object);
    if (c == confirmed.end()) {
        history.forget_object(object);
        return std::string(texts::OBJECT_DELETED);
    }
    auto replay = history.begin(direction, c->second.placement, c->second.scene_revision);
    if (!replay) return replay.error();
    if (!replay->target) {
        history.clear_in_flight();
        return std::string(texts::NO_TARGET);
    }
    // The job fixes what is sent, while the wish shows the object at its target at once.
    history_job = Job{object, replay->target, c->second.scene_revision, EditKind{EditKind::Move{c->second.source}}};
    desired[object] = replay->target;
    return std::nullopt;
}

// Lists what the user should see: confirmed objects at their wished placement, without those
// awaiting removal, followed by inserts not yet confirmed.
std::vector<ReplicaObject> replica_objects(const SceneReplica& replica) {
    std::vector<ReplicaObject> out;
    for (const auto& [id, m] : replica.confirmed) {
        model::Placement placement = m.placement;
        if (auto d = replica.desired.find(id); d != replica.desired.end()) {
            if (!d->second) continue;
            placement = *d->second;
        }
        out.push_back(ReplicaObject{id, placement, is_live(m.source), source_id(m.source),
                                    std::string(is_live(m.source) ? labels::LIVE : labels::FILE)});
    }
    for (const auto& [id, p] : replica.proposals) {
        // A snapshot can bring the object in before its insert is answered; it would otherwise
        // appear twice.
        if (replica.confirmed.contains(id)) continue;
        auto d = replica.desired.find(id);
        if (d == replica.desired.end() || !d->second) continue;
        out.push_back(ReplicaObject{id, *d->second, is_live(p.source), source_id(p.source), p.title});
    }
    // Equal z indexes are ordered by id, so overlapping objects don't swap places between calls.
    std::stable_sort(out.begin(), out.end(), [](const ReplicaObject& a, const ReplicaObject& b) {
        if (a.placement.z_index != b.placement.z_index) return a.placement.z_index < b.placement.z_index;
        return a.id < b.id;
    });
    return out;
}

// At the largest value it stays there, since adding 1 would overflow; the new object then shares
// the top index.
std::int32_t raise_z(std::int32_t highest) {
    return highest == std::numeric_limits<std::int32_t>::max() ? highest : highest + 1;
}

std::int32_t next_z_index(const SceneReplica& replica) {
    auto objects = replica_objects(replica);
    if (objects.empty()) return 0;
    // Starting at the smallest value lets negative indexes count: -5 and -3 give -2.
    std::int32_t highest = std::numeric_limits<std::int32_t>::min();
    for (const auto& o : objects) highest = std::max(highest, o.placement.z_index);
    return raise_z(highest);
}

}  // namespace workspace::cloud_scene
