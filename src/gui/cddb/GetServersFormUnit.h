// "Getting Servers List": the small window shown while the server list is fetched. Its button
// aborts the fetch; after a failure it shows why and becomes an OK button. A fetch that
// succeeds closes it with result OK.
#pragma once

#include "cddb/ServerTest.h"

#include <QDialog>

class QLabel;
class QPushButton;
class TRegSettings;

class TGetServersForm : public QDialog {
    Q_OBJECT
public:
    explicit TGetServersForm(QWidget* parent = nullptr);

    // Starts the fetch over HTTP or CDDBP with config and shows the window modally until it
    // ends; true when the list was stored. False at once when another fetch runs.
    bool Fetch(bool viaHttp, const TSitesQueryConfig& config);

    TGetServersFetch& Engine() { return m_fetch; }

    QLabel* TextNoteLabel = nullptr;
    QPushButton* AbortBitBtn = nullptr;

    void reject() override;

private:
    void Refresh();

    TGetServersFetch m_fetch;
};

// The options dialog's "Get Servers": fetches the list over the protocol chosen, with the
// settings' time-out, identity, proxy and fetch address, into settings. True when the list
// in settings was replaced.
bool GetServersList(bool viaHttp, TRegSettings& settings, QWidget* parent = nullptr);
