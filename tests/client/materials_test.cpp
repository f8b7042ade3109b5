// Material upload, read-back, preparations and downloads against the stand-in.
#include <gmock/gmock.h>

#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include <sys/stat.h>

#include "control/materials.hpp"
#include "control/overview.hpp"
#include "control/records/published.hpp"
#include "core/uuid.hpp"
#include "service_fixture.hpp"
#include "support/wait_scale.hpp"

namespace client_test {
namespace {

using control::ControlClient;
namespace materials = control::materials;

// Gives each test its own folder, school and course, with teacher_ signed in as the school's
// owner. A test writes a file with file(), sends it with upload() and then looks at the result, at
// the requests the service recorded, or at both. Once a test sets stop_, it stays set for the rest
// of that test.
class MaterialsTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        // The process id keeps test processes that run side by side apart, and the counter does
        // the same for the tests within one process.
        folder_ = std::filesystem::temp_directory_path() /
                  ("yalo-client-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        std::filesystem::create_directories(folder_);
        school_ = new_school();
        sign_in(teacher_, school_.owner_token);
        auto course = teacher_.request("POST", *control::tenant_path(school_.tenant, "courses"),
                                       Json{{"title", "美术"}, {"teacherIds", Json::array({school_.owner_id})}});
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without a
        // course.
        ASSERT_TRUE(course);
        course_ = (*course)["id"];
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // Writes a file of `size` bytes that starts with `head` and returns its content for later
    // comparison. The generator is seeded with the size, so the same call gives the same bytes in
    // every run. A head longer than `size` is written whole, since the loop then adds nothing.
    std::string file(const std::string& name, std::string head, std::size_t size) {
        std::mt19937 random(static_cast<unsigned>(size));
        std::string bytes = std::move(head);
        while (bytes.size() < size) bytes.push_back(static_cast<char>(random() & 0xFF));
        // The stream is a temporary, so it is flushed and closed at the end of this statement, and
        // the file is complete when an upload opens it.
        std::ofstream(folder_ / name, std::ios::binary) << bytes;
        return bytes;
    }
    core::Result<control::Asset> upload(const std::string& name,
                                        const std::shared_ptr<materials::UploadProgress>& progress = nullptr) {
        return materials::upload_file(teacher_, school_.tenant, course_, folder_ / name, stop_, progress);
    }
    // The context that the download tests hand to fetch_original to say where the material is
    // being read.
    Json course_context() const { return Json{{"kind", "course"}, {"courseId", course_}}; }
    // GETs of an upload itself (its polls and the recovery check), not of its parts.
    static std::ptrdiff_t upload_polls() {
        // Counts a path only if no slash follows the upload's id: "…/uploads/u1" is counted,
        // "…/uploads/u1/progress" is not. The count covers what the service has recorded since the
        // last clear_requests().
        auto seen = service().requests();
        return std::count_if(seen.begin(), seen.end(), [](const Json& r) {
            const auto path = r["path"].get<std::string>();
            const auto at = path.find("/uploads/");
            return r["method"] == "GET" && at != std::string::npos &&
                   path.find('/', at + std::string("/uploads/").size()) == std::string::npos;
        });
    }

    // Static because gtest builds a new fixture object for each test; a plain member would start
    // from 0 every time and give the same folder name again.
    static inline int counter_ = 0;
    std::filesystem::path folder_;
    School school_;
    ControlClient teacher_ = make_client();
    std::string course_;
    materials::StopFlag stop_{false};
};

// The length is given because the text holds zero bytes; without it the string would end at the
// first of them.
const std::string PNG_HEAD("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
// The literal is split after \x18 because the "f" that follows is a hex digit and would be read as
// part of the escape.
const std::string MP4_HEAD("\0\0\0\x18" "ftypisom\0\0\x02\0", 16);

TEST_F(MaterialsTest, UploadsReadBackByteForByte) {
    auto png = file("photo.jpg", PNG_HEAD, 150'000);  // the name does not decide the type
    auto pdf = file("notes.pdf", "%PDF-1.4\n", 90'000);
    auto mp4 = file("clip.mp4", MP4_HEAD, 300'000);
    auto progress = std::make_shared<materials::UploadProgress>();

    auto image = upload("photo.jpg", progress);
    ASSERT_TRUE(image) << image.error();
    // The last stage text stays readable after the upload has returned.
    EXPECT_EQ(progress->get(), "图片已保存到课程素材库");
    EXPECT_EQ(image->kind, "image");
    EXPECT_EQ(image->name, "photo.jpg");
    ASSERT_TRUE(image->current_version_id);
    auto picture = materials::preview_image(teacher_, school_.tenant, course_, *image);
    ASSERT_TRUE(picture) << picture.error();
    // Compared inside EXPECT_TRUE so that a mismatch does not print 150,000 bytes of binary data.
    EXPECT_TRUE(*picture == png);

    // The tuples hold pointers to the file contents, which spares a copy of each file.
    for (auto [name, bytes, kind] : {std::tuple{"notes.pdf", &pdf, "pdf"}, std::tuple{"clip.mp4", &mp4, "video"}}) {
        auto asset = upload(name);
        ASSERT_TRUE(asset) << asset.error();
        EXPECT_EQ(asset->kind, kind);
        auto content = materials::open_asset_version(teacher_, school_.tenant, course_, *asset);
        ASSERT_TRUE(content) << content.error();
        EXPECT_EQ(content->manifest["kind"], kind);
        EXPECT_TRUE(content->bytes == *bytes) << name;
        // The same asset has just been opened in full, so this refusal concerns only the preview,
        // not access to the file.
        EXPECT_EQ(error_of(materials::preview_image(teacher_, school_.tenant, course_, *asset)), "当前预览仅支持图片");
    }

    auto library = materials::list_course_library(teacher_, school_.tenant, course_);
    ASSERT_TRUE(library) << library.error();
    EXPECT_EQ(library->assets.size(), 3u);
    EXPECT_TRUE(library->preparations.empty());
    // Every write of the uploads was answered: nothing is left to check.
    EXPECT_EQ(teacher_.pending_writes().lock()->size(), 0u);
}

TEST_F(MaterialsTest, WebLinkOpensWithoutDownload) {
    // A link has no file to send, so the asset is created by a direct request instead of through
    // upload().
    auto link = teacher_.request<control::Asset>(
        "POST", *materials::asset_path(school_.tenant, "web-links"),
        Json{{"courseId", course_}, {"name", "课文"}, {"url", "https://example.com/lesson"}});
    ASSERT_TRUE(link) << link.error();
    EXPECT_EQ(link->kind, "web_link");
    // Forgets the requests made so far, so that the count at the end covers the opening alone.
    service().clear_requests();
    auto content = materials::open_asset_version(teacher_, school_.tenant, course_, *link);
    ASSERT_TRUE(content) << content.error();
    EXPECT_EQ(content->manifest["content"]["url"], "https://example.com/lesson");
    EXPECT_TRUE(content->bytes.empty());
    EXPECT_EQ(service().requests().size(), 1u);  // the manifest only, no read grant
}

// Each file here must be turned down on the client's side. The request log is cleared once and
// checked once at the end, so a single request from any of the rows fails the test. The rows
// between must therefore not talk to the service themselves.
TEST_F(MaterialsTest, UploadRefusesBeforeSending) {
    file("anim.gif", "GIF89a", 100);
    file("empty.png", "", 0);
    // Begins with an "ftyp" box as an MP4 does but names another brand, so finding the box is not
    // enough to be accepted.
    file("movie.mov", std::string("\0\0\0\x14" "ftypqt  ", 12), 100);
    service().clear_requests();
    EXPECT_EQ(error_of(upload("anim.gif")), "当前云端上传支持 PNG/JPEG/PDF/MP4（H.264/AAC）");
    EXPECT_EQ(error_of(upload("empty.png")), "请选择不超过 64 MiB 的 PNG、JPEG、PDF 或 MP4");
    EXPECT_EQ(error_of(upload("movie.mov")), "当前云端上传支持 PNG/JPEG/PDF/MP4（H.264/AAC）");
    EXPECT_EQ(error_of(upload("missing.png")), "无法打开所选文件");
    // A directory can be named like a file, and it gets the same text as an empty or oversized
    // file rather than the one for a file that cannot be opened.
    std::filesystem::create_directory(folder_ / "folder");
    EXPECT_EQ(error_of(upload("folder")), "请选择不超过 64 MiB 的 PNG、JPEG、PDF 或 MP4");
    // A named pipe without a writer is refused at once instead of blocking the open.
    ASSERT_EQ(::mkfifo((folder_ / "pipe.png").c_str(), 0600), 0);
    EXPECT_EQ(error_of(upload("pipe.png")), "请选择不超过 64 MiB 的 PNG、JPEG、PDF 或 MP4");
    file("ok.png", PNG_HEAD, 100);
    // The file is good and the tenant is not, so this message shows that the file checks were
    // passed. The size rows below use the same trick to stop before the first request.
    EXPECT_EQ(error_of(materials::upload_file(teacher_, "school", course_, folder_ / "ok.png", stop_)), "机构编号无效");
    // A link is refused even when it leads to a good file; one leading nowhere cannot be opened.
    std::filesystem::create_symlink(folder_ / "ok.png", folder_ / "link.png");
    std::filesystem::create_symlink(folder_ / "gone.png", folder_ / "dangling.png");
    EXPECT_EQ(error_of(upload("link.png")), "请选择不超过 64 MiB 的 PNG、JPEG、PDF 或 MP4");
    EXPECT_EQ(error_of(upload("dangling.png")), "无法打开所选文件");
    // These two bytes never occur in UTF-8, so the name cannot be turned into text although the
    // file itself is fine.
    file("\xff\xfe.png", PNG_HEAD, 100);
    EXPECT_EQ(error_of(upload("\xff\xfe.png")), "文件名无法读取");
    // The size limit is inclusive: a file of exactly 64 MiB is read through to the
    // tenant check, one byte more is refused up front.
    const struct {
        const char* name;
        std::uintmax_t size;
        const char* expected;
    } sizes[] = {
        {"limit.png", materials::MAX_FILE_BYTES, "机构编号无效"},
        {"over.png", materials::MAX_FILE_BYTES + 1, "请选择不超过 64 MiB 的 PNG、JPEG、PDF 或 MP4"},
    };
    for (const auto& row : sizes) {
        // Only the 16 bytes of the head are written; resize_file then extends the file with zeros,
        // which is much quicker than generating 64 MiB of random bytes.
        file(row.name, PNG_HEAD, PNG_HEAD.size());
        std::filesystem::resize_file(folder_ / row.name, row.size);
        EXPECT_EQ(error_of(materials::upload_file(teacher_, "school", course_, folder_ / row.name, stop_)),
                  row.expected)
            << row.name;
    }
    // A file that reads shorter than its reported size (a kernel attribute file says
    // 4096 bytes and holds a few) changed while it was read.
    const std::filesystem::path shorter = "/sys/devices/system/cpu/online";
    // With an error code the file queries report a missing path instead of throwing. On a system
    // without this file, or with another reported size, the check is left out.
    std::error_code absent;
    if (std::filesystem::is_regular_file(shorter, absent) && std::filesystem::file_size(shorter, absent) == 4096) {
        EXPECT_EQ(error_of(materials::upload_file(teacher_, school_.tenant, course_, shorter, stop_)),
                  "文件在读取时发生了变化，请重试");
    }
    // Set last, because every later upload in this test would end with the stop's text. "ok.png"
    // is a good file, so nothing but the stop can refuse it.
    stop_ = true;
    EXPECT_EQ(error_of(upload("ok.png")), "已取消等待，已提交的上传任务仍可在刷新后核对");
    EXPECT_TRUE(service().requests().empty());
}

// Breaks the upload at three different steps, the transfer, the completion and the progress read,
// and expects the same ending each time: the open upload is cancelled and may be sent again. The
// first half of the text names the step's own error.
TEST_F(MaterialsTest, FailedTransferAbortsTheOpenUpload) {
    file("a.png", PNG_HEAD, 5000);
    fault({{"match", "/_storage/uploads/"}, {"mode", "status"}, {"status", 403}});
    EXPECT_EQ(error_of(upload("a.png")), "文件上传失败（HTTP 403）；未提交的上传已取消，可重新上传");
    auto seen = service().requests();
    auto aborted = std::count_if(seen.begin(), seen.end(),
                                 [](const Json& r) { return r["path"].get<std::string>().ends_with("/abort"); });
    // Exactly one abort: the failure must neither leave the upload open nor cancel it twice.
    EXPECT_EQ(aborted, 1);

    // A redirect from the storage is an answer, not followed.
    fault({{"match", "/_storage/uploads/"}, {"mode", "redirect"}});
    EXPECT_EQ(error_of(upload("a.png")), "文件上传失败（HTTP 302）；未提交的上传已取消，可重新上传");
    // A failed completion still counts as not submitted, so it ends with the cancelled text and
    // not with the hint to restore a version.
    fault({{"match", "/complete"}, {"mode", "status"}, {"status", 503}});
    auto failed = upload("a.png");
    EXPECT_EQ(error_of(failed), "服务暂时无法完成请求；未提交的上传已取消，可重新上传");
    // A progress answer that is no object confirms nothing: the completion names no
    // parts, which the service refuses.
    fault({{"match", "/progress"}, {"mode", "status"}, {"status", 200}, {"body", Json::array({1})}});
    EXPECT_EQ(error_of(upload("a.png")), "上传分片不完整；未提交的上传已取消，可重新上传");
}

// A ticket the client cannot use ends the upload before anything goes to storage.
TEST_F(MaterialsTest, TicketIsCheckedBeforeTheTransfer) {
    file("t.png", PNG_HEAD, 3000);
    auto header = [](std::string name, std::string value) { return Json{{"name", name}, {"value", value}}; };
    // Wraps one item in the list form of a ticket answer, so that a row only spells out the part
    // that is wrong.
    auto ticket = [](Json item) { return Json{{"items", Json::array({std::move(item)})}}; };
    // No server is needed at this address, since each row has to fail before the transfer. Rows
    // that use it get past the address check to the header errors, while the row with "localhost"
    // is stopped with the demand for HTTPS.
    const std::string storage = "http://127.0.0.1:1/part?signature=s";
    Json seventeen = Json::array();
    // The names all differ, so the row is refused for the number of headers and not for a repeated
    // one.
    for (int i = 0; i < 17; ++i) seventeen.push_back(header("x-oss-meta-" + std::to_string(i), "v"));
    const struct {
        Json answer;
        // The text up to the semicolon; the loop adds the ending that all rows share, which says
        // that the upload was cancelled.
        std::string text;
    } rows[] = {
        {Json{{"items", Json::array()}}, "上传凭证格式错误"},
        {Json{{"items", "x"}}, "上传凭证格式错误"},
        {Json::array(), "上传凭证格式错误"},
        {ticket(Json{{"url", 5}, {"requiredHeaders", Json::array()}}), "素材服务响应格式错误"},
        {ticket(Json{{"url", storage + "#part"}, {"requiredHeaders", Json::array()}}), "文件链接无效"},
        {ticket(Json{{"url", "http://localhost:1/part"}, {"requiredHeaders", Json::array()}}),
         "文件传输必须使用 HTTPS"},
        {ticket(Json{{"url", storage}}), "文件请求头格式错误"},
        {ticket(Json{{"url", storage}, {"requiredHeaders", seventeen}}), "文件请求头过多"},
        {ticket(Json{{"url", storage}, {"requiredHeaders", Json::array({header("Authorization", "Bearer x")})}}),
         "文件请求包含不支持的请求头"},
        {ticket(Json{{"url", storage},
                     {"requiredHeaders", Json::array({header("Content-Type", "image/png"),
                                                      header("X-Oss-Meta-Owner", "a\nb")})}}),
         "文件请求包含不支持的请求头"},
        {ticket(Json{{"url", storage},
                     {"requiredHeaders", Json::array({header("x-oss-meta-long", std::string(8193, 'v'))})}}),
         "文件请求包含不支持的请求头"},
        {ticket(Json{{"url", storage}, {"requiredHeaders", Json::array({Json{{"name", "x-oss-a"}}})}}),
         "素材服务响应格式错误"},
    };
    for (const auto& row : rows) {
        // The service's ticket answer is replaced by the row's, with status 200, so the client has
        // to find the fault in the content by itself.
        fault({{"match", "/tickets"}, {"mode", "status"}, {"status", 200}, {"body", row.answer}});
        service().clear_requests();
        auto progress = std::make_shared<materials::UploadProgress>();
        EXPECT_EQ(error_of(upload("t.png", progress)), row.text + "；未提交的上传已取消，可重新上传")
            << row.answer.dump().substr(0, 200);
        // A failure leaves the stage it happened in, not its own text.
        EXPECT_EQ(progress->get(), "正在上传素材…");
        auto seen = service().requests();
        // The content goes to storage by PUT, so a log without one shows that no byte of the file
        // was sent.
        EXPECT_TRUE(std::none_of(seen.begin(), seen.end(),
                                 [](const Json& r) { return r["method"] == "PUT"; }))
            << row.text;
    }
}

TEST_F(MaterialsTest, WaitForProcessingAndRestoreTheReadyVersion) {
    service().call("POST", "_test/config", {{"processingPolls", 3}});
    file("b.png", PNG_HEAD, 4000);
    // The version becomes ready but making it current fails: the asset has none.
    fault({{"match", "/current-version"}, {"mode", "status"}, {"status", 503}});
    auto failed = upload("b.png");
    // This ending differs from the cancelled one: the content has arrived and may be ready, so the
    // user is sent to restore the version instead of uploading again.
    EXPECT_EQ(error_of(failed), "服务暂时无法完成请求；若后台处理已完成，可在素材卡片点击恢复版本");
    auto library = materials::list_course_library(teacher_, school_.tenant, course_);
    ASSERT_TRUE(library);
    ASSERT_EQ(library->assets.size(), 1u);
    // A reference into `library`, which therefore has to stay alive and unchanged until the last
    // use of `broken`.
    const auto& broken = library->assets[0];
    EXPECT_FALSE(broken.current_version_id);
    EXPECT_EQ(error_of(materials::version_manifest_id(teacher_, school_.tenant, broken)), "素材尚未就绪，请刷新后重试");
    auto restored = materials::restore_ready_version(teacher_, school_.tenant, broken.id);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_TRUE(restored->current_version_id);
    service().clear_requests();
    auto again = materials::restore_ready_version(teacher_, school_.tenant, restored->id);
    ASSERT_TRUE(again);
    // The asset already has a current version, so the one request reads it and nothing is written.
    EXPECT_EQ(service().requests().size(), 1u);
    // An id that would change the request path is refused before it is put into one.
    EXPECT_EQ(error_of(materials::restore_ready_version(teacher_, school_.tenant, "x/../y")), "素材编号无效");

    // Processing that never ends is given up after the poll limit.
    service().call("POST", "_test/config", {{"processingPolls", 1000}});
    auto options = fast_options();
    // Three polls against the 1000 that the service now wants, so the limit is reached long before
    // processing ends.
    options.upload_poll_limit = 3;
    // The poll limit belongs to the client's options, so a second client is made, and it needs a
    // sign-in of its own.
    auto patient = make_client(options);
    sign_in(patient, school_.owner_token);
    EXPECT_EQ(error_of(materials::upload_file(patient, school_.tenant, course_, folder_ / "b.png", stop_)),
              "处理仍在后台进行，请稍后使用恢复版本；若后台处理已完成，可在素材卡片点击恢复版本");
}

// The stop is seen between two polls: the wait ends with the stop's text, not with
// the poll limit, and no further poll is sent once the stop was seen.
TEST_F(MaterialsTest, StopDuringTheWaitEndsItAtTheNextCheck) {
    service().call("POST", "_test/config", {{"processingPolls", 100000}});
    file("s.png", PNG_HEAD, 3000);
    auto progress = std::make_shared<materials::UploadProgress>();
    // Far more polls than the test waits for: only the stop can end this wait early.
    auto options = fast_options();
    options.upload_poll_limit = 1000;
    auto patient = make_client(options);
    sign_in(patient, school_.owner_token);
    service().clear_requests();
    // A placeholder that the worker overwrites. It is read only after the join, which makes the
    // unlocked write from the other thread visible here.
    core::Result<control::Asset> result = core::fail(std::string("not run"));
    std::thread worker([&] {
        result = materials::upload_file(patient, school_.tenant, course_, folder_ / "s.png", stop_, progress);
    });
    // Two recorded polls prove that the upload has reached its wait. Stopping sooner could end it
    // in an earlier stage, with another text.
    const bool waiting = yalo::test::poll_scaled([&] { return upload_polls() >= 2; }, std::chrono::seconds(20),
                                                 std::chrono::milliseconds(10));
    stop_ = true;
    // Read after the flag is set, so a poll sent in between is already part of this number.
    const auto at_stop = upload_polls();
    worker.join();
    // Checked only after the join: a failed ASSERT leaves the function, and destroying a thread
    // that was not joined would end the whole process.
    ASSERT_TRUE(waiting);
    EXPECT_EQ(error_of(result), "已取消等待，已提交的上传任务仍可在刷新后核对；若后台处理已完成，可在素材卡片点击恢复版本");
    // The stop leaves the stage it interrupted and does not write its own text over it.
    EXPECT_EQ(progress->get(), "上传完成，正在处理图片…");
    // At most the poll in flight when the stop came, and the recovery check's read.
    EXPECT_LE(upload_polls(), at_stop + 2);
}

TEST_F(MaterialsTest, ManifestItemsAndPreviewChecks) {
    file("e.png", PNG_HEAD, 2000);
    auto asset = upload("e.png");
    ASSERT_TRUE(asset) << asset.error();
    // Asked twice on purpose: both items point to the same source, but each gets a new id, so one
    // material can stand in a preparation more than once.
    auto first = materials::version_manifest_id(teacher_, school_.tenant, *asset);
    auto second = materials::version_manifest_id(teacher_, school_.tenant, *asset);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(first->label, asset->name);
    EXPECT_EQ(first->source, second->source);
    EXPECT_NE(first->id, second->id);
    EXPECT_TRUE(core::Uuid::parse(first->id));
    // The condition is true as soon as one of the four optional fields is set, so a new item has
    // to come without any of them.
    EXPECT_FALSE(first->teacher_note || first->section || first->start_page_id || first->start_position_ms);
    fault({{"match", "/manifest"}, {"mode", "status"}, {"status", 200}, {"body", Json{{"manifestId", 5}}}});
    EXPECT_EQ(error_of(materials::version_manifest_id(teacher_, school_.tenant, *asset)), "素材服务响应格式错误");

    // The kind is tested before the current version; neither sends anything.
    const struct {
        const char* kind;
        // False removes the current version from the row's copy of the asset. "video" without a
        // version must still be told about its kind, which fixes the order of the two tests.
        // "Image" shows that the kind is compared with its case.
        bool current;
        const char* expected;
    } previews[] = {
        {"video", false, "当前预览仅支持图片"},
        {"Image", true, "当前预览仅支持图片"},
        {"image", false, "素材尚未就绪"},
    };
    service().clear_requests();
    for (const auto& row : previews) {
        // Each row changes a copy, so the uploaded asset stays as it is for the checks that
        // follow.
        control::Asset changed = *asset;
        changed.kind = row.kind;
        if (!row.current) changed.current_version_id.reset();
        EXPECT_EQ(error_of(materials::preview_image(teacher_, school_.tenant, course_, changed)), row.expected)
            << row.kind;
    }
    // The caller's tenant is tested before the ids that the service sent.
    control::Asset odd = *asset;
    odd.id = "";
    odd.current_version_id = "..";
    // The good asset and the odd one must give the same text. If the ids were tested first, the
    // odd one would be refused for its empty id or its "..".
    for (const control::Asset& a : {*asset, odd}) {
        EXPECT_EQ(error_of(materials::version_manifest_id(teacher_, "school", a)), "机构编号无效") << a.id;
        EXPECT_EQ(error_of(materials::preview_image(teacher_, "school", course_, a)), "机构编号无效") << a.id;
    }
    EXPECT_TRUE(service().requests().empty());
}

TEST_F(MaterialsTest, PreparationWritesTestTheTenantFirstAndPassRefusalsOn) {
    auto preparation = materials::create_preparation(teacher_, school_.tenant, course_, "第二课");
    ASSERT_TRUE(preparation) << preparation.error();
    // With a missing id and a bad tenant together, the text shows which of the two is tested
    // first.
    control::Preparation no_id = *preparation;
    no_id.id = "";
    service().clear_requests();
    const struct {
        const char* name;
        // Wrapped in a function because the rows call functions with different result types; each
        // is reduced to its error text.
        std::function<std::string()> call;
    } bad_tenant[] = {
        {"create", [&] { return error_of(materials::create_preparation(teacher_, "school", course_, "x")); }},
        {"save", [&] { return error_of(materials::save_preparation(teacher_, "school", *preparation)); }},
        {"save without id", [&] { return error_of(materials::save_preparation(teacher_, "school", no_id)); }},
        {"publish", [&] { return error_of(materials::publish_preparation(teacher_, "school", *preparation)); }},
        {"publish without id", [&] { return error_of(materials::publish_preparation(teacher_, "school", no_id)); }},
    };
    for (const auto& row : bad_tenant) EXPECT_EQ(row.call(), "机构编号无效") << row.name;
    EXPECT_TRUE(service().requests().empty());

    // A refusal without a message gives the status text, and nothing is retried.
    for (const char* action : {"/save", "/publish"}) {
        // The answer carries a status and no body, so the client has to supply the text itself.
        fault({{"match", action}, {"mode", "status"}, {"status", 409}});
        service().clear_requests();
        const std::string text = std::string(action) == "/save"
                                     ? error_of(materials::save_preparation(teacher_, school_.tenant, *preparation))
                                     : error_of(materials::publish_preparation(teacher_, school_.tenant, *preparation));
        EXPECT_EQ(text, "数据已改变，请刷新后重试") << action;
        EXPECT_EQ(service().requests().size(), 1u) << action;
    }
}

// First brings about an asset with one ready version that was never made current, then answers the
// version list with made-up pages and checks which of them lead to a restore.
TEST_F(MaterialsTest, RestoreChoosesTheOnlyReadyVersionOverAllPages) {
    service().call("POST", "_test/config", {{"processingPolls", 2}});
    file("f.png", PNG_HEAD, 3000);
    fault({{"match", "/current-version"}, {"mode", "status"}, {"status", 503}});
    // This upload has to fail: had it succeeded, the asset would have a current version and
    // nothing would be left to restore.
    ASSERT_FALSE(upload("f.png"));
    auto library = materials::list_course_library(teacher_, school_.tenant, course_);
    ASSERT_TRUE(library);
    ASSERT_EQ(library->assets.size(), 1u);
    const std::string id = library->assets[0].id;
    ASSERT_FALSE(library->assets[0].current_version_id);
    auto versions = teacher_.request("GET", *materials::asset_path(school_.tenant, "assets/" + id + "/versions"));
    ASSERT_TRUE(versions);
    ASSERT_EQ((*versions)["items"].size(), 1u);
    // The real version's id. The last row needs it, because the service itself must accept it as
    // the current version.
    const std::string ready_id = (*versions)["items"][0]["id"];

    // Both parameters are Json rather than strings, so that a row can give an id of the wrong
    // type, such as the number 5.
    auto entry = [](Json status, Json version) { return Json{{"status", status}, {"id", version}}; };
    const struct {
        // One element for each page. A page with "nextCursor" sends the client on to the next, so
        // two ready versions on different pages must still be seen as two.
        std::vector<Json> pages;
        std::string expected;  // empty: restored to `ready_id`
    } rows[] = {
        {{Json{{"items", Json::array({entry("ready", ready_id)})}, {"nextCursor", "p2"}},
          Json{{"items", Json::array({entry("ready", "4f1c6f2e-0d4b-4c55-9a51-0e8c1f7a1b2c")})}}},
         "存在多个就绪版本，需要指定版本，未自动覆盖。"},
        {{Json{{"items", Json::array()}}}, "暂无就绪版本。处理中的图片请稍后重试，未完成的上传需重新上传。"},
        {{Json{{"items", Json::array({entry("READY", ready_id), 7, entry("processing", ready_id)})}}},
         "暂无就绪版本。处理中的图片请稍后重试，未完成的上传需重新上传。"},
        {{Json{{"items", Json::array({entry("ready", 5)})}}}, "素材服务响应格式错误"},
        {{Json{{"items", Json::array({entry("READY", "x"), "ready", entry("ready", ready_id)})}, {"nextCursor", "p2"}},
          Json{{"items", Json::array({entry("failed", "y")})}}},
         ""},
    };
    // The row that succeeds has to stay last: after it the asset has a current version, and a
    // restore would no longer read the version list.
    for (const auto& row : rows) {
        // Later pages first: the first page's fault would match their paths as well.
        for (std::size_t i = row.pages.size(); i-- > 0;)
            fault({{"match", i == 0 ? "/versions" : "/versions?cursor="},
                   {"method", "GET"},
                   {"mode", "status"},
                   {"status", 200},
                   {"body", row.pages[i]}});
        service().clear_requests();
        auto restored = materials::restore_ready_version(teacher_, school_.tenant, id);
        auto seen = service().requests();
        auto posts = std::count_if(seen.begin(), seen.end(), [](const Json& r) { return r["method"] == "POST"; });
        // A restore makes one POST, the one that sets the current version; a row that is refused
        // must make none. In the last row "READY", the bare text and "failed" are passed over,
        // which leaves one match.
        EXPECT_EQ(posts, row.expected.empty() ? 1 : 0) << row.expected;
        if (row.expected.empty()) {
            ASSERT_TRUE(restored) << restored.error();
            EXPECT_EQ(restored->current_version_id, ready_id);
        } else {
            EXPECT_EQ(error_of(restored), row.expected);
        }
    }
    EXPECT_EQ(error_of(materials::restore_ready_version(teacher_, school_.tenant, "not-a-uuid")), "素材编号无效");
}

// Follows one preparation from its creation through an edit, a stale save and a publication to
// what a student may read. Each step builds on the result of the one before, so the order cannot
// be changed.
TEST_F(MaterialsTest, PreparationSaveStaleSaveAndPublish) {
    file("c.png", PNG_HEAD, 3000);
    auto asset = upload("c.png");
    ASSERT_TRUE(asset) << asset.error();
    auto preparation = materials::create_preparation(teacher_, school_.tenant, course_, "第一课");
    ASSERT_TRUE(preparation) << preparation.error();
    EXPECT_TRUE(preparation->items.empty());

    auto item = materials::version_manifest_id(teacher_, school_.tenant, *asset);
    ASSERT_TRUE(item) << item.error();
    auto other = materials::version_manifest_id(teacher_, school_.tenant, *asset);
    EXPECT_NE(item->id, other->id);
    EXPECT_EQ(item->source, other->source);
    // Filled in so that the comparison after the save also covers optional fields and not just the
    // ones that every item has.
    item->teacher_note = "先讲颜色";
    item->start_position_ms = 1500;
    // A copy that keeps the revision from the creation. The first save is accepted with it;
    // afterwards the same copy is out of date.
    control::Preparation edited = *preparation;
    edited.items.push_back(*item);
    edited.title = "第一课（改）";
    auto saved = materials::save_preparation(teacher_, school_.tenant, edited);
    ASSERT_TRUE(saved) << saved.error();
    // The new revision is what makes the later save of `edited` stale.
    EXPECT_NE(saved->revision, preparation->revision);
    ASSERT_EQ(saved->items.size(), 1u);
    EXPECT_EQ(saved->items[0], *item);

    // The copy read before the save names an old revision.
    EXPECT_EQ(error_of(materials::save_preparation(teacher_, school_.tenant, edited)), "数据已被他人修改，请刷新后重试");
    EXPECT_EQ(error_of(materials::publish_preparation(teacher_, school_.tenant, edited)), "数据已被他人修改，请刷新后重试");

    auto fetched = materials::get_preparation(teacher_, school_.tenant, saved->id);
    ASSERT_TRUE(fetched);
    // Compares the whole record, so what a save returns and what a fresh read returns must agree
    // in every field.
    EXPECT_EQ(*fetched, *saved);
    // Publishing gives back the id of a snapshot, which is read under a path of its own and not
    // through the preparation.
    auto snapshot = materials::publish_preparation(teacher_, school_.tenant, *fetched);
    ASSERT_TRUE(snapshot) << snapshot.error();
    auto published = teacher_.request<control::Published>(
        "GET", *materials::asset_path(school_.tenant, "preparation-snapshots/" + *snapshot));
    ASSERT_TRUE(published) << published.error();
    ASSERT_EQ(published->items.size(), 1u);
    EXPECT_EQ(published->items[0].label, "c.png");

    auto library = materials::list_course_library(teacher_, school_.tenant, course_);
    ASSERT_TRUE(library);
    ASSERT_EQ(library->preparations.size(), 1u);
    EXPECT_EQ(library->preparations[0].item_count, 1u);

    // Students never read private preparations, but may read what was published.
    auto student = new_member(school_.tenant, "student");
    // The student joins the course first, so the refusals below are met by an active member and
    // not by a stranger.
    ASSERT_TRUE(control::set_enrollment_status(teacher_, school_.tenant, course_,
                                               control::Enrollment{student.id, "student", "active", "0"}, true));
    auto student_client = make_client();
    sign_in(student_client, student.token);
    EXPECT_FALSE(materials::get_preparation(student_client, school_.tenant, saved->id));
    EXPECT_FALSE(materials::list_course_library(student_client, school_.tenant, course_));
    EXPECT_TRUE(student_client.request<control::Published>(
        "GET", *materials::asset_path(school_.tenant, "preparation-snapshots/" + *snapshot)));

    EXPECT_EQ(error_of(materials::get_preparation(teacher_, school_.tenant, "nope")), "备课编号无效");
    // Both ids are bad, and the text is the course's, so the course is tested before the tenant
    // here.
    EXPECT_EQ(error_of(materials::list_course_library(teacher_, "bad", "also-bad")), "课程编号无效");
    // The status says created but the id is a number, so the answer is refused as malformed and
    // not taken for a snapshot.
    fault({{"match", "/publish"}, {"mode", "status"}, {"status", 201}, {"body", Json{{"id", 5}}}});
    EXPECT_EQ(error_of(materials::publish_preparation(teacher_, school_.tenant, *fetched)), "素材服务响应格式错误");
}

// Fetches one real manifest and then feeds altered copies of it to fetch_original. The service
// still holds the real 2048 bytes, so a changed size or digest must be noticed by the client. The
// second half leaves the manifest alone and breaks the grant and the file answer instead.
TEST_F(MaterialsTest, DownloadChecksSizeAndDigest) {
    auto png = file("d.png", PNG_HEAD, 2048);
    auto asset = upload("d.png");
    ASSERT_TRUE(asset) << asset.error();
    auto manifest = teacher_.request(
        "GET", *materials::asset_path(school_.tenant, "assets/" + asset->id + "/versions/" +
                                                          *asset->current_version_id + "/manifest"));
    ASSERT_TRUE(manifest);
    auto good = materials::fetch_original(teacher_, school_.tenant, *manifest, course_context());
    ASSERT_TRUE(good) << good.error();
    EXPECT_TRUE(*good == png);

    service().call("POST", "_test/config", {{"corruptDownloads", true}});
    EXPECT_EQ(error_of(materials::fetch_original(teacher_, school_.tenant, *manifest, course_context())),
              "图片内容校验失败");
    // Switched off again, since otherwise the rows below that expect success would fail on the
    // digest.
    service().call("POST", "_test/config", {{"corruptDownloads", false}});

    struct Case {
        // Edits a fresh copy of the manifest, so the rows do not affect each other.
        std::function<void(Json&)> change;
        // Empty when the download should succeed. Sizes are texts: "2047" and "2049" miss the real
        // 2048 by one and fail the content check, "+2048" is read as 2048, a trailing space is
        // refused, and "67108865" is one byte over 64 MiB. The same size as a number is a format
        // error.
        std::string text;
    } cases[] = {
        {[](Json& m) { m["kind"] = "web_link"; }, "当前支持图片、PDF 和视频"},
        {[](Json& m) { m["renditions"][0]["role"] = "thumbnail"; }, "图片清单缺少原图"},
        {[](Json& m) { m["renditions"][0]["blob"]["bytes"] = "2047"; }, "图片内容校验失败"},
        {[](Json& m) { m["renditions"][0]["blob"]["bytes"] = "2049"; }, "图片内容校验失败"},
        {[](Json& m) { m["renditions"][0]["blob"]["bytes"] = "+2048"; }, ""},
        {[](Json& m) { m["renditions"][0]["blob"]["bytes"] = "2048 "; }, "图片大小无效"},
        {[](Json& m) { m["renditions"][0]["blob"]["bytes"] = "-5"; }, "图片大小无效"},
        // The first rendition whose role is "original" is the file, wherever it stands.
        {[](Json& m) {
             // Put in front of the original with a size and digest that do not fit the file, so
             // choosing simply the first rendition would fail.
             Json thumbnail{{"id", "thumb"}, {"role", "thumbnail"}, {"blob", {{"bytes", "1"}, {"sha256", "00"}}}};
             m["renditions"].insert(m["renditions"].begin(), thumbnail);
         },
         ""},
        {[](Json& m) { m["renditions"][0]["blob"]["bytes"] = "0"; }, "图片大小超出限制"},
        {[](Json& m) { m["renditions"][0]["blob"]["bytes"] = "67108865"; }, "图片大小超出限制"},
        {[](Json& m) { m["renditions"][0]["blob"]["bytes"] = 2048; }, "素材服务响应格式错误"},
        {[](Json& m) {
             // A reference into the manifest copy, so the assignment at the end of this row
             // changes the copy itself.
             auto& sha = m["renditions"][0]["blob"]["sha256"];
             std::string upper = sha;
             // toupper is undefined for negative values, hence the cast to unsigned char first.
             // The digest keeps its value and only its case changes, which shows that it is
             // compared as text.
             for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             sha = upper;
         },
         "图片内容校验失败"},
    };
    for (const auto& c : cases) {
        Json changed = *manifest;
        c.change(changed);
        auto result = materials::fetch_original(teacher_, school_.tenant, changed, course_context());
        // A success is turned into an empty text, so one comparison serves both kinds of row.
        EXPECT_EQ(result ? std::string() : result.error(), c.text) << changed.dump().substr(0, 300);
    }
    // A context the user may not read in is refused by the service.
    Json wrong{{"kind", "course"}, {"courseId", "4f1c6f2e-0d4b-4c55-9a51-0e8c1f7a1b2c"}};
    // The manifest is the good one; only the course in the context differs, and the service finds
    // no right to read there.
    EXPECT_EQ(error_of(materials::fetch_original(teacher_, school_.tenant, *manifest, wrong)), "没有读取此素材的权限");
    fault({{"match", "/_storage/blobs/"}, {"mode", "status"}, {"status", 403}});
    EXPECT_EQ(error_of(materials::fetch_original(teacher_, school_.tenant, *manifest, course_context())),
              "图片读取失败（HTTP 403）");
    fault({{"match", "/read-grants"}, {"mode", "status"}, {"status", 200}, {"body", Json{{"items", Json::array()}}}});
    EXPECT_EQ(error_of(materials::fetch_original(teacher_, school_.tenant, *manifest, course_context())),
              "缺少图片读取凭证");
    // The grant is well formed and nothing has to listen at its address, because the plain http
    // link to "localhost" is refused before a connection is made.
    Json grant{{"items", Json::array({Json{{"url", "http://localhost:1/x"}, {"headers", Json::array()}}})}};
    fault({{"match", "/read-grants"}, {"mode", "status"}, {"status", 200}, {"body", grant}});
    EXPECT_EQ(error_of(materials::fetch_original(teacher_, school_.tenant, *manifest, course_context())),
              "文件传输必须使用 HTTPS");
    // Lacks "headers" altogether, which is an error and not the same as an empty list.
    Json headless{{"items", Json::array({Json{{"url", "http://127.0.0.1:1/x"}}})}};
    fault({{"match", "/read-grants"}, {"mode", "status"}, {"status", 200}, {"body", headless}});
    EXPECT_EQ(error_of(materials::fetch_original(teacher_, school_.tenant, *manifest, course_context())),
              "文件请求头格式错误");

    auto storage_reads = [this] {
        auto seen = service().requests();
        return std::count_if(seen.begin(), seen.end(), [](const Json& r) {
            // Recorded paths come without a leading slash, unlike the patterns given to fault().
            return r["path"].get<std::string>().starts_with("_storage/blobs/");
        });
    };
    // A redirect from the file store is its answer; the other address is never asked.
    fault({{"match", "/_storage/blobs/"}, {"mode", "redirect"}});
    service().clear_requests();
    EXPECT_EQ(error_of(materials::fetch_original(teacher_, school_.tenant, *manifest, course_context())),
              "图片读取失败（HTTP 302）");
    auto seen = service().requests();
    // This is the address the redirect points to, so any request to it would mean that the
    // redirect was followed.
    EXPECT_TRUE(std::none_of(seen.begin(), seen.end(), [](const Json& r) { return r["path"] == "_test/elsewhere"; }));
    // A digest that is not a text is found once the file has come.
    Json without_digest = *manifest;
    without_digest["renditions"][0]["blob"].erase("sha256");
    service().clear_requests();
    EXPECT_EQ(error_of(materials::fetch_original(teacher_, school_.tenant, without_digest, course_context())),
              "素材服务响应格式错误");
    // One read of the file shows that the missing digest was noticed after the transfer and not
    // before it.
    EXPECT_EQ(storage_reads(), 1);
}

// The upload's wait ends at the first final state it reads; nothing is made current
// unless the upload is ready with a version.
TEST_F(MaterialsTest, ProcessingEndStates) {
    file("f.png", PNG_HEAD, 2500);
    const struct {
        Json upload;
        // The reason shown is the failure code when it is a text and otherwise the state, so
        // "failed" with a null code reads "failed". "ready" without a version has a text of its
        // own.
        std::string text;
    } rows[] = {
        {Json{{"state", "rejected"}, {"failureCode", "checksum_mismatch"}}, "图片处理未完成：checksum_mismatch"},
        {Json{{"state", "expired"}}, "图片处理未完成：expired"},
        {Json{{"state", "failed"}, {"failureCode", nullptr}}, "图片处理未完成：failed"},
        {Json{{"state", "aborted"}}, "图片处理未完成：aborted"},
        {Json{{"state", "ready"}, {"assetVersionId", nullptr}}, "就绪素材缺少版本"},
    };
    for (const auto& row : rows) {
        Json answer{{"id", "u"}, {"revision", "9"}};
        // Lays the row's fields over the common id and revision to make a complete upload answer.
        answer.update(row.upload);
        // The first GET under the upload is its progress; the second is the first poll.
        fault({{"match", "/uploads/"}, {"method", "GET"}, {"skip", 1}, {"mode", "status"}, {"status", 200},
               {"body", answer}});
        service().clear_requests();
        auto progress = std::make_shared<materials::UploadProgress>();
        EXPECT_EQ(error_of(upload("f.png", progress)), row.text + "；若后台处理已完成，可在素材卡片点击恢复版本")
            << answer.dump();
        EXPECT_EQ(progress->get(), "上传完成，正在处理图片…");
        auto seen = service().requests();
        EXPECT_TRUE(std::none_of(seen.begin(), seen.end(), [](const Json& r) {
            return r["path"].get<std::string>().ends_with("/current-version");
        })) << row.text;
        // The poll that ended the wait, and the recovery check's read.
        EXPECT_EQ(upload_polls(), 2) << row.text;
    }
}

// A library load reads the assets to their end, page by page, before the first
// preparation page; a failure there fails the whole load.
TEST_F(MaterialsTest, CourseLibraryReadsTheAssetPagesFirst) {
    // Three links are enough to give several pages and need no upload or processing.
    for (const char* name : {"一", "二", "三"}) {
        ASSERT_TRUE(teacher_.request<control::Asset>(
            "POST", *materials::asset_path(school_.tenant, "web-links"),
            Json{{"courseId", course_}, {"name", name}, {"url", "https://example.com/" + std::string(name)}}));
    }
    // With one entry to a page, the three assets take three requests, which makes the order of the
    // reads visible in the log.
    service().call("POST", "_test/config", {{"pageSize", 1}});
    service().clear_requests();
    auto library = materials::list_course_library(teacher_, school_.tenant, course_);
    ASSERT_TRUE(library) << library.error();
    std::vector<std::string> names;
    for (const auto& asset : library->assets) names.push_back(asset.name);
    // The pages are joined in the order they were read, so the names come out as they were
    // created.
    EXPECT_THAT(names, ::testing::ElementsAre("一", "二", "三"));
    EXPECT_TRUE(library->preparations.empty());
    const std::string prefix = "asset-api/v1/tenants/" + school_.tenant + "/";
    std::vector<std::string> paths;
    for (const auto& r : service().requests()) paths.push_back(r["path"]);
    // The first request has no cursor, and the next two pass on the cursor of the page before. The
    // preparations come once, after the last asset page, since there are none to continue with.
    EXPECT_THAT(paths, ::testing::ElementsAre(prefix + "assets?courseId=" + course_,
                                              prefix + "assets?courseId=" + course_ + "&cursor=p1",
                                              prefix + "assets?courseId=" + course_ + "&cursor=p2",
                                              prefix + "preparations?courseId=" + course_));

    fault({{"match", "/preparations?courseId="}, {"mode", "status"}, {"status", 403}});
    service().clear_requests();
    EXPECT_EQ(error_of(materials::list_course_library(teacher_, school_.tenant, course_)), "没有此操作权限");
    // Three asset pages and the refused preparation page: the assets had all been read, yet the
    // caller gets only the error, and nothing is tried again.
    EXPECT_EQ(service().requests().size(), 4u);
}

}  // namespace
}  // namespace client_test
