#pragma once
// Materials of the sample lesson's first preparation, published by the teacher, as a
// shared board takes them to insert.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "control/materials.hpp"
#include "sample_lesson.hpp"
#include "workspace/cloud_scene/cloud_scene.hpp"

namespace bench {

// The items of the preparation published now, as proposals.
inline std::vector<workspace::cloud_scene::Proposal> publish(const SampleLesson& sample,
                                                             const control::Preparation& prep) {
    using control::Json;
    const auto& teacher = sample.teacher;
    auto snapshot = control::materials::publish_preparation(teacher, sample.tenant, prep);
    if (!snapshot) return {};
    auto snap = teacher.request<Json>(
        "GET", *control::materials::asset_path(sample.tenant, "preparation-snapshots/" + *snapshot));
    if (!snap) return {};
    auto uuid = [](const Json& v) { return *core::Uuid::parse(v.get<std::string>()); };
    std::vector<workspace::cloud_scene::Proposal> out;
    for (const Json& item : (*snap)["items"])
        out.push_back(workspace::cloud_scene::Proposal{
            model::MaterialSource{model::MaterialSource::File{uuid(item["assetVersionId"]), uuid(item["manifestId"]),
                                                              *core::Uuid::parse(*snapshot), uuid(item["id"])}},
            item["label"]});
    return out;
}

// Item `index` of the published preparation (the sample's first item is its PDF, the
// second its picture).
inline workspace::cloud_scene::Proposal published_material(const SampleLesson& sample, std::size_t index) {
    const auto& teacher = sample.teacher;
    auto library = control::materials::list_course_library(teacher, sample.tenant, sample.overview.courses.front().id);
    auto prep = control::materials::get_preparation(teacher, sample.tenant, library->preparations.front().id);
    return publish(sample, *prep).at(index);
}

// The files uploaded into the course library and published with the first preparation;
// the proposals of their new items, in the files' order (none when a step failed).
inline std::vector<workspace::cloud_scene::Proposal> publish_files(const SampleLesson& sample,
                                                                   const std::vector<std::filesystem::path>& files) {
    namespace materials = control::materials;
    const auto& teacher = sample.teacher;
    const std::string course = sample.overview.courses.front().id;
    auto library = materials::list_course_library(teacher, sample.tenant, course);
    if (!library || library->preparations.empty()) return {};
    auto prep = materials::get_preparation(teacher, sample.tenant, library->preparations.front().id);
    if (!prep) return {};
    for (const auto& file : files) {
        materials::StopFlag stop{false};
        auto asset = materials::upload_file(teacher, sample.tenant, course, file, stop);
        if (!asset) return {};
        auto item = materials::version_manifest_id(teacher, sample.tenant, *asset);
        if (!item) return {};
        prep->items.push_back(*item);
    }
    auto saved = materials::save_preparation(teacher, sample.tenant, *prep);
    if (!saved) return {};
    auto all = publish(sample, *saved);
    if (all.size() < files.size()) return {};
    return std::vector<workspace::cloud_scene::Proposal>(all.end() - static_cast<std::ptrdiff_t>(files.size()), all.end());
}

}  // namespace bench
