// The models' texts (UTF-8) as Qt shows them.
#pragma once

#include <string_view>

#include <QString>

namespace vemo::ui {

inline QString qtText(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace vemo::ui
