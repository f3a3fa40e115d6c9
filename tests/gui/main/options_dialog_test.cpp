// The options dialog on the offscreen platform over a settings file of its own.
#include "gui/main/OptionsDialogUnit.h"

#include "foundation/RegSettings.h"
#include "foundation/TunoraSettings.h"
#include "platform/Shell.h"

#include "support/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

namespace {

using TDialog = TOptionsDialog;

// Fixture that gives each test its own temporary folder holding a settings file filled with the
// installed defaults, and its own XDG folders for the desktop association. Its helpers open a
// dialog over that file, read back what was stored, read and select rows of the server list, and
// let a test look inside a modal window while the call that opened it is still running.
class OptionsDialogTest : public ::testing::Test {
protected:
    // The XDG variables are set before anything reads them, so the default-player association is
    // read and written only inside this test's folder.
    void SetUp() override {
        // The desktop association goes to this test's own XDG folders.
        ::setenv("XDG_CONFIG_HOME", dir.File("config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", dir.File("data").c_str(), 1);
        // The config folder is created here so tests can write mimeapps.list straight into it.
        std::filesystem::create_directories(dir.File("config"));
        // Every test starts from the installed values; the table test below calls this again
        // before each case so that no case sees an earlier case's edits.
        InstallDefaults(file);
    }
    // The variables are unset rather than put back to what they were before, so later tests in the
    // process run without them.
    void TearDown() override {
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_DATA_HOME");
    }
    // The desktop import reads its profile folder and KDE file from inside the temp folder, so the
    // user's real files never reach a test. The caller owns the dialog, which is destroyed when
    // the pointer goes out of scope.
    std::unique_ptr<TDialog> Open(TOptionsPage page = TOptionsPage::StartupShutdown) {
        auto dialog = std::make_unique<TDialog>(settings, page);
        dialog->ImportSources = TDesktopImportSources{dir.File("tb"), dir.File("kioslaverc"), ""};
        return dialog;
    }
    // The "(missing)" default tells an absent value apart from an empty one; for example, a mail
    // address written as "" reads back as "".
    std::string Stored(const std::string& name, const char* section = SettingsSection) {
        return settings.ReadString(section, name, "(missing)");
    }
    // Returns the five column texts of one row, in header order: server name, protocol, port,
    // location and the "yes"/"no" default mark. The row must exist, because topLevelItem returns
    // null past the end.
    static QStringList Row(QTreeWidget* list, int row) {
        QStringList texts;
        for (int column = 0; column < 5; ++column)
            texts << list->topLevelItem(row)->text(column);
        return texts;
    }
    // Clears the selection first so at most one row is selected afterwards; a row of -1 leaves the
    // list with no selection.
    static void Select(QTreeWidget* list, int row) {
        list->clearSelection();
        if (row >= 0)
            list->topLevelItem(row)->setSelected(true);
    }
    // Runs action while a modal window is open and hands that window to inspect, which
    // must close it.
    static void WithModal(const std::function<void()>& action,
                          const std::function<void(QWidget*)>& inspect) {
        // The zero-delay timer runs only once events are processed, which happens inside the modal
        // window's own event loop that action starts. So inspect sees the window that is already
        // open, and it must close it or action never returns. If no modal window opens, seen stays
        // false and the test fails.
        bool seen = false;
        QTimer::singleShot(0, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            seen = modal != nullptr;
            inspect(modal);
        });
        action();
        EXPECT_TRUE(seen) << "no modal window opened";
    }

    // The three members are built in declaration order: file needs dir, and settings needs file,
    // so reordering them would build settings over an empty path.
    TTempDir dir;
    std::string file = dir.File("settings.reg");
    TRegSettings settings{ProgramKey, file};
};

// One row of the table test: the value name, an optional stored value to start from, the edit made
// in the dialog, the text expected after OK, and a check that a new dialog shows the value again.
// Section defaults to the main settings section; only DefaultServer uses the servers section.
struct TControlCase {
    const char* Name;
    const char* Initial; // stored before the dialog opens; nullptr: the installed value
    std::function<void(TDialog&)> Edit;
    const char* Stored;
    std::function<bool(TDialog&)> Shown; // the control shows the value again
    const char* Section = SettingsSection;
};

} // namespace

