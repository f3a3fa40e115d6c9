// The close-matches dialog on the offscreen platform: each way of leaving it and the index it
// leaves in CloseMatchIndex.
#include "cddb/TunoraDataModule.h"
#include "gui/cddb/CDDBCloseMatchesFormUnit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <functional>

namespace {

const TStringList kMatches = {"rock 0a0b0c01 Miles Davis / Kind of Blue",
                              "jazz 0a0b0c02 Miles Davis / Kind of Blue (Legacy)",
                              "misc 0a0b0c03 Someone / Something"};

// Shows the dialog for matches and acts on it once it is up; returns the chosen index.
int ChooseWith(const TStringList& matches, const std::function<void(TCDDBCloseMatchesForm&)>& act) {
    CloseMatchIndex = 7; // anything but a valid answer
    TCDDBCloseMatchesForm form;
    form.SetMatches(matches);
    QTimer::singleShot(0, [&] { act(form); });
    return form.Choose();
}

QPushButton* Button(TCDDBCloseMatchesForm& form, const char* name) {
    return form.findChild<QPushButton*>(name);
}

} // namespace

TEST(CloseMatchesForm, EveryWayOutGivesTheChosenIndexOrNone) {
    const struct {
        const char* name;
        std::function<void(TCDDBCloseMatchesForm&)> act;
        int expected;
    } cases[] = {
        {"OK takes the first line, selected on showing",
         [](auto& form) { Button(form, "OKBitBtn")->click(); }, 0},
        {"OK takes the line the user selected",
         [](auto& form) {
             form.CloseMatchesListBox->setCurrentRow(1);
             Button(form, "OKBitBtn")->click();
         },
         1},
        {"a double click acts as OK",
         [](auto& form) {
             auto* list = form.CloseMatchesListBox; // the first click selects the line
             list->setCurrentRow(2);
             emit list->itemDoubleClicked(list->item(2));
         },
         2},
        {"None", [](auto& form) { Button(form, "NoneBitBtn")->click(); }, -1},
        {"closing the window", [](auto& form) { form.reject(); }, -1},
        {"OK with nothing selected",
         [](auto& form) {
             form.CloseMatchesListBox->setCurrentRow(-1);
             Button(form, "OKBitBtn")->click();
         },
         -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChooseWith(kMatches, c.act), c.expected) << c.name;
        EXPECT_EQ(CloseMatchIndex, c.expected) << c.name;
    }
}

TEST(CloseMatchesForm, ShowsTheMatchesAndItsTexts) {
    QString title, message;
    int rows = 0, selected = -2;
    ChooseWith({kMatches[1]}, [&](TCDDBCloseMatchesForm& form) {
        title = form.windowTitle();
        message = form.findChild<QLabel*>("MessageLabel")->text();
        rows = form.CloseMatchesListBox->count();
        selected = form.CloseMatchesListBox->currentRow();
        form.reject();
    });
    EXPECT_EQ(title, "Disc Query Close Matches");
    EXPECT_TRUE(message.startsWith("CDDB query couldn't find exact match for your CD"));
    EXPECT_TRUE(message.contains("\nthe appropriate one or click 'None'"));
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(selected, 0); // a single match is selected, so OK reads it
}
