// The room's live channels on a fake call: which senders' ink previews are taken,
// the per-tick intake limit, context changes, the sending slots and what is sent of
// a stroke being drawn and just committed; PDF views offered with their sender.
#include <gtest/gtest.h>

#include <deque>

#include "workspace/room/live.hpp"

namespace {

using control::Json;
using namespace std::chrono_literals;
namespace room = workspace::room;
using Clock = std::chrono::steady_clock;

// A call whose custom messages are queues.
struct FakeHost final : scene::media::CallHost {
    // Keyed by command number, so messages under different commands queue apart and a channel that
    // polls one command leaves the others untouched.
    std::map<std::uint32_t, std::deque<Message>> inbox;
    // Messages in the order the code under test sent them, each as its command and its encoded
    // bytes, so a test can decode what went out.
    std::vector<std::pair<std::int32_t, std::vector<std::uint8_t>>> sent;

    void enter_room(const rtc_auth::RtcCredentials&, const std::string&, bool, bool, bool) override {}
    void leave_room() override {}
    void set_mic(bool) override {}
    void set_camera(bool) override {}
    nlohmann::ordered_json state() override { return nlohmann::ordered_json::object(); }
    std::optional<scene::media::RtcFrame> copy_frame(const std::string&, std::uint64_t,
                                                     std::vector<std::uint8_t>&) override {
        return std::nullopt;
    }
    bool update_private_map_key(const std::string&) override { return true; }
    std::string query_text(std::uint32_t, const std::string&) override { return {}; }
    // Success is reported on every call, so a send that fails in these tests was turned down by
    // the channel itself and not by the call.
    bool send_message(std::int32_t cmd, const std::vector<std::uint8_t>& data) override {
        sent.emplace_back(cmd, data);
        return true;
    }
    std::optional<Message> pop_message(std::uint32_t cmd) override {
        // operator[] creates an empty queue for a command nobody has delivered to, so polling it
        // ends in nullopt.
        auto& q = inbox[cmd];
        if (q.empty()) return std::nullopt;
        // The message has to be moved out before pop_front destroys the element that q refers to.
        Message m = std::move(q.front());
        q.pop_front();
        return m;
    }
    // Plays the network: messages join at the back and pop_message takes them from the front, so a
    // channel meets them in delivery order.
    void deliver(std::uint32_t cmd, std::string sender, std::vector<std::uint8_t> data) {
        inbox[cmd].push_back(Message{std::move(sender), std::move(data)});
    }
};

const core::Uuid SESSION = *core::Uuid::parse("6f1c2a30-1b2c-4d5e-8f90-a1b2c3d4e5f6");
// Epoch 7 and SESSION are repeated in preview() and live_view(). Change them together, or the
// messages built there no longer belong to this context.
const room::LiveContext CONTEXT{SESSION, 7};

// Teacher "t" (user "ut"), a writing student "w" ("uw"), a student without the board
// switch "s" ("us") and a student who left "l" ("ul").
Json snapshot() {
    // Versions are strings here and come out of allowed_ink_senders as numbers. The order of
    // participants matters too: a later test revokes the board switch of "w" by its index, 1.
    return Json::parse(R"({
      "mediaPlan":{"bindings":[{"participantId":"t","vendorUserId":"ut"},{"participantId":"w","vendorUserId":"uw"},
                               {"participantId":"s","vendorUserId":"us"},{"participantId":"l","vendorUserId":"ul"}]},
      "participants":[{"id":"t","role":"teacher","status":"present","version":"3"},
                      {"id":"w","role":"student","status":"present","canWriteBoard":true,"version":"5"},
                      {"id":"s","role":"student","status":"present","canWriteBoard":false,"version":"2"},
                      {"id":"l","role":"student","status":"left","canWriteBoard":true,"version":"9"}]})");
}

// The stroke id is random unless given, so two calls make two different strokes. To be taken, the
// version must equal the sender's roster version: 3 for "ut", 5 for "uw".
scene::InkPreview preview(std::uint64_t version, std::uint64_t sequence, core::Uuid stroke = core::Uuid::random()) {
    scene::InkPreview p;
    p.points = {{10, 10}, {20, 15}};
    p.class_session_id = SESSION;
    p.media_epoch = 7;
    p.stroke_id = stroke;
    p.sequence = sequence;
    p.participant_version = version;
    p.color = 0xD36D61;
    p.width = 3;
    return p;
}

