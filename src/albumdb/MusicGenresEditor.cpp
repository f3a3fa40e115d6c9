/*
 * Adapts a genres list for the editor: it lists the names, and adds typed names, refusing blank
 * text and any name AddName declines.
 */
#include "albumdb/MusicGenresEditor.h"

TStringList TMusicGenresEditor::Names() const {
    TStringList names;
    m_genres.FillNames(names);
    return names;
}

bool TMusicGenresEditor::Add(const std::string& text) {
    if (Trim(text).empty())
        return false;
    return m_genres.AddName(text) != nullptr;
}
