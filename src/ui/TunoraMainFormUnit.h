// The main window. Until the player is built it is a plain window titled "Tunora".
#pragma once

#include <QWidget>

class QTimer;

class TTunoraMainForm : public QWidget {
    Q_OBJECT
public:
    explicit TTunoraMainForm(QWidget* parent = nullptr);
    ~TTunoraMainForm() override;

    // Brings the window forward, restoring it when minimised (a second start asks for this).
    void RestoreOrRaise();

private:
    void DeferredAction();
    QTimer* m_startTimer = nullptr;
    bool m_starting = true;
};