// Every control writes its value in its encoding, and the dialog opened again shows it.
TEST_F(OptionsDialogTest, EveryControlWritesItsValueAndShowsItAgain) {
    using TButtonOf = std::function<QAbstractButton*(TDialog&)>;
    // Builds an edit that checks the button the accessor picks out of the dialog; the accessor is
    // copied into the lambda, so it stays valid after the table is built.
    auto check = [](TButtonOf button) {
        return [button](TDialog& d) { button(d)->setChecked(true); };
    };
    // The same as check, but unchecks the button; it is used for the boxes that the installed
    // values leave on.
    auto uncheck = [](TButtonOf button) {
        return [button](TDialog& d) { button(d)->setChecked(false); };
    };
    // Builds a Shown check that compares the button's state with on, so one helper covers both
    // checked and unchecked expectations.
    auto isChecked = [](TButtonOf button, bool on = true) {
        return [button, on](TDialog& d) { return button(d)->isChecked() == on; };
    };
// Turns a member name into an accessor that returns it as a QAbstractButton, so one set of helpers
// serves radio buttons and check boxes alike; it is undefined again right after the table.
#define B(name) [](TDialog& d) -> QAbstractButton* { return d.name; }
    // Some expected numbers are masks: unchecking one OnLoadingCD box gives 14, 13, 11 or 7, which
    // are 15 less 1, 2, 4 and 8, one bit per box. Cases with a start value cover the reading side:
    // a TunoraLook of 7 selects no entry but is kept, "junk" as a StretchFactor reads as 100 % and
    // is saved as 1, and a ProxyPort of 0x1F90 is read as hexadecimal, so 1×4096 + 15×256 + 9×16 =
    // 8080.
    std::vector<TControlCase> cases = {
        {"OnStartup", nullptr, check(B(RetainStateRadioButton)), "0",
         isChecked(B(RetainStateRadioButton))},
        {"OnStartup", nullptr, check(B(StopCDRadioButton)), "1", isChecked(B(StopCDRadioButton))},
        {"OnStartup", "0", check(B(PlayCDRadioButton)), "2", isChecked(B(PlayCDRadioButton))},
        {"OnShutdown", nullptr, check(B(RetainStateRadioButton2)), "0",
         isChecked(B(RetainStateRadioButton2))},
        {"OnShutdown", nullptr, check(B(EjectCDRadioButton)), "2",
         isChecked(B(EjectCDRadioButton))},
        {"OnShutdown", "2", check(B(StopCDRadioButton2)), "1", isChecked(B(StopCDRadioButton2))},
        {"OnDonePlaying", nullptr, check(B(EjectCDCheckBox)), "1", isChecked(B(EjectCDCheckBox))},
        {"OnDonePlaying", nullptr, check(B(ContinueOnNextCDCheckBox)), "2",
         isChecked(B(ContinueOnNextCDCheckBox))},
        {"OnLoadingCD", nullptr, uncheck(B(PlayCDCheckBox)), "14",
         isChecked(B(PlayCDCheckBox), false)},
        {"OnLoadingCD", nullptr, uncheck(B(AutoObtainCheckBox)), "13",
         isChecked(B(AutoObtainCheckBox), false)},
        {"OnLoadingCD", nullptr, uncheck(B(CDPlayerIniCheckBox)), "11",
         isChecked(B(CDPlayerIniCheckBox), false)},
        {"OnLoadingCD", nullptr, uncheck(B(CDDBCheckBox)), "7", isChecked(B(CDDBCheckBox), false)},
        {"OnEject", nullptr, check(B(ExitCheckBox)), "1", isChecked(B(ExitCheckBox))},
        {"OnEject", "1", uncheck(B(ExitCheckBox)), "0", isChecked(B(ExitCheckBox), false)},
        {"AppStartupState", nullptr, check(B(MinimizedStateRadioButton)), "1",
         isChecked(B(MinimizedStateRadioButton))},
        {"AppStartupState", "1", check(B(NormalStateRadioButton)), "0",
         isChecked(B(NormalStateRadioButton))},
        {"DefaultPlayer", nullptr, check(B(DefaultPlayerCheckBox)), "1",
         isChecked(B(DefaultPlayerCheckBox))},
        {"ShowOnTray", nullptr, uncheck(B(ShowDiscTitleCheckBox)), "6",
         isChecked(B(ShowDiscTitleCheckBox), false)},
        {"ShowOnTray", nullptr, uncheck(B(ShowTrackTitleCheckBox)), "5",
         isChecked(B(ShowTrackTitleCheckBox), false)},
        {"ShowOnTray", nullptr, uncheck(B(ShowTimeCheckBox)), "3",
         isChecked(B(ShowTimeCheckBox), false)},
        {"TunoraLook", nullptr, [](TDialog& d) { d.TunoraLookComboBox->setCurrentIndex(2); }, "2",
         [](TDialog& d) { return d.TunoraLookComboBox->currentIndex() == 2; }},
        {"TunoraLook", "7", [](TDialog&) {}, "7",
         [](TDialog& d) { return d.TunoraLookComboBox->currentIndex() == -1; }},
        {"TunoraLookFile", nullptr,
         [](TDialog& d) {
             // The file-picker hook is replaced so Browse returns a fixed path without opening a
             // real dialog; the look file is stored with its whole path.
             d.PickFile = [](const QString&, const QString&) { return "/looks/Sunrise.look"; };
             // The click goes through the button's slot, so the edit box and the stored value both
             // come from the hook's answer.
             d.BrowseLookButton->click();
         },
         "/looks/Sunrise.look",
         [](TDialog& d) { return d.LookFileEditBox->text() == "/looks/Sunrise.look"; }},
        {"StretchFactor", nullptr, [](TDialog& d) { d.TunoraSizeSpinEdit->setValue(75); }, "0.75",
         [](TDialog& d) { return d.TunoraSizeSpinEdit->value() == 75; }},
        {"StretchFactor", nullptr, [](TDialog& d) { d.TunoraSizeSpinEdit->setValue(150); }, "1.5",
         [](TDialog& d) { return d.TunoraSizeSpinEdit->value() == 150; }},
        {"StretchFactor", "0.29", [](TDialog& d) { d.TunoraSizeSpinEdit->setValue(100); }, "1",
         [](TDialog& d) { return d.TunoraSizeSpinEdit->value() == 100; }},
        {"StretchFactor", "junk", [](TDialog&) {}, "1",
         [](TDialog& d) { return d.TunoraSizeSpinEdit->value() == 100; }},
        {"DefaultServer", nullptr,
         [](TDialog& d) {
             // Row 1 is the second server, and OK stores "2": the stored default server is counted
             // from one.
             Select(d.CDDBServersListView, 1);
             // Only the "yes" mark in column 4 moves; the value is written only when OK is
             // clicked.
             d.SetAsDefaultButton->click();
         },
         "2", [](TDialog& d) { return d.CDDBServersListView->topLevelItem(1)->text(4) == "yes"; },
         ServersSection},
        {"MailAddress", nullptr,
         [](TDialog& d) { d.MailAddressEditBox->setText("me@example.org"); }, "me@example.org",
         [](TDialog& d) { return d.MailAddressEditBox->text() == "me@example.org"; }},
        {"MailSMTPServer", nullptr,
         [](TDialog& d) { d.SMTPMailServerEditBox->setText("smtp.example.org"); },
         "smtp.example.org",
         [](TDialog& d) { return d.SMTPMailServerEditBox->text() == "smtp.example.org"; }},
        {"ProxySettings", nullptr, check(B(UseProxyCheckBox)), "1", isChecked(B(UseProxyCheckBox))},
        {"ProxySettings", nullptr, check(B(RequiresAuthenticationCheckBox)), "2",
         isChecked(B(RequiresAuthenticationCheckBox))},
        {"ProxyServerAddress", nullptr,
         [](TDialog& d) { d.ProxyServerEditBox->setText("proxy.example.org"); },
         "proxy.example.org",
         [](TDialog& d) { return d.ProxyServerEditBox->text() == "proxy.example.org"; }},
        {"ProxyPort", nullptr, [](TDialog& d) { d.ProxyPortSpinEdit->setValue(3128); }, "3128",
         [](TDialog& d) { return d.ProxyPortSpinEdit->value() == 3128; }},
        {"ProxyPort", "0x1F90", [](TDialog&) {}, "8080",
         [](TDialog& d) { return d.ProxyPortSpinEdit->value() == 8080; }},
        {"ProxyUsername", nullptr, [](TDialog& d) { d.ProxyUserNameEditBox->setText("joe"); },
         "joe", [](TDialog& d) { return d.ProxyUserNameEditBox->text() == "joe"; }},
        {"TimeOut", nullptr, [](TDialog& d) { d.TimeoutSpinEdit->setValue(45); }, "45",
         [](TDialog& d) { return d.TimeoutSpinEdit->value() == 45; }},
        {"QuietMode", nullptr, check(B(QuietModeCheckBox)), "1", isChecked(B(QuietModeCheckBox))},
        {"GetServersListVia", nullptr, check(B(GetSrvHTTPRadioButton)), "1",
         isChecked(B(GetSrvHTTPRadioButton))},
        {"GetServersListVia", "1", check(B(GetSrvCDDBRadioButton)), "0",
         isChecked(B(GetSrvCDDBRadioButton))},
        // Track info and the signature always, track notes never.
        {"TextExport", "0", [](TDialog&) {}, "16640",
         [](TDialog& d) { return !d.IncludeCheckBoxes[0]->isChecked(); }},
        {"TextExport", "8192", [](TDialog&) {}, "16640",
         [](TDialog& d) { return d.IncTunoraSignatureCheckBox->isChecked(); }},
        {"TextCommaDelimitedExport", nullptr,
         [](TDialog& d) { d.FieldSeparatorComboBox->setCurrentIndex(1); }, "1",
         [](TDialog& d) { return d.FieldSeparatorComboBox->currentText() == "{Tab}"; }},
        {"TextDelimitedEncoding", nullptr,
         [](TDialog& d) { d.DelimitedEncodingComboBox->setCurrentIndex(1); }, "1",
         [](TDialog& d) { return d.DelimitedEncodingComboBox->currentText() == "Windows-1252"; }},
        {"HTMLExport", nullptr, check(B(UseCSSCheckBox)), "1", isChecked(B(UseCSSCheckBox))},
        {"HTMLExport", nullptr, check(B(UseBGColorCheckBox)), "2",
         isChecked(B(UseBGColorCheckBox))},
        {"HTMLExport", nullptr, check(B(UseTextColorCheckBox)), "4",
         isChecked(B(UseTextColorCheckBox))},
        {"HTMLCSS", nullptr,
         [](TDialog& d) {
             // The CSS file is picked with a full path, but only "style.css" is stored and shown,
             // unlike the look file, which keeps its folder.
             d.PickFile = [](const QString&, const QString&) { return "/web/site/style.css"; };
             // The path comes from the hook, so the test does not depend on a real CSS file
             // existing.
             d.BrowseCSSButton->click();
         },
         "style.css", [](TDialog& d) { return d.CSSFilenameEditBox->text() == "style.css"; }},
        {"HTMLBGColor", nullptr,
         [](TDialog& d) {
             // The colour is stored as red + green×256 + blue×65536: 1 + 2×256 + 3×65536 = 197121.
             d.PickColour = [](const QColor&) { return QColor(1, 2, 3); };
             // The colour-picker hook stands in for the colour dialog and receives the current
             // colour.
             d.ChooseBGColorButton->click();
         },
         "197121",
         [](TDialog& d) {
             // The sample widget shows the colour through its palette's Window role.
             return d.BGColorSample->palette().color(QPalette::Window) == QColor(1, 2, 3);
         }},
        {"HTMLTextColor", nullptr,
         [](TDialog& d) {
             // Pure red gives 255 + 0×256 + 0×65536 = 255.
             d.PickColour = [](const QColor&) { return QColor(255, 0, 0); };
             // Same path as the background button, but through the text colour's own sample and
             // value.
             d.ChooseTextColorButton->click();
         },
         "255",
         [](TDialog& d) {
             // A new dialog paints the text sample from the stored 255.
             return d.TextColorSample->palette().color(QPalette::Window) == QColor(255, 0, 0);
         }},
        {"HTMLTextColor", nullptr,
         [](TDialog& d) {
             // An invalid QColor stands for a cancelled picker, and the stored text colour stays
             // 65280, which is green 255 × 256 in the same encoding.
             d.PickColour = [](const QColor&) { return QColor(); }; // cancelled
             // Shown is not checked here because nothing changed.
             d.ChooseTextColorButton->click();
         },
         "65280", [](TDialog&) { return true; }},
        {"HTMLTableBorder", nullptr, [](TDialog& d) { d.TableBorderSpinEdit->setValue(5); }, "5",
         [](TDialog& d) { return d.TableBorderSpinEdit->value() == 5; }},
    };
#undef B
    // Each "Include on export" box alone, from the installed 20243.
    std::array<std::string, 12> texts;
    // One extra case per "Include on export" box: each box is flipped from its state under the
    // installed 20243, and the expected value is 20243 with only that box's bit toggled. A bit
    // that 20243 has set is cleared by unchecking its box, and a bit it lacks is set by checking
    // its box.
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // TControlCase keeps a const char*, so the expected text lives in this fixed-size array,
        // which outlives the cases and never reallocates the strings its pointers refer to.
        texts[i] = std::to_string(20243 ^ TextExportFieldBits[i]);
        // installed tells whether the box opens checked, so the edit always flips it.
        const bool installed = (20243 & TextExportFieldBits[i]) != 0;
        // The pushes may reallocate cases but not texts, so the pointers taken above stay valid.
        cases.push_back(
            {"TextExport", nullptr,
             [i, installed](TDialog& d) { d.IncludeCheckBoxes[i]->setChecked(!installed); },
             texts[i].c_str(),
             [i, installed](TDialog& d) {
                 // A new dialog must show the flipped state, read back from the stored mask.
                 return d.IncludeCheckBoxes[i]->isChecked() == !installed;
             }});
    }

    // For each case: start from the installed values, optionally store the start value, edit,
    // click OK, then read the stored text and open a second dialog to check the control shows it.
    // A label such as "OnStartup from -" names the case in failure messages.
    for (const auto& c : cases) {
        // "-" marks a case that starts from the installed value.
        const std::string label = std::string(c.Name) + " from " + (c.Initial ? c.Initial : "-");
        // Resetting the settings file keeps each case independent of the ones before it.
        InstallDefaults(file);
        if (c.Initial)
            settings.WriteString(c.Section, c.Name, c.Initial);
        {
            // The inner scope ends the first dialog before the stored value is read and a second
            // dialog is opened.
            auto dialog = Open();
            c.Edit(*dialog);
            // OK accepts the dialog and writes the values; result() confirms it was accepted, not
            // rejected.
            dialog->OKBitBtn->click();
            EXPECT_EQ(dialog->result(), QDialog::Accepted) << label;
        }
        // The stored text is compared exactly, so both the number and its format (for example
        // "1.5" rather than "1.50") are checked.
        EXPECT_EQ(Stored(c.Name, c.Section), c.Stored) << label;
        auto again = Open();
        EXPECT_TRUE(c.Shown(*again)) << label;
    }

    // The password is stored scrambled and shown in clear.
    InstallDefaults(file);
    // A dialog closed without OK must not save its edit, so the "x" typed here must not turn up
    // later.
    Open()->ProxyPasswordEditBox->setText("x"); // not saved: no OK
    auto dialog = Open();
    dialog->ProxyPasswordEditBox->setText("s3cret");
    dialog->OKBitBtn->click();
    // The stored text must equal ScrambleText of the password and differ from the clear text.
    EXPECT_EQ(Stored("ProxyUsernamePassword"), ScrambleText("s3cret"));
    EXPECT_NE(Stored("ProxyUsernamePassword"), "s3cret");
    // A new dialog reads the scrambled value and shows it in clear.
    EXPECT_EQ(Open()->ProxyPasswordEditBox->text(), "s3cret");
    // The clear text is in the box but masked on screen.
    EXPECT_EQ(dialog->ProxyPasswordEditBox->echoMode(), QLineEdit::Password);
}

