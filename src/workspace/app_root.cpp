/*
 * Builds the workbench root and moves it between pages. Opening creates the sample model, one
 * shared media session and a preparation page per course; classrooms and the free board are made
 * later, when first visited. Page changes made here go through navigate, which suspends the board
 * being left, creates the target's view if needed and then records the route. Events from the
 * preparation and board views come back through subscriptions that end in navigate, so a board
 * closes or is left by the same path as any other page change.
 */
#include "workspace/app_root.hpp"


namespace workspace {

using Cx = gui::Context<AppRoot>;
using classroom::ClassroomEvent;
using classroom::ClassroomView;

namespace {

// Indexed by the numeric value of Route::Tag, so the order must match that enum: tag 3 gives
// "Preparation".
constexpr std::array<std::string_view, 9> ROUTE_NAMES = {"Home",     "Courses",  "Course",    "Preparation", "Library",
                                                         "Schedule", "Settings", "Classroom", "FreeBoard"};

// Course 1 starts with every sample material prepared; the others with none.
std::vector<std::uint8_t> sample_items(const model::DemoModel& model, std::uint8_t course) {
    std::vector<std::uint8_t> items;
    if (course == 1)
        for (const auto& m : model.materials) items.push_back(m.id);
    return items;
}

// Built once when the root opens; every course classroom is then handed the same read-only list.
std::shared_ptr<const classroom::Samples> drawer_samples(const model::DemoModel& model) {
    auto samples = std::make_shared<classroom::Samples>();
    for (const auto& m : model.materials)
        samples->push_back(classroom::SampleMaterial{m.title, m.id, static_cast<std::uint8_t>(m.kind), m.subtitle, m.illustration});
    return samples;
}

}  // namespace

std::string to_string(const Route& route) {
    std::string name(ROUTE_NAMES[static_cast<std::size_t>(route.tag)]);
    if (route.has_course()) name += "(CourseId(" + std::to_string(route.course.value) + "))";
    return name;
}

bool nav_highlighted(const Route& current, Route::Tag item) {
    if (current.tag == item) return true;
    return item == Route::Tag::Courses && (current.tag == Route::Tag::Course || current.tag == Route::Tag::Preparation);
}

bool shows_side_column(float window_width) { return window_width > 1200; }

bool week_day_highlighted(std::string_view day) { return day == "9"; }

std::string lesson_badge(std::int32_t number) {
    std::string digits = std::to_string(number);
    // The lower bound keeps a negative number from getting a zero before its sign: -3 stays "-3",
    // 4 becomes "04" and 12 stays "12".
    return number >= 0 && number < 10 ? "0" + digits : digits;
}

bool lesson_has_buttons(std::int32_t number) { return number == 4; }

bool library_shows(std::uint8_t filter, model::DemoMaterialKind kind) {
    return filter == ALL_KINDS || filter == static_cast<std::uint8_t>(kind);
}

std::string_view material_icon(model::DemoMaterialKind kind) {
    switch (kind) {
    case model::DemoMaterialKind::Pdf: return "file";
    case model::DemoMaterialKind::Video: return "play";
    default: return "image";
    }
}

// ---- the view -----------------------------------------------------------------------

gui::Entity<AppRoot> AppRoot::open(gui::App& app) {
    auto media = app.create<scene::media::MediaSession>(
        [](gui::Context<scene::media::MediaSession>& cx) { return scene::media::MediaSession::create(cx); });
    return app.create<AppRoot>([&](Cx& cx) {
        AppRoot root;
        // The model has to be set first, since the drawer samples and the preparation pages below
        // are built from it.
        root.model = model::DemoModel::sample();
        root.samples = drawer_samples(*root.model);
        root.media_session = media;
        for (const auto& course : root.model->courses) {
            auto page = cx.app().create<preparation::PreparationView>([&](gui::Context<preparation::PreparationView>&) {
                return preparation::PreparationView(sample_items(*root.model, course.id), course.id, root.model);
            });
            // The handler works on the AppRoot it is given and does not capture the local root,
            // which is gone once this builder returns.
            cx.subscribe<preparation::PreparationEvent>(page, [](AppRoot& r, const auto&, const preparation::PreparationEvent& e,
                                                                 Cx& cx) {
                  // Any kind other than BackToCourse opens the classroom of the event's course.
                  const auto tag = e.kind == preparation::PreparationEvent::Kind::BackToCourse ? Route::Tag::Course : Route::Tag::Classroom;
                  r.navigate(Route::of(tag, e.course), cx);
              }).detach();
            root.preparations.emplace(course.id, page);
        }
        return root;
    });
}

std::optional<gui::Entity<ClassroomView>> AppRoot::classroom() const {
    if (!held_classroom) return std::nullopt;
    auto it = classrooms.find(held_classroom->value);
    if (it == classrooms.end()) return std::nullopt;
    return it->second;
}

// Gives nothing for a page that is not a board, and also for a board whose view has already been
// dropped.
std::optional<gui::Entity<scene::Board>> AppRoot::board_of(const Route& page) const {
    if (page.tag == Route::Tag::FreeBoard && freeboard) return freeboard->read().board;
    if (page.tag == Route::Tag::Classroom)
        if (auto it = classrooms.find(page.course.value); it != classrooms.end()) return it->second.read().board;
    return std::nullopt;
}

void AppRoot::navigate(Route to, Cx& cx) {
    // Returning before any state changes also guarantees that the course lookups below succeed,
    // because preparations has an entry for each course of the model.
    if (to.has_course() && !model->course(to.course.value)) return;
    // This must run while route still names the old page. Navigating to the page already shown
    // leaves its media alone.
    if (!(to == route))
        if (auto board = board_of(route))
            board->update([](scene::Board& b, gui::Context<scene::Board>& bcx) { b.suspend_media(bcx); });
    if (to.tag == Route::Tag::Classroom) {
        const std::uint8_t id = to.course.value;
        // An existing classroom keeps the items it was opened with; later changes to the
        // preparation reach it only after it is closed and entered again.
        if (!classrooms.contains(id)) {
            // The classroom takes a copy of the course's preparation as it stands now.
            classroom::Preparation lesson{preparations.at(id).read().items, id};
            auto view = ClassroomView::open(cx.app(), model->course(id)->name, media_session, std::move(lesson), samples);
            cx.subscribe<ClassroomEvent>(view, [id](AppRoot& r, const auto&, const ClassroomEvent& e, Cx& cx) {
                  r.on_board_event(CourseId{id}, e.kind, cx);
              }).detach();
            classrooms.emplace(id, view);
        }
        held_classroom = to.course;
    }
    if (to.tag == Route::Tag::FreeBoard && !freeboard) {
        auto view = ClassroomView::open(cx.app(), "自由白板", media_session);
        cx.subscribe<ClassroomEvent>(view, [](AppRoot& r, const auto&, const ClassroomEvent& e, Cx& cx) {
              r.on_board_event(std::nullopt, e.kind, cx);
          }).detach();
        freeboard = view;
    }
    // Going from Course 1 to its classroom and on to the free board leaves this at Course 1, so
    // leaving either board returns there.
    if (!to.is_board()) workbench_route = to;
    route = to;
    cx.notify();
}

// Every kind of event returns to the workbench, but only Close drops the view. An empty course
// means the free board.
void AppRoot::on_board_event(std::optional<CourseId> course, ClassroomEvent::Kind kind, Cx& cx) {
    if (kind == ClassroomEvent::Kind::Close) {
        // The board has paused its media and ended its call; the next visit starts anew.
        if (course) {
            // Erasing before navigate means board_of finds no board for the current route, so a
            // closed classroom is not suspended again.
            classrooms.erase(course->value);
            if (held_classroom == course) held_classroom.reset();
        } else {
            freeboard.reset();
        }
    }
    navigate(workbench_route, cx);
}

}  // namespace workspace