std::vector<std::uint8_t> bytes(const scene::InkPreview& p) { return *p.encode(); }

// The callback gives the same unit rectangle for every preview, so no real board layout is
// involved and the size of the list reflects what the channel holds.
room::PreviewList shown(const room::InkChannel& channel) {
    return channel.shown([](const scene::InkPreview&) { return std::optional<scene::Rect>(scene::Rect{0, 0, 1, 1}); });
}

TEST(LiveInk, OnlyBoundPresentWritersWithTheirRosterVersionAndThisGrant) {
    // The teacher qualifies with no canWriteBoard entry at all. "s" is left out for its switch
    // being off, and "l" for having left although its switch is on.
    EXPECT_EQ(room::allowed_ink_senders(snapshot()), (std::map<std::string, std::uint64_t>{{"ut", 3}, {"uw", 5}}));

    struct Case {
        const char* what;
        std::string sender;
        scene::InkPreview p;
        bool taken;
    };
    // Sender, version and sequence are those of the accepted student case; only the session
    // differs, so nothing else can explain the refusal. The epoch case below is built the same
    // way.
    auto other_session = preview(5, 1);
    other_session.class_session_id = core::Uuid::random();
    auto other_epoch = preview(5, 1);
    other_epoch.media_epoch = 8;
    const std::vector<Case> cases = {
        {"teacher", "ut", preview(3, 1), true},
        {"writing student", "uw", preview(5, 1), true},
        {"student without the board switch", "us", preview(2, 1), false},
        {"student who left", "ul", preview(9, 1), false},
        {"a sender the plan does not bind", "intruder", preview(5, 1), false},
        {"a student's preview under the teacher's version", "uw", preview(3, 1), false},
        {"another class session", "uw", other_session, false},
        {"another media epoch", "uw", other_epoch, false},
    };
    // Each case gets a new channel and host, so the counter starts at zero and no preview of an
    // earlier case is still held.
    for (const auto& c : cases) {
        room::InkChannel channel;
        FakeHost host;
        host.deliver(room::INK_PREVIEW_COMMAND, c.sender, bytes(c.p));
        // The result is true for refused previews as well: it tells that there was a context and a
        // call to read from, not that something was taken. The counter checked next tells that.
        ASSERT_TRUE(channel.receive(CONTEXT, snapshot(), &host, scene::BoardDoc{}, Clock::now())) << c.what;
        EXPECT_EQ(channel.accepted, c.taken ? 1u : 0u) << c.what;
        EXPECT_EQ(shown(channel).size(), c.taken ? 1u : 0u) << c.what;
    }

    // Bytes that are not a preview are dropped.
    room::InkChannel channel;
    FakeHost host;
    // Starts from bytes that would be accepted from "uw", so the changed first byte is the only
    // reason to drop the message.
    auto broken = bytes(preview(5, 1));
    broken[0] = 'X';
    host.deliver(room::INK_PREVIEW_COMMAND, "uw", broken);
    host.deliver(room::INK_PREVIEW_COMMAND, "uw", {});
    channel.receive(CONTEXT, snapshot(), &host, scene::BoardDoc{}, Clock::now());
    EXPECT_EQ(channel.accepted, 0u);
}