// Without any settings file, a single OK writes every value of the main section in one fixed
// order, filling missing ones with the dialog's defaults.
TEST_F(OptionsDialogTest, OKWritesEveryValueInOrder) {
    // Removing the file leaves the dialog nothing but its own defaults; a separate settings object
    // is used over the same path.
    std::filesystem::remove(file);
    TRegSettings fresh(ProgramKey, file);
    {
        // The block ends the dialog before the section is read.
        TDialog dialog(fresh, TOptionsPage::StartupShutdown);
        dialog.OKBitBtn->click();
    }
    std::vector<std::string> names;
    // The names are collected in the order the section returns them.
    for (const auto& [name, value] : fresh.ReadSectionValues(SettingsSection))
        names.push_back(name);
    const std::vector<std::string> expected = {"OnStartup",
                                               "OnShutdown",
                                               "OnDonePlaying",
                                               "OnLoadingCD",
                                               "OnEject",
                                               "AppStartupState",
                                               "DefaultPlayer",
                                               "ShowOnTray",
                                               "Timeout",
                                               "QuietMode",
                                               "TunoraLook",
                                               "TunoraLookFile",
                                               "StretchFactor",
                                               "DigitalPlayback",
                                               "GetServersListVia",
                                               "ProxyServerAddress",
                                               "ProxyPort",
                                               "ProxyUsername",
                                               "ProxyUsernamePassword",
                                               "ProxySettings",
                                               "MailAddress",
                                               "MailSMTPServer",
                                               "MailSMTPUsername",
                                               "MailSMTPPassword",
                                               "TextExport",
                                               "TextCommaDelimitedExport",
                                               "TextDelimitedEncoding",
                                               "HTMLExport",
                                               "HTMLCSS",
                                               "HTMLTableBorder",
                                               "HTMLBGColor",
                                               "HTMLTextColor"};
    // The whole list is compared at once, so an added, missing or reordered value fails the test.
    EXPECT_EQ(names, expected);
    // Missing values are saved as the dialog showed their defaults.
    EXPECT_EQ(fresh.ReadString(SettingsSection, "ProxyPort", ""), "8080");
    // Digital playback defaults to on when absent.
    EXPECT_EQ(fresh.ReadString(SettingsSection, "DigitalPlayback", ""), "1");
    {
        // Opening on the GUI page shows the page that holds this box; one click turns the default
        // off, which is saved as "0".
        TDialog dialog(fresh, TOptionsPage::GUIOptions);
        ASSERT_TRUE(dialog.DigitalPlaybackCheckBox->isChecked());
        dialog.DigitalPlaybackCheckBox->click();
        dialog.OKBitBtn->click();
    }
    EXPECT_EQ(fresh.ReadString(SettingsSection, "DigitalPlayback", ""), "0");
    // Defaults for absent values: every OnLoadingCD box on (15), the text-export mask 20243, and
    // the first server as default, counted from one.
    EXPECT_EQ(fresh.ReadString(SettingsSection, "OnLoadingCD", ""), "15");
    EXPECT_EQ(fresh.ReadString(SettingsSection, "TextExport", ""), "20243");
    EXPECT_EQ(fresh.ReadString(ServersSection, "DefaultServer", ""), "1");
    // With the box unchecked and no earlier association, no PrevSet1 value is written.
    EXPECT_FALSE(fresh.ValueExists(SettingsSection, "PrevSet1"))
        << "an unchecked default player that never was one touches no association";
}

