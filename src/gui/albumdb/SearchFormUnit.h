// "Search for": finds the library's albums by album name, genre, rate, artist and track name,
// combined with AND or OR. The library window shows what it finds.
#pragma once

#include "albumdb/SearchCriteria.h"
#include "foundation/TunoraUtils.h"

#include <QDialog>

#include <cstdint>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

class TSearchForm : public QDialog {
    Q_OBJECT
public:
    explicit TSearchForm(QWidget* parent = nullptr);

    // The criteria as the controls show them, and the other way round (the boxes' choices
    // are left as they are).
    TSearchCriteria Criteria() const;
    void SetCriteria(const TSearchCriteria& criteria);
    // Fills the artist and genre boxes from Bands and MusicCategories, first item chosen.
    void RefillChoices();
    // "&Search": searches AlbumDB into Results and closes with OK.
    void SearchClicked();

    std::vector<std::int32_t> Results;

    QCheckBox *AlbumNameCheckBox = nullptr, *ArtistCheckBox = nullptr, *GenreCheckBox = nullptr,
              *RateCheckBox = nullptr, *TrackNameCheckBox = nullptr;
    QLineEdit *AlbumNameEdit = nullptr, *TrackNameEdit = nullptr;
    QComboBox *ArtistComboBox = nullptr, *GenreComboBox = nullptr;
    QSpinBox* RateSpinEdit = nullptr;
    QRadioButton *AboveRadioButton = nullptr, *BelowRadioButton = nullptr;
    QRadioButton *UseAndRadioButton = nullptr, *UseOrRadioButton = nullptr;
    QPushButton *SearchBitBtn = nullptr, *CancelBitBtn = nullptr, *HelpBitBtn = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
};

TStringList SearchFormHelpLines();

// The criteria the dialog opens with: those it showed when it last closed.
extern TSearchCriteria SearchFormCriteria;

// Shows the search dialog modally. "&Search" fills results with the keys of the matching
// albums in index order and returns true; Cancel returns false. A search that fails keeps the
// albums found up to the failure. The criteria stay for the next time the dialog opens.
bool RunSearchForm(QWidget* parent, std::vector<std::int32_t>& results);
