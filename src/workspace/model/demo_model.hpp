#pragma once
// The built-in sample data of the demo workbench: three courses and four materials in a
// fixed order. Made once when the demo workbench starts and shared read-only.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace workspace::model {

enum class DemoMaterialKind : std::uint8_t { Pdf = 0, Video = 1, Image = 2, Web = 3 };

inline constexpr std::array<DemoMaterialKind, 4> ALL_KINDS = {DemoMaterialKind::Pdf, DemoMaterialKind::Video,
                                                             DemoMaterialKind::Image, DemoMaterialKind::Web};

// "PDF", "视频", "图片", "网页".
std::string_view kind_label(DemoMaterialKind kind);

struct DemoCourse {
    std::string name;
    std::string subtitle;
    std::string student;
    std::string motto;
    std::string time;          // the weekly time, "周五 16:00"
    std::string illustration;  // a built-in picture, "<name>.svg"
    std::uint8_t id = 0;
    std::uint8_t lessons = 0;  // lessons in the course
};

struct DemoMaterial {
    std::string title;
    std::string subtitle;
    std::string illustration;
    std::uint8_t id = 0;
    DemoMaterialKind kind = DemoMaterialKind::Pdf;
};

struct DemoModel {
    std::vector<DemoCourse> courses;
    std::vector<DemoMaterial> materials;

    // The sample data of the demo.
    static std::shared_ptr<const DemoModel> sample();

    // The first course or material with this id.
    const DemoCourse* course(std::uint8_t id) const;
    const DemoMaterial* material(std::uint8_t id) const;
};

}  // namespace workspace::model