// Every page's tab is in sight when the dialog opens: no scroll arrows hide some of them.
TEST_F(OptionsDialogTest, EveryTabFitsTheDialog) {
    // Every tab must lie within the tab bar on a freshly opened dialog.
    auto dialog = Open();
    // Showing the dialog and processing events lets the layout give the tab bar its final width
    // before the tab rectangles are measured.
    dialog->show();
    QApplication::processEvents();
    QTabBar* bar = dialog->Pages->tabBar();
    // Six pages; a tab reaching past the bar's rectangle would be one that needs scroll arrows.
    ASSERT_EQ(bar->count(), 6);
    for (int i = 0; i < bar->count(); ++i)
        EXPECT_TRUE(bar->rect().contains(bar->tabRect(i))) << bar->tabText(i).toStdString();
}

// After an edit on every kind of control, Cancel leaves the settings file byte for byte as it was
// and the association untouched.
TEST_F(OptionsDialogTest, CancelWritesNothing) {
    settings.WriteString(ServersSection, "NumServers", "2");
    // The snapshot is taken after the last setup write, so only writes by the dialog could change
    // the file.
    const std::string before = ReadFileText(file);
    auto dialog = Open();
    dialog->show();
    dialog->PlayCDCheckBox->setChecked(false);
    dialog->TunoraSizeSpinEdit->setValue(60);
    dialog->MailAddressEditBox->setText("x@y");
    // Checking the default-player box would change the association on OK; here it must not.
    dialog->DefaultPlayerCheckBox->setChecked(true);
    Select(dialog->CDDBServersListView, 1);
    dialog->SetAsDefaultButton->click();
    // The colour hook is set so the colour button changes the sample without opening a colour
    // dialog.
    dialog->PickColour = [](const QColor&) { return QColor(9, 9, 9); };
    dialog->ChooseBGColorButton->click();
    dialog->CancelBitBtn->click();
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(ReadFileText(file), before);
    // An empty answer means no handler is set for audio CDs in this test's XDG folders.
    EXPECT_EQ(DefaultHandler(AudioCDMimeType), "");
}

