// The nineteen form fields: placeholders, first texts, flags, order and the views'
// switching, clearing and filling.
#include <cstdlib>

#include "fixture.hpp"
#include "workspace/input/forms.hpp"

namespace {

using kit_test::app;
using kit_test::edit;
using namespace workspace::input;

// Sets TZ for the scope of a test.
struct ZoneScope {
    // An empty optional means that TZ was not set at all, which differs from TZ set to an empty
    // text.
    std::optional<std::string> before;
    explicit ZoneScope(const char* tz) {
        // The old value is copied before setenv, which may make the pointer from getenv invalid.
        if (const char* b = std::getenv("TZ")) before = b;
        setenv("TZ", tz, 1);
        // The C library keeps zone data of its own, and tzset makes it read the changed variable.
        tzset();
    }
    // The destructor restores the zone also when a failed assertion leaves the test early, so
    // later tests see the zone they started with.
    ~ZoneScope() {
        if (before) setenv("TZ", before->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
};

// Takes a calendar year and a month from 1, where tm wants years since 1900 and months from 0:
// 2026 and 10 become 126 and 9. timegm reads the fields as UTC, whatever TZ says.
std::time_t utc(int y, int mo, int d, int h, int mi, int s) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return timegm(&t);
}

TEST(FormFields, DefaultLessonTimesKeepMinutesAndOffsets) {
    {
        // The sign in a POSIX TZ text is reversed: "NZT-13" is 13 hours ahead of UTC.
        ZoneScope zone("NZT-13");
        // 14:37:52 local under +13:00.
        auto [start, end] = default_lesson_times(utc(2026, 10, 12, 1, 37, 52));
        // The start is one hour after now with the seconds dropped, 14:37:52 to 15:37:00. The end
        // follows 45 minutes later, at 16:22.
        EXPECT_EQ(start, "2026-10-12T15:37:00+13:00");
        EXPECT_EQ(end, "2026-10-12T16:22:00+13:00");
    }
    {
        // This zone is 3:30 behind UTC, so 22:50:01 is 19:20:01 local and the start 20:20:00. It
        // checks the minus sign and an offset that is not a whole hour.
        ZoneScope zone("NST+3:30");
        auto [start, end] = default_lesson_times(utc(2026, 12, 31, 22, 50, 1));
        EXPECT_EQ(start, "2026-12-31T20:20:00-03:30");
        EXPECT_EQ(end, "2026-12-31T21:05:00-03:30");
    }
}

TEST(FormFields, ServiceAddressFirstText) {
    // A null pointer, as for an unset variable, gives the default, and so does text that is not
    // valid UTF-8. An empty text or one with spaces is kept as it is, without trimming.
    EXPECT_EQ(service_address_first_text(nullptr), DEFAULT_SERVICE_ADDRESS);
    EXPECT_EQ(service_address_first_text(""), "");
    EXPECT_EQ(service_address_first_text(" http://127.0.0.1:8080/path "), " http://127.0.0.1:8080/path ");
    EXPECT_EQ(service_address_first_text("https://\xff.example"), DEFAULT_SERVICE_ADDRESS);
    std::string_view def = DEFAULT_SERVICE_ADDRESS;
    EXPECT_TRUE(def.starts_with("https://"));
    EXPECT_EQ(def.find('/', 8), std::string_view::npos) << "scheme and host only";
    // The updater's feed lives on the same host.
    EXPECT_EQ(std::string(YALO_UPDATE_APPCAST_URL), std::string(def) + "/updates/windows/x64/appcast.xml");

    setenv("YALO_CLASSROOM_URL", "", 1);
    // Without an argument the text comes from the environment, where set-but-empty again differs
    // from unset.
    EXPECT_EQ(service_address_first_text(), "");
    unsetenv("YALO_CLASSROOM_URL");
    EXPECT_EQ(service_address_first_text(), DEFAULT_SERVICE_ADDRESS);
}

// `field` points into one of the field sets, which must outlive the table. `member` is just the
// label for failures.
struct Expected {
    const char* member;
    const gui::Entity<TextInput>* field;
    std::string placeholder;
    std::string first;
    bool masked, large;
};

TEST(FormFields, NineteenFieldsWithPlaceholdersFirstTextsAndFlags) {
    // The zone has to be set before the fields are created, because the two lesson times are
    // worked out then. With the fixed time they become 15:37 and 16:22.
    ZoneScope zone("NZT-13");
    auto wb = WorkbenchFields::create(app(), "http://127.0.0.1:9", utc(2026, 10, 12, 1, 37, 52));
    auto lib = LibraryFields::create(app());
    auto room = RoomFields::create(app());
    const Expected all[] = {
        {"service_address_input", &wb.service_address_input, "课堂服务地址", "http://127.0.0.1:9", false, false},
        {"email_input", &wb.email_input, EMAIL_PLACEHOLDER, "", false, true},
        {"code_input", &wb.code_input, "输入 6 位验证码", "", false, true},
        {"password_input", &wb.password_input, "输入密码", "", true, true},
        {"password_confirm_input", &wb.password_confirm_input, "再次输入密码", "", true, false},
        {"course_title_input", &wb.course_title_input, "例如：禾禾的中文课", "", false, false},
        {"lesson_title_input", &wb.lesson_title_input, "本节课主题", "", false, false},
        {"starts_at_input", &wb.starts_at_input, "2026-10-12T16:00:00+13:00", "2026-10-12T15:37:00+13:00", false, false},
        {"ends_at_input", &wb.ends_at_input, "2026-10-12T16:45:00+13:00", "2026-10-12T16:22:00+13:00", false, false},
        {"time_zone_input", &wb.time_zone_input, "地区时区", "Pacific/Auckland", false, false},
        {"school_name_input", &wb.school_name_input, "学校 / 工作室名称", "", false, false},
        {"home_region_input", &wb.home_region_input, "机构地区", "nz", false, false},
        {"invitation_code_input", &wb.invitation_code_input, "粘贴老师分享的邀请码", "", false, false},
        {"search_input", &lib.search_input, "搜索素材", "", false, false},
        {"preparation_title_input", &lib.preparation_title_input, "备课标题", "", false, false},
        {"note_input", &lib.note_input, "只给老师看的提示，不发送给学生", "", false, false},
        {"web_name_input", &lib.web_name_input, "网页素材名称", "", false, false},
        {"web_url_input", &lib.web_url_input, "https://…", "", false, false},
        {"chat_input", &room.chat_input, "发给课堂中的所有人", "", false, false},
    };
    // Ids must grow from row to row, so the table has to list the fields in creation order, also
    // across the three sets.
    std::uint64_t previous_id = 0;
    for (const auto& e : all) {
        const TextInput& t = e.field->read();
        EXPECT_EQ(t.placeholder.view(), e.placeholder) << e.member;
        EXPECT_EQ(t.value(), e.first) << e.member;
        EXPECT_EQ(t.masked, e.masked) << e.member;
        EXPECT_EQ(t.large, e.large) << e.member;
        EXPECT_TRUE(t.enabled) << e.member;
        EXPECT_FALSE(t.revealed) << e.member;
        EXPECT_FALSE(t.marked_range) << e.member;
        EXPECT_FALSE(t.last_layout) << e.member;
        // The caret is at 0 even in fields that start with a text, unlike after set_text.
        EXPECT_EQ(t.selected_range, (Range{0, 0})) << e.member << ": the caret starts at 0";
        EXPECT_FALSE(t.selection_reversed) << e.member;
        EXPECT_GT(e.field->entity_id(), previous_id) << e.member << " is created in order";
        previous_id = e.field->entity_id();
    }
    // Each field has a focus handle of its own.
    EXPECT_NE(wb.email_input.read().focus_handle, wb.code_input.read().focus_handle);
}

TEST(FormFields, SwitchingClearingAndFilling) {
    auto wb = WorkbenchFields::create(app(), "", 0);
    // The field is filled and revealed first, so that the clearing further down has both to undo.
    edit(wb.password_input, [](TextInput& t, auto& cx) {
        t.replace_text_in_range(std::nullopt, "secret", cx);
        t.toggle_revealed(cx);
    });
    edit(wb.email_input, [](TextInput& t, auto& cx) { t.replace_and_mark_text_in_range(std::nullopt, "zh", std::nullopt, cx); });
    wb.set_sign_in_enabled(false);
    for (auto* f : {&wb.email_input, &wb.code_input, &wb.password_input, &wb.service_address_input})
        EXPECT_FALSE(f->read().enabled);
    EXPECT_TRUE(wb.course_title_input.read().enabled);
    // The composition ends, but its letters stay in the field as ordinary text.
    EXPECT_FALSE(wb.email_input.read().marked_range) << "switching off ends the composition";
    EXPECT_EQ(wb.email_input.read().value(), "zh");
    wb.set_sign_in_enabled(true);
    EXPECT_TRUE(wb.password_input.read().enabled);

    TextInput::clear(wb.password_input);
    EXPECT_EQ(wb.password_input.read().value(), "");
    EXPECT_FALSE(wb.password_input.read().revealed);
    // Clearing hides the password again through `revealed`. `masked` is a lasting trait of the
    // field and does not change.
    EXPECT_TRUE(wb.password_input.read().masked);

    auto lib = LibraryFields::create(app());
    // A running task locks the title and the note, while searching stays possible.
    lib.set_task_running(true);
    EXPECT_FALSE(lib.preparation_title_input.read().enabled);
    EXPECT_FALSE(lib.note_input.read().enabled);
    EXPECT_TRUE(lib.search_input.read().enabled);
    lib.set_task_running(false);
    EXPECT_TRUE(lib.note_input.read().enabled);

    // set_text: caret after the text, whatever the selection was.
    edit(lib.note_input, [](TextInput& t, auto&) {
        t.selected_range = {0, 0};
        t.selection_reversed = true;
    });
    TextInput::set_text(lib.note_input, "真实备课");
    // Ranges count UTF-8 bytes: four Chinese characters of three bytes each put the caret at 12.
    EXPECT_EQ(lib.note_input.read().selected_range, (Range{12, 12}));
    EXPECT_FALSE(lib.note_input.read().selection_reversed);

    // The search observer runs on every change of the field.
    struct Watcher {
        int changes = 0;
    };
    // The observer is added after the earlier edits and counts from zero. The handle stays in a
    // local so that the watcher lives through both changes.
    auto watcher = app().create<Watcher>([&](gui::Context<Watcher>& cx) {
        cx.observe(lib.search_input, [](Watcher& w, const gui::Entity<TextInput>&, gui::Context<Watcher>&) { ++w.changes; })
            .detach();
        return Watcher{};
    });
    TextInput::set_text(lib.search_input, "课堂");
    edit(lib.search_input, [](TextInput& t, auto& cx) { t.backspace(cx); });
    // One notify comes from set_text and one from the backspace. Observers hear of edits made by
    // code just as of edits by the user.
    EXPECT_EQ(watcher.read().changes, 2);
}

}  // namespace
