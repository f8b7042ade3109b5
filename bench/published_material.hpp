#pragma once
// A material of the sample lesson's first preparation, published by the teacher, as a
// shared board takes it to insert.
#include <cstddef>
#include <string>

#include "control/materials.hpp"
#include "sample_lesson.hpp"
#include "workspace/cloud_scene/cloud_scene.hpp"

namespace bench {

// Item `index` of the published preparation (the sample's first item is its PDF, the
// second its picture).
inline workspace::cloud_scene::Proposal published_material(const SampleLesson& sample, std::size_t index) {
    using control::Json;
    const auto& teacher = sample.teacher;
    auto library = control::materials::list_course_library(teacher, sample.tenant, sample.overview.courses.front().id);
    auto prep = control::materials::get_preparation(teacher, sample.tenant, library->preparations.front().id);
    auto snapshot = control::materials::publish_preparation(teacher, sample.tenant, *prep);
    auto snap = *teacher.request<Json>(
        "GET", *control::materials::asset_path(sample.tenant, "preparation-snapshots/" + *snapshot));
    const Json item = snap["items"][index];
    auto uuid = [](const Json& v) { return *core::Uuid::parse(v.get<std::string>()); };
    return workspace::cloud_scene::Proposal{
        model::MaterialSource{model::MaterialSource::File{uuid(item["assetVersionId"]), uuid(item["manifestId"]),
                                                          *core::Uuid::parse(*snapshot), uuid(item["id"])}},
        item["label"]};
}

}  // namespace bench
