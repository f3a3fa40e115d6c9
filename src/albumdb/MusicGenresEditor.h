// The music genres editor without its window: the names it lists, and adding a genre.
#pragma once

#include "albumdb/CategoriesAndBands.h"

#include <string>

class TMusicGenresEditor {
public:
    explicit TMusicGenresEditor(TMusicCategories& genres) : m_genres(genres) {}
    TStringList Names() const;
    // Adds a genre named text as typed; false (nothing added) for a text of blanks only or a
    // name that a genre already has in any letter case.
    bool Add(const std::string& text);

private:
    TMusicCategories& m_genres;
};
