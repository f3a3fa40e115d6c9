/*
 * Shows a small window as the view of a TGetServersFetch. The fetch reports through OnChanged,
 * which refreshes the note and the button caption, and through OnClose, which ends exec with
 * Accepted or Rejected. The button and every close request are passed to the fetch, which decides
 * whether the window may go.
 */
#include "gui/cddb/GetServersFormUnit.h"

#include "foundation/TextConversion.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TGetServersForm::TGetServersForm(QWidget* parent) : QDialog(parent) {
    setObjectName("GetServersForm");
    setWindowTitle("Getting Servers List");
    setModal(true);
    // The window stays above others while the fetch runs.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    auto* layout = new QVBoxLayout(this);
    TextNoteLabel = new QLabel(this);
    TextNoteLabel->setObjectName("TextNoteLabel");
    TextNoteLabel->setWordWrap(true);
    layout->addWidget(TextNoteLabel);
    auto* buttons = new QHBoxLayout;
    AbortBitBtn = new QPushButton(this);
    AbortBitBtn->setObjectName("AbortBitBtn");
    buttons->addStretch();
    buttons->addWidget(AbortBitBtn);
    buttons->addStretch();
    layout->addLayout(buttons);
    connect(AbortBitBtn, &QPushButton::clicked, this, [this] { m_fetch.ButtonClick(); });
    m_fetch.OnChanged = [this] { Refresh(); };
    // Only the fetch ends exec; Fetch maps its success to Accepted.
    m_fetch.OnClose = [this](bool succeeded) { done(succeeded ? Accepted : Rejected); };
    resize(360, 120);
}

void TGetServersForm::Refresh() {
    TextNoteLabel->setText(TextToQString(m_fetch.NoteText()));
    AbortBitBtn->setText(m_fetch.Button() == TGetServersFetch::TButton::Abort ? "&Abort" : "OK");
}

void TGetServersForm::reject() {
    // Escape or the window's close box while the fetch runs abort it; the window stays until
    // the fetch has ended.
    if (m_fetch.CloseRequested())
        QDialog::reject();
}

bool TGetServersForm::Fetch(bool viaHttp, const TSitesQueryConfig& config) {
    if (!m_fetch.Start(viaHttp, config))
        return false;
    return exec() == Accepted;
}

bool GetServersList(bool viaHttp, TRegSettings& settings, QWidget* parent) {
    TGetServersForm form(parent);
    // The configuration is read from settings for the chosen protocol.
    return form.Fetch(viaHttp, ReadSitesConfig(settings, viaHttp));
}
