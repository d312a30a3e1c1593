#pragma once

#include <array>

namespace tamarind
{

/** The sizes a user can give the editor, in percent of its designed size. The choice is saved with
    the state; none chosen (`editorScaleNotChosen`) lets the editor follow the host's or the
    desktop's scale. */
inline constexpr std::array<int, 5> editorScaleChoices { 75, 100, 125, 150, 200 };
inline constexpr int editorScaleNotChosen = 0;

/** The percentage itself when it is one of the offered sizes; anything else counts as none
    chosen. */
constexpr int validEditorScale (int percent) noexcept
{
    for (const auto choice : editorScaleChoices)
        if (choice == percent)
            return percent;

    return editorScaleNotChosen;
}

} // namespace tamarind
