// A material whose content cannot be opened says why on its object, on every board,
// with the text of the layer that failed; nobody is left with "正在加载".
#include "shared_board/two_boards.hpp"

#include <filesystem>
#include <fstream>

#include "pdf/pdf.hpp"
#include "support/pdf_pages.hpp"

namespace {

using namespace shared_board_test;

// Publishes a password-protected PDF through the real upload and preparation calls, inserts it on
// the teacher's board and follows its load failure on both boards. LoadFailure adds two helpers to
// the two-board fixture: publish turns bytes into an insertable proposal, and failure_on reads the
// failure text a participant's window holds for an object. The test first confirms that the PDF
// layer itself refuses the bytes with this text, then expects the same text on each board, and
// finally checks that a readable PDF is unaffected and that removal clears the failure.
constexpr const char* PDF_REFUSED = "无法打开 PDF，请检查文件或密码保护";

struct LoadFailure : TwoBoards {
    // The file uploaded into the course library and published in the preparation; the
    // proposal of its new item.
    Proposal publish(const std::string& name, const std::string& bytes) {
        // The random part keeps runs that share the temporary directory from using, or removing,
        // each other's folder.
        auto folder = std::filesystem::temp_directory_path() / ("yalo-load-failure-" + core::Uuid::random().to_string());
        std::filesystem::create_directories(folder);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the upload reads it.
        std::ofstream(folder / name, std::ios::binary) << bytes;
        control::materials::StopFlag stop{false};
        auto asset = control::materials::upload_file(teacher, tenant, course, folder / name, stop);
        // Removed before the result is checked, so a refused upload leaves no folder behind
        // either.
        std::filesystem::remove_all(folder);
        // Failures throw because gtest's ASSERT macros cannot be used in a function that returns a
        // value; gtest reports the exception as a failed test.
        if (!asset) throw std::runtime_error("upload: " + asset.error());
        auto library = control::materials::list_course_library(teacher, tenant, course);
        if (!library || library->preparations.empty()) throw std::runtime_error("no preparation");
        auto prep = control::materials::get_preparation(teacher, tenant, library->preparations.front().id);
        auto item = control::materials::version_manifest_id(teacher, tenant, *asset);
        if (!prep || !item) throw std::runtime_error("no item");
        prep->items.push_back(*item);
        auto saved = control::materials::save_preparation(teacher, tenant, *prep);
        if (!saved) throw std::runtime_error("save: " + saved.error());
        // Publishes the preparation returned by the save, not the local prep that was sent to it.
        auto published = control::materials::publish_preparation(teacher, tenant, *saved);
        if (!published) throw std::runtime_error("publish: " + published.error());
        auto path = control::materials::asset_path(tenant, "preparation-snapshots/" + *published);
        auto snap = teacher.request<Json>("GET", *path);
        if (!snap) throw std::runtime_error("snapshot: " + snap.error());
        // The new item was appended last to the preparation, so it is taken from the end of the
        // snapshot's items.
        const Json& added = (*snap)["items"].back();
        auto id = [](const Json& v) { return *core::Uuid::parse(v.get<std::string>()); };
        return Proposal{model::MaterialSource{model::MaterialSource::File{id(added["assetVersionId"]),
                                                                          id(added["manifestId"]),
                                                                          *core::Uuid::parse(*published),
                                                                          id(added["id"])}},
                        added["label"]};
    }

    // Gives nullopt both when the object is not on the board and when it has no failure, so a
    // check for "no failure" must first make sure the object is there.
    std::optional<std::string> failure_on(const Participant& p, const core::Uuid& id) const {
        const auto* o = p.on_board(id);
        if (!o) return std::nullopt;
        return p.window->read().load_failure(*o);
    }
};

TEST_F(LoadFailure, APasswordProtectedPdfSaysSoOnBothBoards) {
    const std::string bytes = test_support::pdf_with_pages(3, true);
    auto opened = pdf::open_shared("protected.pdf", std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    ASSERT_FALSE(opened) << "the fixture needs a password";
    ASSERT_EQ(opened.error(), PDF_REFUSED);

    const Proposal proposal = publish("protected.pdf", bytes);
    auto id = t.on([&](CloudScene& c, gui::Context<CloudScene>& cx) { return c.insert(proposal, scene::Vec2{100, 90}, cx); });
    ASSERT_TRUE(id);
    ASSERT_TRUE(until([&] {
        // Comparing optionals lets a board that has no failure yet simply compare unequal, and the
        // wait goes on.
        return failure_on(t, *id) == std::optional<std::string>(PDF_REFUSED) &&
               failure_on(s, *id) == std::optional<std::string>(PDF_REFUSED);
    })) << "teacher: " << failure_on(t, *id).value_or("(none)") << ", student: " << failure_on(s, *id).value_or("(none)");
    keep_picture(s.window->window(), "protected-pdf-student");

    // A readable PDF next to it loads as before and shows no failure.
    auto readable = t.on([&](CloudScene& c, gui::Context<CloudScene>& cx) {
        // this-> is needed because the local variable proposal hides the fixture's method of that
        // name.
        return c.insert(this->proposal(0), scene::Vec2{500, 90}, cx);
    });
    ASSERT_TRUE(readable);
    ASSERT_TRUE(until([&] {
        const auto* o = s.on_board(*readable);
        return o && o->content.is<scene::Content::Pdf>() && s.window->read().pdf_textures_ready();
    }));
    EXPECT_EQ(failure_on(s, *readable), std::nullopt);
    EXPECT_EQ(failure_on(s, *id), std::optional<std::string>(PDF_REFUSED)) << "the failure stays with its object";

    // Once the object is removed, its failure goes with it.
    t.window->update([&](scene::Board& b, gui::Context<scene::Board>& cx) {
        // Inserting the readable PDF moved the selection to it, so the failed one must be selected
        // again or the deletion would take the wrong object.
        b.model.selection = *id;
        b.delete_selection(cx);
        b.sync_resources(cx);
    });
    // The object leaving the student's board is not enough: the window's own record of failures
    // must be empty too.
    ASSERT_TRUE(until([&] { return !s.on_board(*id) && s.window->read().load_failures.empty(); }));
}

}  // namespace
