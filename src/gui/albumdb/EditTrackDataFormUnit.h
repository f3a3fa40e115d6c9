// "Edit Track Data": the artist and notes of one track (EditedTrack), opened from the disc
// editor's "E" buttons.
#pragma once

#include "foundation/TunoraUtils.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QPlainTextEdit;

class TEditTrackDataForm : public QDialog {
    Q_OBJECT
public:
    // Shows EditedTrack with the shared Bands; OK writes the artist and notes into it.
    explicit TEditTrackDataForm(QWidget* parent = nullptr);
    void OkClicked();

    QLabel *TrackNumberLabel = nullptr, *TrackNameLabel = nullptr;
    QComboBox* ArtistComboBox = nullptr;
    QPlainTextEdit* NotesMemo = nullptr;
};

TStringList EditTrackDataHelpLines();