TEST(LiveInk, TakesAtMost32MessagesATickAndForgetsWithTheContext) {
    room::InkChannel channel;
    FakeHost host;
    // Sequences 1 to 40 from one permitted sender, each with its own stroke id. The first tick
    // takes 1 to 32 and leaves 8 queued.
    for (std::uint64_t i = 1; i <= 40; ++i) host.deliver(room::INK_PREVIEW_COMMAND, "uw", bytes(preview(5, i)));
    const auto t = Clock::now();
    channel.receive(CONTEXT, snapshot(), &host, scene::BoardDoc{}, t);
    EXPECT_EQ(channel.accepted, 32u);
    EXPECT_EQ(host.inbox[room::INK_PREVIEW_COMMAND].size(), 8u) << "the rest waits for the next tick";
    // The limit applies per call and the counter runs on: 32 + 8 = 40.
    channel.receive(CONTEXT, snapshot(), &host, scene::BoardDoc{}, t + 16ms);
    EXPECT_EQ(channel.accepted, 40u);
    EXPECT_EQ(shown(channel).size(), 1u) << "one preview per sender: the newest";
    EXPECT_EQ(shown(channel)[0].first.sequence, 40u);

    // The student loses the board switch: the preview goes at the next tick.
    Json revoked = snapshot();
    // The inbox is empty by now, so the changed roster alone has to remove the preview that is
    // already held.
    revoked["participants"][1]["canWriteBoard"] = false;
    channel.receive(CONTEXT, revoked, &host, scene::BoardDoc{}, t + 32ms);
    EXPECT_TRUE(shown(channel).empty());

    // A new grant (another epoch) starts from nothing; no call forgets everything.
    channel.receive(CONTEXT, snapshot(), &host, scene::BoardDoc{}, t + 48ms);
    // With the switch back on since the tick before, a new preview from the same student is taken
    // again, so the revocation left no lasting block.
    host.deliver(room::INK_PREVIEW_COMMAND, "uw", bytes(preview(5, 41)));
    channel.receive(CONTEXT, snapshot(), &host, scene::BoardDoc{}, t + 64ms);
    ASSERT_EQ(shown(channel).size(), 1u);
    // Same session, only the epoch moves from 7 to 8. Nothing is queued, so the list can become
    // empty only through the change of context.
    room::LiveContext next{SESSION, 8};
    EXPECT_TRUE(channel.receive(next, snapshot(), &host, scene::BoardDoc{}, t + 80ms));
    EXPECT_TRUE(shown(channel).empty());
    EXPECT_FALSE(channel.receive(std::nullopt, snapshot(), &host, scene::BoardDoc{}, t + 96ms));
    EXPECT_FALSE(channel.receive(CONTEXT, snapshot(), nullptr, scene::BoardDoc{}, t + 112ms));
}

TEST(LiveInk, APreviewGoesOnceItsStrokeIsOnTheBoard) {
    room::InkChannel channel;
    FakeHost host;
    // The id is fixed because it links the preview, the object on the board and the late message;
    // a random one in each would never match.
    const core::Uuid stroke = core::Uuid::random();
    host.deliver(room::INK_PREVIEW_COMMAND, "uw", bytes(preview(5, 1, stroke)));
    const auto t = Clock::now();
    channel.receive(CONTEXT, snapshot(), &host, scene::BoardDoc{}, t);
    ASSERT_EQ(shown(channel).size(), 1u);
    scene::BoardDoc doc;
    // The object is an image rather than ink: what counts for dropping the preview is that its id
    // equals the stroke's, not the kind of content.
    doc.add(scene::BoardObject{stroke, "笔迹", std::nullopt, scene::Content{scene::Content::Image{}}, {0, 0, 10, 10}});
    auto late = preview(5, 2, stroke);
    late.finished = true;
    // No message is waiting at this tick, so the preview disappears because of the document passed
    // in.
    channel.receive(CONTEXT, snapshot(), &host, doc, t + 16ms);
    EXPECT_TRUE(shown(channel).empty());
    // Sender, version and context are all valid and the sequence is newer, which leaves the
    // stroke's presence in doc as the reason for refusal.
    host.deliver(room::INK_PREVIEW_COMMAND, "uw", bytes(late));
    channel.receive(CONTEXT, snapshot(), &host, doc, t + 32ms);
    EXPECT_TRUE(shown(channel).empty()) << "a late re-send of a committed stroke is refused";
}

// Builds a board in the middle of a pen gesture, with nothing in its document yet. Each call picks
// a new stroke id, so a test that needs it reads it back from the gesture.
scene::BoardModel drawing(std::vector<scene::Vec2> points, std::optional<scene::Attachment> attachment = {}) {
    scene::BoardModel model;
    scene::Gesture::Draw draw;
    draw.id = core::Uuid::random();
    draw.points = std::move(points);
    draw.color = 0x78A9CF;
    draw.width = 3;
    draw.attachment = attachment;
    model.gesture.value = std::move(draw);
    return model;
}

// The outer optional says whether the parent can be named, the inner one holds its page. Here the
// outer is filled and the inner empty: sending is allowed, without a page. An empty outer optional
// stops the send.
const room::InkChannel::ParentCheck FREE_PARENT = [](const scene::Attachment&) {
    return std::optional<std::optional<scene::Id>>(std::optional<scene::Id>());
};

