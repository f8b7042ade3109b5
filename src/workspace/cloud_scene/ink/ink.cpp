/*
 * Keeps the strokes of the shared board in step with the service, one job at a time. choose_job
 * picks the next job and marks it running, the caller carries it out, and take_outcome takes the
 * answer, using apply_receipt for writes. Confirmed strokes are in heads, removed ones that may
 * return in archive, their points in content, and local wishes in pending_creates and
 * pending_changes until a receipt settles them. apply_scene_ink replaces the confirmed side from a
 * whole scene, and max_revision keeps older scenes from undoing newer state. Undo and redo join
 * the same path through history_write.
 */
#include "workspace/cloud_scene/ink/ink.hpp"

#include <algorithm>
#include <set>

#include "control/room/room.hpp"
#include "workspace/cloud_scene/replica.hpp"
#include "workspace/cloud_scene/rules.hpp"

namespace workspace::cloud_scene {

std::optional<core::Uuid> InkJob::stroke() const {
    return std::visit(
        [](const auto& j) -> std::optional<core::Uuid> {
            if constexpr (std::is_same_v<std::decay_t<decltype(j)>, Refresh>) return std::nullopt;
            else return j.id;
        },
        value);
}

// The writing jobs are Create, Move, Restore and Remove; these have a receipt and can become
// failed_write.
bool InkJob::writes() const { return !std::holds_alternative<Load>(value) && !std::holds_alternative<Refresh>(value); }

bool ink_placement_matches(const model::Placement& placement, const Json& answer) {
    if (!answer.is_object()) return false;
    auto it = answer.find("placement");
    // As JSON values: 10.0 written is not 10 received; key order is free.
    return it != answer.end() && control::room::json_equal(placement.to_json(), *it);
}

// All or nothing: one unreadable point refuses the whole stroke, while an empty array is a valid
// stroke without points.
core::Result<std::vector<model::Point>> ink_points_from_json(const Json& answer) {
    if (!answer.is_object()) return core::fail(std::string(texts::POINTS_INVALID));
    auto it = answer.find("points");
    if (it == answer.end() || !it->is_array()) return core::fail(std::string(texts::POINTS_INVALID));
    std::vector<model::Point> out;
    out.reserve(it->size());
    for (const auto& p : *it) {
        auto point = model::Point::from_json(p);
        if (!point) return core::fail(std::string(texts::POINTS_INVALID));
        out.push_back(*point);
    }
    return out;
}

// Order of choice: refresh, failed write, undo or redo, new strokes, changes, then missing points.
// A save error holds back writes but neither refresh nor loading; a load error holds back loading
// alone.
std::optional<InkStart> InkState::choose_job(bool has_client, bool can_write_board) {
    if (job_running || !has_client) return std::nullopt;
    std::optional<InkJob> job;
    std::optional<model::Head> before;
    bool before_recorded = false;
    // Refresh goes first because the changes below are written against the revisions in heads.
    if (refresh_needed) {
        job = InkJob{InkJob::Refresh{}};
    } else if (save_error.empty() && can_write_board) {
        if (failed_write) {
            job = failed_write->job;
            before = failed_write->before;
            // The head recorded at the first attempt is reused even when it is empty, since heads
            // may have changed since then. The flag tells a recorded empty value from one not
            // looked up yet.
            before_recorded = true;
        } else if (history_write) {
            job = history_write->job;
        } else if (!pending_creates.empty()) {
            // Creates come before changes: a stroke needs a head, and so a revision, before it can
            // be moved or removed.
            const auto& [id, create] = *pending_creates.begin();
            job = InkJob{InkJob::Create{id, create.body}};
        } else if (!pending_changes.empty()) {
            auto it = pending_changes.begin();
            auto head = heads.find(it->first);
            // A wish for a stroke without a head, or one already fulfilled, is dropped without a
            // write. A change without a placement means removal.
            if (head == heads.end() || same_placement(it->second, head->second.placement)) {
                pending_changes.erase(it);
            } else if (it->second) {
                job = InkJob{InkJob::Move{it->first, head->second.revision, *it->second}};
            } else {
                job = InkJob{InkJob::Remove{it->first, head->second.revision}};
            }
        }
    }
    if (!job && load_error.empty()) {
        follow_missing_points();
        for (const auto& id : missing_points_) {
            // These points are still held locally and move into content with the receipt.
            if (pending_creates.contains(id)) continue;
            job = InkJob{InkJob::Load{id}};
            break;
        }
    }
    if (!job) return std::nullopt;
    if (!before_recorded) {
        // The head as it was before the write gives history its old placement, and gives a removal
        // something to archive. A new stroke has none.
        if (auto id = job->stroke(); id && !std::holds_alternative<InkJob::Create>(job->value)) {
            if (auto h = heads.find(*id); h != heads.end()) before = h->second;
        }
    }
    job_running = true;
    // The generation lets take_outcome recognise an answer to a job begun before a reset.
    return InkStart{std::move(*job), std::move(before), generation};
}

// Keeps missing_points_ equal to the ids in heads that have no entry in content, from the changes
// since the last call where possible.
void InkState::follow_missing_points() {
    auto follow = [&](const core::Uuid& id) {
        if (heads.contains(id) && !content.contains(id)) missing_points_.insert(id);
        else missing_points_.erase(id);
    };
    // Both calls are made before the test; joined by && directly, a false first one would leave
    // the changes of content untaken.
    const bool heads_followed = heads.take_changes(follow);
    const bool content_followed = content.take_changes(follow);
    if (heads_followed && content_followed) return;
    // Too many changes to follow one by one: both maps are in id order, one walk.
    missing_points_.clear();
    // With heads 1, 2, 3, 5 and content 2, 4 the walk finds 1, 3 and 5. Ids arrive in ascending
    // order, so inserting at the end needs no search.
    auto c = content.begin();
    for (const auto& [id, head] : heads) {
        while (c != content.end() && c->first < id) ++c;
        if (c == content.end() || c->first != id) missing_points_.insert(missing_points_.end(), id);
    }
}

// Takes a write's answer into heads, archive and history. Returns a text when the answer is
// refused; all checks come before the first change, so a refusal leaves the state as it was.
std::optional<std::string> InkState::apply_receipt(const InkJob& job, const std::optional<model::Head>& before,
                                                   const Json& answer, bool record_history) {
    const auto id = job.stroke();
    if (!id || !job.writes()) return std::nullopt;
    const bool remove = std::holds_alternative<InkJob::Remove>(job.value);
    std::string revision;
    std::optional<model::Head> head;
    // A removal answers with the scene's revision; the other writes answer with the stroke's new
    // head.
    if (remove) {
        auto it = answer.is_object() ? answer.find("sceneRevision") : answer.end();
        if (!answer.is_object() || it == answer.end() || !it->is_string())
            return std::string(texts::RECEIPT_NO_REVISION);
        revision = it->get<std::string>();
    } else {
        auto read = model::Head::from_json(answer);
        if (!read) return std::string(texts::RECEIPT_INVALID);
        head = std::move(*read);
        revision = head->revision;
    }
    auto value = read_revision(revision);
    if (!value) return std::string(texts::RECEIPT_BAD_REVISION);
    auto answered_id = answer.find("id");
    if (answered_id == answer.end() || !answered_id->is_string() || answered_id->get<std::string>() != id->to_string())
        return std::string(texts::RECEIPT_WRONG_ID);

    std::optional<model::Placement> after;
    if (head) after = head->placement;
    if (record_history) {
        // An undo or redo completes the step begun in prepare_undo_redo; recording it as a new
        // step would put it into the history a second time.
        if (history_write) {
            history_write.reset();
            history.complete(*id, after, revision);
        } else {
            std::optional<model::Placement> was;
            if (before) was = before->placement;
            history.record(*id, was, after, revision);
        }
    }

    auto in_heads = heads.find(*id);
    // A receipt can arrive after a newer scene. If it has revision 7 and a scene at 9 no longer
    // lists the stroke, taking it would bring the stroke back, so heads stays and the stroke's
    // history is forgotten.
    const bool stale = (in_heads != heads.end() && revision_text_exceeds(*value, in_heads->second.revision)) ||
                       (*value < max_revision && in_heads == heads.end());
    if (stale) {
        history.forget_object(*id);
    } else if (remove) {
        std::optional<model::Head> gone;
        if (in_heads != heads.end()) {
            gone = in_heads->second;
            heads.erase(in_heads);
        } else {
            gone = before;
        }
        if (gone) {
            // Stored with the revision of the removal, which a later Restore is written against.
            gone->revision = revision;
            archive[*id] = std::move(*gone);
        }
    } else {
        heads[*id] = *head;
        archive.erase(*id);
    }
    if (!stale) {
        // heads no longer matches the last scene taken, so the shortcut in apply_scene_ink must
        // not apply even for the same revision.
        taken_revision_.reset();
        ++head_changes;
    }
    max_revision = std::max(max_revision, *value);
    failed_write.reset();
    return std::nullopt;
}

// Takes the ink of a whole scene. Returns false, with nothing changed, for a malformed scene or
// one older than max_revision: with 12 held, 11 is refused and 12 is accepted. Heads are parsed
// into a separate list first, so one bad element cannot leave half a scene applied.
bool InkState::apply_scene_ink(const Json& scene) {
    if (!scene.is_object()) return false;
    auto rev = scene.find("revision");
    if (rev == scene.end() || !rev->is_string()) return false;
    auto value = read_revision(rev->get<std::string>());
    if (!value || *value < max_revision) return false;
    auto ink = scene.find("ink");
    if (ink == scene.end() || !ink->is_array()) return false;
    // The same document again, with the heads still as it left them: nothing to read.
    if (taken_revision_ == *value && *value == max_revision && heads.size() == taken_ink_.size()) return true;

    // A head whose id and object revision are those held is the one held: only new and
    // changed heads are read, and the heads map changes in place.
    std::vector<std::pair<std::string_view, std::string_view>> keys;
    keys.reserve(ink->size());
    std::vector<model::Head> changed;
    bool same_prefix = true;
    for (const auto& element : *ink) {
        auto parse = [&] {
            auto head = model::Head::from_json(element);
            if (!head) return false;
            changed.push_back(std::move(*head));
            return true;
        };
        const auto i = keys.size();
        auto id = element.is_object() ? element.find("id") : element.end();
        auto revision = element.is_object() ? element.find("revision") : element.end();
        if (id == element.end() || revision == element.end() || !id->is_string() || !revision->is_string()) {
            if (!parse()) return false;
            // An empty pair keeps keys in step with the array's positions, which the comparison
            // with taken_ink_ relies on.
            keys.emplace_back();
            same_prefix = false;
            continue;
        }
        const auto& id_text = id->get_ref<const std::string&>();
        const auto& revision_text = revision->get_ref<const std::string&>();
        keys.emplace_back(id_text, revision_text);
        // As long as the list runs like the last one taken, comparing texts is enough. With 1000
        // unchanged strokes and one appended, the 1000 are skipped without parsing an id and the
        // last one is read.
        if (same_prefix && i < taken_ink_.size() && taken_ink_[i].first == id_text &&
            taken_ink_[i].second == revision_text)
            continue;
        same_prefix = false;
        // After the first difference positions no longer help: one stroke removed in the middle
        // shifts all that follow. Those are looked up by id, and unchanged ones are still not
        // parsed.
        if (auto uuid = core::Uuid::parse(id_text)) {
            auto held = heads.find(*uuid);
            if (held != heads.end() && held->second.revision == revision_text) continue;
        }
        if (!parse()) return false;
    }
    // Every head held is still listed when the old list is a prefix of the new one.
    const bool none_gone = same_prefix && keys.size() >= taken_ink_.size() && heads.size() == taken_ink_.size();
    // Strokes of an unfinished undo, redo or failed write keep their pending entries, since that
    // write is still to be settled.
    auto held = [&](const core::Uuid& id) {
        return (history_write && history_write->job.stroke() == id) || (failed_write && failed_write->job.stroke() == id);
    };
    if (!none_gone) {
        std::unordered_set<core::Uuid> listed;
        listed.reserve(keys.size());
        for (const auto& [id, revision] : keys)
            if (auto uuid = core::Uuid::parse(id)) listed.insert(*uuid);
        // Elements read without a usable key are known only through their parsed head; without
        // this line they would count as gone.
        for (const auto& h : changed) listed.insert(h.id);
        for (auto it = heads.begin(); it != heads.end();) {
            if (listed.contains(it->first)) {
                ++it;
                continue;
            }
            // A stroke removed elsewhere goes to the archive; prune at the end keeps it only if
            // history or an unfinished write refers to it.
            archive[it->first] = it->second;
            if (!held(it->first)) {
                pending_changes.erase(it->first);
                pending_creates.erase(it->first);
            }
            it = heads.erase(it);
        }
    }
    if (!changed.empty() || heads.size() != taken_ink_.size()) ++head_changes;
    for (auto& h : changed) {
        // Copied first, because the head is moved in the same call that takes the id.
        const auto id = h.id;
        heads.insert_or_assign(id, std::move(h));
    }
    taken_ink_.clear();
    taken_ink_.reserve(keys.size());
    // keys points into the scene's own texts, so the list kept for the next call needs copies.
    for (const auto& [id, revision] : keys) taken_ink_.emplace_back(std::string(id), std::string(revision));
    taken_revision_ = *value;
    max_revision = *value;
    prune();
    return true;
}

// Settles the job that choose_job started. A failure either explains itself through the scene sent
// with it, and is dropped silently, or becomes an error text that stops further jobs of its sort.
// A success updates the confirmed side and clears the local wish it fulfilled.
void InkState::take_outcome(const InkStart& start, InkOutcome outcome, bool may_draw,
                            const std::function<void(const Json&)>& take_scene,
                            const std::function<bool(const core::Uuid&)>& parent_confirmed) {
    // Cleared first, because prune does nothing while a job runs.
    job_running = false;
    const InkJob& job = start.job;
    const auto id = job.stroke();
    const bool same_generation = start.generation == generation;

    if (!outcome.answer) {
        if (outcome.scene) take_scene(*outcome.scene);
        // Cleared on failure too: choose_job takes a refresh in spite of a save error, so it would
        // otherwise repeat the failing job on each call. retry asks for it again.
        refresh_needed = false;
        bool explained = false;
        if (outcome.scene && id) {
            if (std::holds_alternative<InkJob::Load>(job.value)) {
                // The stroke was deleted meanwhile, so its points are no longer wanted.
                explained = !heads.contains(*id);
            } else {
                std::optional<core::Uuid> known;
                if (start.before) known = start.before->parent_id;
                Json record = Json::object();
                if (const auto* create = std::get_if<InkJob::Create>(&job.value)) record = create->body;
                auto parent = stroke_parent_id(known, record);
                // A write on a parent object that is no longer confirmed cannot succeed by
                // repeating it. A new stroke names its parent in its body, the others in the head
                // recorded at the start.
                explained = parent && !parent_confirmed(*parent);
            }
        }
        if (explained) {
            if (job.writes()) {
                pending_changes.erase(*id);
                pending_creates.erase(*id);
                history.forget_object(*id);
                history_write.reset();
                history.clear_in_flight();
                failed_write.reset();
            }
            prune();
            return;
        }
        // After a reset, or without the right to draw, the write is not kept for another attempt,
        // though its error text still shows.
        if (job.writes() && may_draw && same_generation) failed_write = FailedInkWrite{job, start.before};
        std::string text = outcome.answer.error();
        if (std::holds_alternative<InkJob::Load>(job.value)) {
            load_error = std::move(text);
        } else {
            save_error = std::move(text);
            // Marks errors that resume_after_rejoin may clear by itself; a conflict waits for
            // retry or discard.
            save_error_lost = outcome.connection_lost && !outcome.conflict;
        }
        return;
    }

    const Json& answer = *outcome.answer;
    if (job.writes()) {
        if (auto text = apply_receipt(job, start.before, answer, may_draw && same_generation)) {
            save_error = std::move(*text);
            return;
        }
        if (!outcome.scene) refresh_needed = true;
        else take_scene(*outcome.scene);
        // Looked up after the scene is taken, since taking a scene can erase pending entries and
        // leave an earlier iterator dangling.
        auto intent = pending_changes.find(*id);
        if (std::holds_alternative<InkJob::Create>(job.value)) {
            if (auto pc = pending_creates.find(*id); pc != pending_creates.end()) {
                // The points drawn here serve as the loaded ones, which saves a Load job.
                if (pc->second.drawn.points) content[*id] = pc->second.drawn.points;
                pending_creates.erase(pc);
            }
            // The stroke may have been moved while it was being created. If the answer has z_index
            // 3 and the wish says 5, the wish stays and is written next as a Move.
            if (intent != pending_changes.end() && intent->second && ink_placement_matches(*intent->second, answer))
                pending_changes.erase(intent);
        } else if (const auto* move = std::get_if<InkJob::Move>(&job.value)) {
            // Compared with what was sent, so a further change made while the move was running is
            // kept.
            if (intent != pending_changes.end() && same_placement(intent->second, move->placement))
                pending_changes.erase(intent);
        } else if (const auto* restore = std::get_if<InkJob::Restore>(&job.value)) {
            if (intent != pending_changes.end() && same_placement(intent->second, restore->target))
                pending_changes.erase(intent);
        } else if (std::holds_alternative<InkJob::Remove>(job.value)) {
            if (intent != pending_changes.end() && !intent->second) pending_changes.erase(intent);
        }
    } else if (std::holds_alternative<InkJob::Refresh>(job.value)) {
        if (outcome.scene) take_scene(*outcome.scene);
        else take_scene(answer);
        // The refresh is done; leaving this set would select it again before any write.
        refresh_needed = false;
    } else if (id && heads.contains(*id)) {
        // Bad points set load_error, which stops loading until retry or discard clears it.
        auto points = ink_points_from_json(answer);
        if (points) content[*id] = std::make_shared<const std::vector<model::Point>>(std::move(*points));
        else load_error = std::string(texts::POINTS_INVALID);
    }
    prune();
}

// Drops archived heads and points that nothing can reach any more. Waits while a job runs, as its
// outcome may still need them.
void InkState::prune() {
    if (job_running) return;
    std::set<core::Uuid> keep;
    for (const auto* list : {&history.undo_entries(), &history.redo_entries()})
        for (const auto& e : *list) keep.insert(e.object);
    if (history_write)
        if (auto id = history_write->job.stroke()) keep.insert(*id);
    if (failed_write)
        if (auto id = failed_write->job.stroke()) keep.insert(*id);
    // The archive goes first, because the points below are kept for archived strokes as well.
    std::erase_if(archive, [&](const auto& e) { return !keep.contains(e.first); });
    // Both maps in key order: the heads are walked beside the points, not searched for each.
    auto head = heads.begin();
    // Relies on entries being visited in ascending id order. With heads 2, 5 and points 1, 2, 5,
    // 9, the points of 1 and 9 go unless they are archived or still being created.
    erase_if(content, [&](const auto& e) {
        while (head != heads.end() && head->first < e.first) ++head;
        if (head != heads.end() && head->first == e.first) return false;
        return !archive.contains(e.first) && !pending_creates.contains(e.first);
    });
}

// Drops history and unsaved work but keeps heads. A running job is not stopped; the new generation
// keeps its outcome out of the history and out of failed_write.
void InkState::reset() {
    ++generation;
    history.clear();
    history_write.reset();
    failed_write.reset();
    pending_creates.clear();
    pending_changes.clear();
    save_error.clear();
    archive.clear();
    prune();
}

void InkState::resume_after_rejoin() {
    if (!save_error_lost) return;
    // The pending entries still hold what it wrote; after the refresh they are
    // written against the current heads, so a write the service did apply is not
    // refused for its old revision.
    failed_write.reset();
    save_error.clear();
    save_error_lost = false;
    refresh_needed = true;
}

// Unlike resume_after_rejoin, this keeps failed_write, so after the refresh the same write goes
// out again with its recorded head.
void InkState::retry() {
    save_error_lost = false;
    save_error.clear();
    load_error.clear();
    refresh_needed = true;
}

// Gives up all unsaved strokes and changes and asks for the service's state. Refused while a job
// runs, since its outcome would still refer to the entries cleared here.
bool InkState::discard() {
    if (job_running) return false;
    pending_creates.clear();
    pending_changes.clear();
    save_error.clear();
    save_error_lost = false;
    failed_write.reset();
    history_write.reset();
    history.clear_in_flight();
    prune();
    load_error.clear();
    refresh_needed = true;
    return true;
}

// Prepares the top step of the undo or redo stack as history_write, which choose_job sends later.
// Returns a text when refused and nothing when prepared.
std::optional<std::string> InkState::prepare_undo_redo(
    control::scene::Direction direction, bool can_write_board, bool teacher, const std::optional<core::Uuid>& me,
    bool busy, const std::function<bool(const core::Uuid&)>& parent_confirmed) {
    using control::scene::Direction;
    if (!can_write_board) return std::string(texts::NO_INK_PERMISSION);
    // A step is based on settled placements and revisions, so any unsaved or failed work blocks
    // it.
    if (job_running || !pending_creates.empty() || !pending_changes.empty() || history_write || failed_write ||
        !save_error.empty() || busy)
        return std::string(texts::INK_SAVE_PENDING);
    const auto& stack = direction == Direction::Undo ? history.undo_entries() : history.redo_entries();
    if (stack.empty()) return std::string(texts::NO_INK_HISTORY);
    const auto id = stack.back().object;
    const model::Head* head = nullptr;
    bool in_heads = false;
    if (auto h = heads.find(id); h != heads.end()) {
        head = &h->second;
        in_heads = true;
    } else if (auto a = archive.find(id); a != archive.end()) {
        // A removed stroke has its author, parent and last revision in the archive; current below
        // then stays empty, meaning not on the board.
        head = &a->second;
    }
    if (!head) return std::string(texts::INK_HISTORY_STALE);
    if (!teacher && (!me || *me != head->author_participant_id)) return std::string(texts::OWN_STROKES_ONLY);
    if (head->parent_id && !parent_confirmed(*head->parent_id)) {
        // Steps on a deleted parent can no longer be replayed; forgetting them lets the next
        // attempt reach other strokes.
        history.forget_object(id);
        prune();
        return std::string(texts::INK_PARENT_DELETED);
    }
    std::optional<model::Placement> current;
    if (in_heads) current = head->placement;
    auto replay = history.begin(direction, current, head->revision);
    if (!replay) return replay.error();
    // Without its points the stroke could not be drawn again, so the step just begun is called
    // off.
    if (replay->target && !content.contains(id)) {
        history.clear_in_flight();
        return std::string(texts::INK_NOT_LOADED);
    }
    // Undoing a new stroke has no target and becomes Remove, undoing a move becomes Move, and
    // undoing a removal finds the stroke in the archive and becomes Restore.
    if (!replay->target) history_write = HistoryWrite{InkJob{InkJob::Remove{id, replay->revision}}};
    else if (in_heads) history_write = HistoryWrite{InkJob{InkJob::Move{id, replay->revision, *replay->target}}};
    else history_write = HistoryWrite{InkJob{InkJob::Restore{id, replay->revision, *replay->target}}};
    // choose_job takes history_write before pending changes, so the step is not sent twice; its
    // receipt clears both.
    pending_changes[id] = replay->target;
    return std::nullopt;
}

std::string InkState::attempt_line(bool redo, std::string_view text) const {
    const bool pending = history_write || !pending_changes.empty() || !pending_creates.empty() || failed_write;
    return "INK_HISTORY_ATTEMPT redo=" + std::string(redo ? "true" : "false") + " notice=" + std::string(text) +
           " heads=" + std::to_string(heads.size()) + " archive=" + std::to_string(archive.size()) +
           " content=" + std::to_string(content.size()) + " active=" + (job_running ? "true" : "false") +
           " pending=" + (pending ? "true" : "false") + "\n";
}

// A stroke still being created was drawn here, so it counts as own before any head names an
// author. The archive answers for removed strokes.
bool InkState::is_own(const core::Uuid& id, const std::optional<core::Uuid>& me, bool teacher) const {
    if (teacher || pending_creates.contains(id)) return true;
    if (!me) return false;
    if (auto h = heads.find(id); h != heads.end()) return h->second.author_participant_id == *me;
    if (auto a = archive.find(id); a != archive.end()) return a->second.author_participant_id == *me;
    return false;
}

// True when nothing waits to be written, each head has its points, and the number of heads equals
// the known strokes plus the detached ones. Points of archived strokes are skipped in the walk.
bool InkState::is_idle() const {
    if (job_running || !pending_creates.empty() || !pending_changes.empty() || history_write || failed_write)
        return false;
    // Every head has its points: both maps in key order, walked side by side.
    auto points = content.begin();
    for (const auto& [id, head] : heads) {
        while (points != content.end() && points->first < id) ++points;
        if (points == content.end() || points->first != id) return false;
    }
    return heads.size() == known_strokes.size() + detached_strokes;
}

// A waiting change outranks the confirmed placement: with 4 pending and 2 in the head the key is
// 4. A pending removal has no placement and falls back to the head.
std::int32_t InkState::sort_key(const core::Uuid& id) const {
    if (auto c = pending_changes.find(id); c != pending_changes.end() && c->second) return c->second->z_index;
    if (auto h = heads.find(id); h != heads.end()) return h->second.placement.z_index;
    return static_cast<std::int32_t>(known_strokes.size());
}

}  // namespace workspace::cloud_scene