// Another application is the handler before the box is first checked.
TEST_F(OptionsDialogTest, TheDefaultPlayerBoxSetsAndUndoesTheAssociation) {
    WriteFileText(dir.File("config/mimeapps.list"),
                  "[Default Applications]\nx-content/audio-cdda=other.desktop\n");
    // Each save opens a new dialog, sets the box and clicks OK, so the association is changed only
    // through OK.
    auto save = [&](bool on) {
        auto dialog = Open();
        dialog->DefaultPlayerCheckBox->setChecked(on);
        dialog->OKBitBtn->click();
    };
    save(true);
    // Checking the box makes this program's desktop entry the handler.
    EXPECT_EQ(DefaultHandler(AudioCDMimeType), DesktopEntryName);
    save(false);
    // Unchecking it puts back the handler that was set before.
    EXPECT_EQ(DefaultHandler(AudioCDMimeType), "other.desktop");
    // Another player chosen afterwards stays when the box stays unchecked.
    WriteFileText(dir.File("config/mimeapps.list"),
                  "[Default Applications]\nx-content/audio-cdda=newer.desktop\n");
    // If the handler was changed to some other application while the box was unchecked, unchecking
    // again leaves that application in place.
    save(false);
    EXPECT_EQ(DefaultHandler(AudioCDMimeType), "newer.desktop");
}

