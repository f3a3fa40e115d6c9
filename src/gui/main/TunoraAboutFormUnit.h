// The about box: the program, its version and author, and a "Using" page with the keys.
#pragma once

#include <QDialog>

class QTabWidget;

class TTunoraAboutForm : public QDialog {
    Q_OBJECT
public:
    explicit TTunoraAboutForm(QWidget* parent = nullptr);

    // The text of the "Using" page.
    static QString UsingText();
    // Opens on the "Using" page (the window's keys).
    void ShowUsingPage();

private:
    QTabWidget* m_pages = nullptr;
};
