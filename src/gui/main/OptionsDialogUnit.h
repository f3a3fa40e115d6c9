// The options dialog: six pages of settings over TOptionsModel. It reads every setting when
// it is created and writes them all back on OK; Cancel writes nothing.
#pragma once

#include "cd/OptionsModel.h"
#include "platform/DesktopImport.h"

#include <QColor>
#include <QDialog>
#include <QString>

#include <array>
#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTreeWidget;
class TRegSettings;

class TOptionsDialog : public QDialog {
    Q_OBJECT
public:
    TOptionsDialog(TRegSettings& settings, TOptionsPage page = TOptionsPage::StartupShutdown,
                   QWidget* parent = nullptr);

    TOptionsModel Model;

    // The server list fetch and the server test; their buttons stay disabled while empty.
    // GetServers gets the chosen protocol ("GetServersListVia": 0 CDDBP, 1 HTTP) and returns
    // true when it stored a new list, which the page then reads again.
    std::function<bool(QWidget* parent, int via)> GetServers;
    std::function<void(QWidget* parent, const std::string& entry)> TestServer;
    // Where "Import Data From Registry" reads other programs' settings.
    TDesktopImportSources ImportSources = DefaultDesktopImportSources();
    // The common dialogs (tests put their own choice here): a file name or "" for Cancel,
    // a colour or an invalid one for Cancel.
    std::function<QString(const QString& caption, const QString& filter)> PickFile;
    std::function<QColor(const QColor& initial)> PickColour;

    TOptionsPage CurrentPage() const;
    void SelectPage(TOptionsPage page);

    // The controls to the model's state and back.
    void ReadControls();
    void FillControls();

    // The buttons' handlers.
    void SetAsDefaultClick();
    void TestServerClick();
    void GetServersClick();
    void ImportDataClick();
    void BrowseLookClick();
    void BrowseCSSClick();
    void ChooseColourClick(bool background);
    void OKClick();

    // "Startup / Shutdown"
    QRadioButton *RetainStateRadioButton = nullptr, *StopCDRadioButton = nullptr,
                 *PlayCDRadioButton = nullptr, *RetainStateRadioButton2 = nullptr,
                 *StopCDRadioButton2 = nullptr, *EjectCDRadioButton = nullptr,
                 *NormalStateRadioButton = nullptr, *MinimizedStateRadioButton = nullptr;
    QCheckBox *EjectCDCheckBox = nullptr, *ContinueOnNextCDCheckBox = nullptr,
              *PlayCDCheckBox = nullptr, *AutoObtainCheckBox = nullptr,
              *CDPlayerIniCheckBox = nullptr, *CDDBCheckBox = nullptr, *CdTextCheckBox = nullptr,
              *MusicBrainzCheckBox = nullptr, *ExitCheckBox = nullptr,
              *DefaultPlayerCheckBox = nullptr;
    // "GUI Options"
    QCheckBox *ShowDiscTitleCheckBox = nullptr, *ShowTrackTitleCheckBox = nullptr,
              *ShowTimeCheckBox = nullptr, *DigitalPlaybackCheckBox = nullptr;
    QComboBox* TunoraLookComboBox = nullptr;
    QLineEdit* LookFileEditBox = nullptr;
    QPushButton* BrowseLookButton = nullptr;
    QSpinBox* TunoraSizeSpinEdit = nullptr;
    // "CDDB Options"
    QTreeWidget* CDDBServersListView = nullptr;
    QPushButton *GetServersButton = nullptr, *SetAsDefaultButton = nullptr,
                *TestServerButton = nullptr, *ImprotDataButton = nullptr;
    QLineEdit *MailAddressEditBox = nullptr, *SMTPMailServerEditBox = nullptr,
              *SMTPUserNameEditBox = nullptr, *SMTPPasswordEditBox = nullptr,
              *ProxyServerEditBox = nullptr, *ProxyUserNameEditBox = nullptr,
              *ProxyPasswordEditBox = nullptr;
    QCheckBox *UseProxyCheckBox = nullptr, *RequiresAuthenticationCheckBox = nullptr;
    QSpinBox* ProxyPortSpinEdit = nullptr;
    QLabel *ProxyUserNameLabel = nullptr, *ProxyPasswordLabel = nullptr;
    // "CDDB2"
    QSpinBox* TimeoutSpinEdit = nullptr;
    QCheckBox* QuietModeCheckBox = nullptr;
    QRadioButton *GetSrvCDDBRadioButton = nullptr, *GetSrvHTTPRadioButton = nullptr;
    // "Text Export": the twelve boxes in the order of their bits, then the fixed ones.
    std::array<QCheckBox*, 12> IncludeCheckBoxes{};
    QCheckBox *IncAlbumTrkInfoCheckBox = nullptr, *IncTunoraSignatureCheckBox = nullptr,
              *IncTrkNotesCheckBox = nullptr;
    QComboBox* FieldSeparatorComboBox = nullptr;
    QComboBox* DelimitedEncodingComboBox = nullptr;
    // "HTML Export"
    QCheckBox *UseCSSCheckBox = nullptr, *UseBGColorCheckBox = nullptr,
              *UseTextColorCheckBox = nullptr;
    QLineEdit* CSSFilenameEditBox = nullptr;
    QPushButton *BrowseCSSButton = nullptr, *ChooseBGColorButton = nullptr,
                *ChooseTextColorButton = nullptr;
    QLabel *BGColorSample = nullptr, *TextColorSample = nullptr;
    QSpinBox* TableBorderSpinEdit = nullptr;

    QTabWidget* Pages = nullptr;
    QPushButton *OKBitBtn = nullptr, *CancelBitBtn = nullptr, *HelpBitBtn = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildStartupPage();
    void BuildGuiPage();
    void BuildCddbPage();
    void BuildCddb2Page();
    void BuildTextExportPage();
    void BuildHtmlExportPage();
    void FillServerList();
    void ApplyEnablingRules();
    void ShowSample(QLabel* sample, int colour);
    int SelectedServerRow() const;

    TRegSettings& m_settings;
};