// Each case stores OnLoadingCD and ProxySettings and gives the expected enabled state of the
// data-source boxes and the proxy login fields. The sources follow AutoObtain's bit 2 (15 and 2
// have it; 13 and 0 do not), and the login follows RequiresAuthentication's bit 2 in ProxySettings
// (2 and 3 have it; 0 and 1 do not). Bit 1 (use proxy) has no effect on the login fields.
TEST_F(OptionsDialogTest, EnablingRules) {
    struct Case {
        int loading, proxy;
        bool sources, login;
    };
    const Case cases[] = {
        {15, 0, true, false}, {13, 2, false, true}, {2, 3, true, true}, {0, 1, false, false}};
    // One click on each of the two boxes must flip both expected states.
    for (const auto& c : cases) {
        settings.WriteInteger(SettingsSection, "OnLoadingCD", c.loading);
        settings.WriteInteger(SettingsSection, "ProxySettings", c.proxy);
        auto d = Open();
        const auto state = [&](bool sources, bool login) {
            EXPECT_EQ(d->CDPlayerIniCheckBox->isEnabled(), sources) << c.loading;
            EXPECT_EQ(d->CDDBCheckBox->isEnabled(), sources) << c.loading;
            for (QWidget* w :
                 std::initializer_list<QWidget*>{d->ProxyUserNameEditBox, d->ProxyPasswordEditBox,
                                                 d->ProxyUserNameLabel, d->ProxyPasswordLabel})
                EXPECT_EQ(w->isEnabled(), login) << c.proxy;
            // The Play box and the proxy server field stay enabled in every case.
            EXPECT_TRUE(d->PlayCDCheckBox->isEnabled());
            EXPECT_TRUE(d->ProxyServerEditBox->isEnabled());
        };
        state(c.sources, c.login);
        d->AutoObtainCheckBox->click();
        d->RequiresAuthenticationCheckBox->click();
        state(!c.sources, !c.login);
    }
    // The Tunora signature is always included and the track notes never are, and neither box can
    // be changed.
    auto d = Open();
    EXPECT_FALSE(d->IncTunoraSignatureCheckBox->isEnabled());
    EXPECT_TRUE(d->IncTunoraSignatureCheckBox->isChecked());
    EXPECT_FALSE(d->IncTrkNotesCheckBox->isEnabled());
    EXPECT_FALSE(d->IncTrkNotesCheckBox->isChecked());
}