TEST(LiveInk, SendsTheStrokeBeingDrawnInSlotsThenTheCommittedStrokeForAWhile) {
    room::InkChannel channel;
    std::vector<scene::Vec2> long_stroke;
    // x equals the index, so the points that survive thinning show which indexes were picked.
    for (int i = 0; i < 250; ++i) long_stroke.push_back({float(i), float(i % 7)});
    scene::BoardModel model = drawing(long_stroke);
    const auto id = std::get<scene::Gesture::Draw>(model.gesture.value).id;
    const auto t = Clock::now();

    auto first = channel.outgoing(model, CONTEXT, 5, FREE_PARENT, t);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->finished);
    EXPECT_EQ(first->stroke_id, id);
    // 250 points become 100 with both ends kept. Even steps of 249 / 99, about 2.515, rounded down
    // give 0, 2, 5, 7 and finally 249.
    EXPECT_EQ(first->points.size(), 100u);
    EXPECT_EQ(first->points[1].x, 2.0f) << "thinned by index: 0, 2, 5, 7, ...";
    EXPECT_EQ(first->points.back().x, 249.0f);
    EXPECT_EQ(first->class_session_id, SESSION);
    EXPECT_EQ(first->media_epoch, 7u);
    EXPECT_EQ(first->participant_version, 5u);
    EXPECT_EQ(first->sequence, 1u);
    EXPECT_FALSE(channel.outgoing(model, CONTEXT, 5, FREE_PARENT, t + 74ms)) << "one send per 75 ms";
    // The refused try at 74 ms neither moved the slot nor used up a number: this send succeeds 75
    // ms after the first and carries sequence 2.
    auto second = channel.outgoing(model, CONTEXT, 5, FREE_PARENT, t + 75ms);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->sequence, 2u);

    // The gesture ends: the committed stroke (same id) goes out finished, with its
    // points in board units, until 0.75 s after the end.
    scene::BoardModel committed;
    // Points are relative to the object's rectangle. Its size equals the ink's own 10 by 10, so
    // the scale is 1 and only the origin (100, 200) is added: (1, 1) becomes (101, 201) and (5, 3)
    // becomes (105, 203).
    auto points = std::make_shared<std::vector<scene::Vec2>>(std::vector<scene::Vec2>{{1, 1}, {5, 3}});
    committed.doc.add(scene::BoardObject{id, "笔迹", std::nullopt,
                                         scene::Content{scene::Content::Ink{points, {10, 10}, 0x78A9CF, 3.0f}},
                                         {100, 200, 10, 10}});
    // The last send was at 75 ms, so at 100 ms only 25 ms of the slot have passed. The finished
    // stroke has to wait for 150 ms like any other send.
    const auto end = t + 100ms;
    EXPECT_FALSE(channel.outgoing(committed, CONTEXT, 5, FREE_PARENT, end)) << "the slot is not free yet";
    auto finished = channel.outgoing(committed, CONTEXT, 5, FREE_PARENT, t + 150ms);
    ASSERT_TRUE(finished);
    EXPECT_TRUE(finished->finished);
    EXPECT_EQ(finished->stroke_id, id);
    EXPECT_EQ(finished->points, (std::vector<scene::Vec2>{{101, 201}, {105, 203}}));
    EXPECT_EQ(finished->sequence, 3u);
    // 749 ms is just inside the 750 ms window. The try at 900 ms comes 151 ms after this send, so
    // the slot is free again and only the end of the window can refuse it.
    EXPECT_TRUE(channel.outgoing(committed, CONTEXT, 5, FREE_PARENT, end + 749ms));
    EXPECT_FALSE(channel.outgoing(committed, CONTEXT, 5, FREE_PARENT, end + 900ms));
}

TEST(LiveInk, AStrokeWhoseParentCannotBeNamedIsNotSent) {
    const core::Uuid pdf = core::Uuid::random(), page = core::Uuid::random();
    // The parent id and the base size travel unchanged into the preview, while the page index 0 is
    // replaced by the page id that the check returns.
    scene::Attachment on_page{pdf, 0, {612, 792}};
    struct Case {
        const char* what;
        room::InkChannel::ParentCheck check;
        bool sent;
    };
    const std::vector<Case> cases = {
        {"parent and page named", [&](const scene::Attachment&) {
             return std::optional<std::optional<scene::Id>>(std::optional<scene::Id>(page));
         }, true},
        {"parent unknown to the shared board", [](const scene::Attachment&) {
             return std::optional<std::optional<scene::Id>>();
         }, false},
    };
    for (const auto& c : cases) {
        // A channel shared by the cases would refuse the second one for its 75 ms slot, whatever
        // the parent check said.
        room::InkChannel channel;
        auto p = channel.outgoing(drawing({{3, 4}, {5, 6}}, on_page), CONTEXT, 5, c.check, Clock::now());
        EXPECT_EQ(p.has_value(), c.sent) << c.what;
        if (!p) continue;
        EXPECT_EQ(p->parent_id, pdf);
        EXPECT_EQ(p->page_id, page);
        EXPECT_EQ(p->base_size, (scene::Vec2{612, 792}));
    }
    room::InkChannel channel;
    EXPECT_FALSE(channel.outgoing(drawing({}), CONTEXT, 5, FREE_PARENT, Clock::now())) << "no points, nothing sent";
}

