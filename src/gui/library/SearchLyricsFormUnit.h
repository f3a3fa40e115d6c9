// "Search Lyrics": looks a song's lyrics up on a lyrics site in the desktop's web browser.
#pragma once

#include "foundation/TunoraUtils.h"
#include "library/SearchLyrics.h"

#include <QDialog>

class QLineEdit;
class QPushButton;

class TSearchLyricsForm : public QDialog {
    Q_OBJECT
public:
    explicit TSearchLyricsForm(QWidget* parent = nullptr);

    void SetFields(const TLyricsFields& fields);
    TLyricsFields Fields() const;
    // "&Search": opens the query's address in the web browser and closes with OK; nothing
    // happens while every field is empty.
    void SearchClicked();
    // The address "&Search" opened last (empty before).
    const std::string& OpenedAddress() const { return m_opened; }

    QLineEdit *ArtistNameEditBox = nullptr, *AlbumNameEditBox = nullptr, *SongNameEditBox = nullptr;
    QPushButton *SearchBitBtn = nullptr, *CancelBitBtn = nullptr, *HelpBitBtn = nullptr;

private:
    std::string m_opened;
};

TStringList SearchLyricsHelpLines();

// Shows the dialog modally with the fields given; true when a search was opened.
bool RunSearchLyricsForm(QWidget* parent, const TLyricsFields& fields = {});