// Server entries are read as "host protocol port path location": a "-" path is dropped, any other
// path is added to the host, the location is trimmed, and a missing location shows as empty.
TEST_F(OptionsDialogTest, ServerList) {
    settings.EraseSection(ServersSection);
    settings.WriteInteger(ServersSection, "NumServers", 3);
    settings.WriteString(ServersSection, "Server0", "a.example.org cddbp 8880 -  Place A, Earth");
    settings.WriteString(ServersSection, "Server1",
                         "b.example.org http 80 /~cddb/cddb.cgi  Place B ");
    settings.WriteString(ServersSection, "Server2", "c.example.org cddbp 888");
    // DefaultServer 2 marks the second row, since it counts from one.
    settings.WriteInteger(ServersSection, "DefaultServer", 2);
    auto d = Open(TOptionsPage::CDDBOptions);
    QTreeWidget* list = d->CDDBServersListView;
    ASSERT_EQ(list->topLevelItemCount(), 3);
    EXPECT_EQ(Row(list, 0),
              (QStringList{"a.example.org", "cddbp", "8880", "Place A, Earth", "no"}));
    EXPECT_EQ(Row(list, 1),
              (QStringList{"b.example.org/~cddb/cddb.cgi", "http", "80", "Place B", "yes"}));
    EXPECT_EQ(Row(list, 2), (QStringList{"c.example.org", "cddbp", "888", "", "no"}));
    for (int column = 0; column < 5; ++column)
        EXPECT_EQ(list->headerItem()->text(column).toStdString(),
                  (std::vector<std::string>{"Server Name", "Protocol", "Port", "Location",
                                            "Default"}[std::size_t(column)]));

    // Hooks missing: their buttons are off.
    d->show();
    // With no hooks set, the Get Servers and Test Server buttons are disabled.
    EXPECT_FALSE(d->GetServersButton->isEnabled());
    EXPECT_FALSE(d->TestServerButton->isEnabled());
    // Hidden again so that showing it later, with the hooks set, updates the buttons.
    d->hide();

    // Set as Default: nothing without a selection; the mark moves with one, and a double
    // click does the same.
    Select(list, -1);
    // With no selection, Set as Default moves nothing: row 1 keeps "yes".
    d->SetAsDefaultButton->click();
    EXPECT_EQ(Row(list, 1)[4], "yes");
    Select(list, 2);
    d->SetAsDefaultButton->click();
    EXPECT_EQ(Row(list, 1)[4], "no");
    EXPECT_EQ(Row(list, 2)[4], "yes");
    // The signal is emitted directly, so the double-click handler runs without a real mouse event.
    emit list->itemDoubleClicked(list->topLevelItem(0), 0);
    EXPECT_EQ(Row(list, 0)[4], "yes");
    EXPECT_EQ(Row(list, 2)[4], "no");
    // The stored default still says "2" because moving the mark writes nothing before OK.
    EXPECT_EQ(Stored("DefaultServer", ServersSection), "2") << "written only on OK";

    // Test Server: a warning without a selection; the stored entry with one.
    std::vector<std::string> tested;
    // The hook receives the dialog as parent and the stored entry exactly as written, with its
    // trailing space, rather than the texts shown in the row.
    d->TestServer = [&](QWidget* parent, const std::string& entry) {
        EXPECT_EQ(parent, d.get());
        tested.push_back(entry);
    };
    int via = -1;
    bool changed = false;
    // The hook gets the chosen protocol (1 for HTTP, 0 for CDDB, as in the GetServersListVia
    // cases) and returns whether it changed the stored list. When it did, it rewrites the servers
    // section as a fetch would.
    d->GetServers = [&](QWidget*, int how) {
        via = how;
        if (changed) {
            settings.EraseSection(ServersSection);
            settings.WriteInteger(ServersSection, "NumServers", 1);
            settings.WriteString(ServersSection, "Server0", "new.example.org http 80 /cgi  New");
            settings.WriteInteger(ServersSection, "DefaultServer", 1);
        }
        return changed;
    };
    // Showing the dialog with both hooks set enables both buttons.
    d->show();
    EXPECT_TRUE(d->GetServersButton->isEnabled());
    EXPECT_TRUE(d->TestServerButton->isEnabled());
    Select(list, -1);
    // A warning box opens when no row is selected, and no test runs.
    WithModal([&] { d->TestServerButton->click(); },
              [&](QWidget* modal) {
                  auto* box = qobject_cast<QMessageBox*>(modal);
                  ASSERT_NE(box, nullptr);
                  EXPECT_EQ(box->text(), "To test a server please select one");
                  EXPECT_EQ(box->windowTitle(), "Warning");
                  EXPECT_EQ(box->icon(), QMessageBox::Warning);
                  box->close();
              });
    EXPECT_TRUE(tested.empty());
    Select(list, 1);
    d->TestServerButton->click();
    EXPECT_EQ(tested,
              (std::vector<std::string>{"b.example.org http 80 /~cddb/cddb.cgi  Place B "}));

    // Get Servers: the chosen protocol; a list the fetch did not change is not read again.
    d->GetSrvHTTPRadioButton->setChecked(true);
    // An unchanged list is not read again, so the three rows remain.
    d->GetServersButton->click();
    EXPECT_EQ(via, 1);
    EXPECT_EQ(list->topLevelItemCount(), 3);
    changed = true;
    d->GetSrvCDDBRadioButton->setChecked(true);
    // After a changed fetch the list is read again from the rewritten section: one row, marked
    // default.
    d->GetServersButton->click();
    EXPECT_EQ(via, 0);
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(Row(list, 0), (QStringList{"new.example.org/cgi", "http", "80", "New", "yes"}));
    d->OKBitBtn->click();
    // OK stores the default from the list read again after the fetch.
    EXPECT_EQ(Stored("DefaultServer", ServersSection), "1");
}

