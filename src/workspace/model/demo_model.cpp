/*
 * Builds the demo's fixed courses and materials and finds them by id, returning pointers into the
 * model's own vectors.
 */
#include "workspace/model/demo_model.hpp"

namespace workspace::model {

std::string_view kind_label(DemoMaterialKind kind) {
    static constexpr std::array<std::string_view, 4> labels = {"PDF", "视频", "图片", "网页"};
    // The labels stand in the order of the enum's values, so both must change together. The modulo
    // keeps a value past the last one in range: 5 gives index 1, "视频".
    return labels[static_cast<std::size_t>(kind) % labels.size()];
}

std::shared_ptr<const DemoModel> DemoModel::sample() {
    auto model = std::make_shared<DemoModel>();
    model->courses = {
        {"禾禾 · 中文阅读", "小学二年级 · 一对一", "禾禾", "每周读一本小书，慢慢说出自己的想法。", "周五 16:00", "reading", 1, 12},
        {"小满 · 汉字与书写", "小学一年级 · 一对一", "小满", "一笔一画，把喜欢的字写漂亮。", "周三 17:30", "plant", 2, 8},
        {"安安 · 口语表达", "学前班 · 小组课", "安安", "敢说、爱说，把身边的事讲清楚。", "周六 10:00", "garden", 3, 10},
    };
    model->materials = {
        {"课堂测试课件", "4 页 · 内置 PDF", "reading", 1, DemoMaterialKind::Pdf},
        {"种子是怎样长大的", "1:08 · 演示素材", "garden", 2, DemoMaterialKind::Video},
        {"植物生长 · 词汇卡", "1 张 · 演示素材", "plant", 3, DemoMaterialKind::Image},
        {"认识植物 · 互动练习", "互动网页 · 演示素材", "space", 4, DemoMaterialKind::Web},
    };
    return model;
}

// Null for an unknown id, such as 9 in the sample. The pointer holds while the model lives and
// `courses` is unchanged.
const DemoCourse* DemoModel::course(std::uint8_t id) const {
    for (const auto& c : courses)
        if (c.id == id) return &c;
    return nullptr;
}

const DemoMaterial* DemoModel::material(std::uint8_t id) const {
    for (const auto& m : materials)
        if (m.id == id) return &m;
    return nullptr;
}

}  // namespace workspace::model