// Instance, connection and page ids are new on each call, so views made here share only the
// session, the epoch and the fixed terms.
scene::PdfLiveView live_view(std::int64_t sequence) {
    scene::PdfLiveView v;
    v.class_session_id = SESSION;
    v.media_epoch = 7;
    v.instance_id = core::Uuid::random();
    v.asset_version_id = core::Uuid::random();
    v.connection_id = core::Uuid::random();
    v.lease_term = 1;
    v.control_epoch = 1;
    v.sequence = sequence;
    v.anchor.page_id = core::Uuid::random();
    v.anchor.zoom = 1;
    return v;
}

TEST(LivePdfView, OfferedWithTheSenderAtMost32ATickAndSentInSlots) {
    room::PdfViewChannel channel;
    FakeHost host;
    const auto sample = live_view(1);
    // The loop below dereferences encode() without a check, so a sample that does not encode has
    // to stop the test here.
    ASSERT_TRUE(sample.encode()) << "the sample view must encode";
    for (int i = 1; i <= 40; ++i) host.deliver(room::PDF_VIEW_COMMAND, "ut", *live_view(i).encode());
    // Queued as message 41, behind the valid views, so it is reached in the second receive.
    host.deliver(room::PDF_VIEW_COMMAND, "ut", {1, 2, 3});
    std::vector<std::string> senders;
    // Stands in for the shared board: it records who each view came from and answers whether the
    // view is taken.
    auto offer = [&](const scene::PdfLiveView&, const std::string& sender) {
        senders.push_back(sender);
        return sender == "ut";
    };
    EXPECT_TRUE(channel.receive(CONTEXT, &host, offer));
    EXPECT_EQ(senders.size(), 32u);
    EXPECT_EQ(channel.accepted, 32u);
    // The second call drains the remaining 9 messages: 8 views are offered, which makes 40, and
    // the undecodable one never reaches the callback.
    EXPECT_TRUE(channel.receive(CONTEXT, &host, offer));
    EXPECT_EQ(senders.size(), 40u) << "the broken message is dropped before the shared board";
    EXPECT_FALSE(channel.reset_due()) << "the same context again";
    EXPECT_FALSE(channel.receive(std::nullopt, &host, offer));
    EXPECT_TRUE(channel.reset_due()) << "no call: the views taken go";

    const auto t = Clock::now();
    // The last receive had no context. This refused send also leaves the slot free, since a send
    // at the same instant t succeeds further down.
    EXPECT_FALSE(channel.send(sample, &host, t)) << "no context, nothing sent";
    channel.receive(CONTEXT, &host, offer);
    EXPECT_TRUE(channel.reset_due()) << "a context after none";
    channel.receive(room::LiveContext{SESSION, 8}, &host, offer);
    EXPECT_TRUE(channel.reset_due()) << "another grant's epoch";
    // Returns to epoch 7, the one the sample view carries, before anything is sent.
    channel.receive(CONTEXT, &host, offer);
    EXPECT_TRUE(channel.send(sample, &host, t));
    EXPECT_FALSE(channel.send(sample, &host, t + 74ms));
    // 80 ms is past the slot that began at t, so only the absent view can be the reason for the
    // refusal.
    EXPECT_FALSE(channel.send(std::nullopt, &host, t + 80ms)) << "no view of its own";
    EXPECT_TRUE(channel.send(sample, &host, t + 160ms));
    // Of the five tries, those at t and t + 160 ms got through; the refused ones put nothing on
    // the call.
    ASSERT_EQ(host.sent.size(), 2u);
    // Compared with the literal number, so a changed command on the wire fails here even if the
    // constant changed with it.
    EXPECT_EQ(host.sent[0].first, 4);
    EXPECT_EQ(scene::PdfLiveView::decode(host.sent[0].second)->sequence, 1);
}

}  // namespace