// The Thunderbird profile chain is followed from profiles.ini to the default account, its identity
// and that identity's address and SMTP server. The proxy variables are cleared for the test, and
// only http_proxy is restored at the end.
TEST_F(OptionsDialogTest, ImportFillsTheFieldsItFinds) {
    const char* proxyEnv = std::getenv("http_proxy");
    const std::string savedProxy = proxyEnv ? proxyEnv : "";
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
    std::filesystem::create_directories(dir.File("tb/p.default"));
    // A relative profile path resolves against the tb folder given to ImportSources.
    WriteFileText(dir.File("tb/profiles.ini"),
                  "[Profile0]\nName=default\nIsRelative=1\nPath=p.default\nDefault=1\n");
    WriteFileText(dir.File("tb/p.default/prefs.js"),
                  "user_pref(\"mail.accountmanager.defaultaccount\", \"account1\");\n"
                  "user_pref(\"mail.account.account1.identities\", \"id1\");\n"
                  "user_pref(\"mail.identity.id1.useremail\", \"ren\\u00e9@example.org\");\n"
                  "user_pref(\"mail.identity.id1.smtpServer\", \"smtp1\");\n");

    auto d = Open(TOptionsPage::CDDBOptions);
    // Values typed before the import stay unless the import finds something to replace them.
    d->SMTPMailServerEditBox->setText("typed.example.org");
    d->ProxyServerEditBox->setText("typed-proxy");
    d->ProxyPortSpinEdit->setValue(1234);
    d->UseProxyCheckBox->setChecked(true);
    // With no kioslaverc yet, the proxy fields keep their typed values; the SMTP server "smtp1"
    // has no host pref, so the typed server is kept too.
    d->ImprotDataButton->click();
    EXPECT_EQ(d->MailAddressEditBox->text(), QString::fromUtf8("ren\xC3\xA9@example.org"));
    EXPECT_EQ(d->SMTPMailServerEditBox->text(), "typed.example.org") << "no host: kept";
    EXPECT_EQ(d->ProxyServerEditBox->text(), "typed-proxy");
    EXPECT_EQ(d->ProxyPortSpinEdit->value(), 1234);
    EXPECT_TRUE(d->UseProxyCheckBox->isChecked());
    EXPECT_EQ(Stored("MailAddress"), "") << "nothing is saved before OK";

    // A KDE manual proxy with the port after a space; a second import must pick up both host and
    // port.
    WriteFileText(dir.File("kioslaverc"),
                  "[Proxy Settings]\nProxyType=1\nhttpProxy=http://kde.example.org 3128\n");
    d->ImprotDataButton->click();
    EXPECT_EQ(d->ProxyServerEditBox->text(), "kde.example.org");
    EXPECT_EQ(d->ProxyPortSpinEdit->value(), 3128);
    // Only OK writes the imported values.
    d->OKBitBtn->click();
    EXPECT_EQ(Stored("MailAddress"), "ren\xC3\xA9@example.org") << "stored as UTF-8";
    EXPECT_EQ(Stored("ProxyServerAddress"), "kde.example.org");
    EXPECT_EQ(Stored("ProxyPort"), "3128");
    if (proxyEnv)
        ::setenv("http_proxy", savedProxy.c_str(), 1);
}

// A proxy port that is not a number is replaced by 8080, and the user is told so.
TEST_F(OptionsDialogTest, ImportSaysWhatItReplaced) {
    // Same environment handling as the import test above.
    const char* proxyEnv = std::getenv("http_proxy");
    const std::string savedProxy = proxyEnv ? proxyEnv : "";
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
    // The port "80x" is not a number, so the import uses 8080 and says so in a modal message.
    WriteFileText(dir.File("kioslaverc"),
                  "[Proxy Settings]\nProxyType=1\nhttpProxy=http://kde.example.org:80x\n");
    auto d = Open(TOptionsPage::CDDBOptions);
    d->show();
    QString told;
    // The message box opens during the click, so WithModal reads its text and closes it.
    WithModal([&] { d->ImprotDataButton->click(); },
              [&](QWidget* modal) {
                  auto* box = qobject_cast<QMessageBox*>(modal);
                  ASSERT_NE(box, nullptr);
                  told = box->text();
                  box->close();
              });
    EXPECT_EQ(told.toStdString(), "KDE's proxy settings: the proxy port \"80x\" is not a port "
                                  "number: 8080 is used instead");
    EXPECT_EQ(d->ProxyServerEditBox->text(), "kde.example.org");
    EXPECT_EQ(d->ProxyPortSpinEdit->value(), 8080);
    if (proxyEnv)
        ::setenv("http_proxy", savedProxy.c_str(), 1);
}

// Each page opens the dialog on that page, and the dialog has the expected title, modality,
// stay-on-top flag and six tab texts in order.
TEST_F(OptionsDialogTest, ThePageAsked) {
    for (auto page :
         {TOptionsPage::StartupShutdown, TOptionsPage::GUIOptions, TOptionsPage::CDDBOptions,
          TOptionsPage::CDDB2, TOptionsPage::TextExport, TOptionsPage::HTMLExport}) {
        auto d = Open(page);
        EXPECT_EQ(d->CurrentPage(), page);
    }
    auto d = Open();
    EXPECT_EQ(d->windowTitle(), "Tunora Options");
    EXPECT_TRUE(d->isModal());
    EXPECT_TRUE(d->windowFlags() & Qt::WindowStaysOnTopHint);
    QStringList tabs;
    for (int i = 0; i < d->Pages->count(); ++i)
        tabs << d->Pages->tabText(i);
    EXPECT_EQ(tabs, (QStringList{"Startup / Shutdown", "GUI Options", "CDDB Options", "CDDB2",
                                 "Text Export", "HTML Export"}));
}

// Without a tray (a Wayland desktop, a bare X server) the tray's settings say so: minimised
// means the task bar, and the tray's hint choices are off.
TEST_F(OptionsDialogTest, WithoutATrayTheTraySettingsSayTheyAreUnavailable) {
    // The test runs only where no system tray is available, as on the offscreen platform.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        GTEST_SKIP() << "this desktop has a tray";
    auto dialog = Open(TOptionsPage::GUIOptions);
    // Without a tray, the minimised state names the task bar and stays enabled.
    EXPECT_TRUE(dialog->MinimizedStateRadioButton->text().contains("task bar"));
    EXPECT_TRUE(dialog->MinimizedStateRadioButton->isEnabled()) << "minimising still works";
    // The tray hint boxes sit in one group box, which is disabled as a whole and titled as
    // unavailable.
    auto* hints = qobject_cast<QGroupBox*>(dialog->ShowDiscTitleCheckBox->parentWidget());
    ASSERT_NE(hints, nullptr);
    EXPECT_FALSE(hints->isEnabled());
    EXPECT_TRUE(hints->title().contains("unavailable"));
}
