/*
 * Lower-cases UTF-8 text by a round trip through QString.
 */
#include "gui/text_case.hpp"

#include <QString>

namespace gui {

std::string to_lower(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toStdString();
}

}  // namespace gui
