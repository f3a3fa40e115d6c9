/*
 * Builds the modal search dialog. Each criterion gets a row with a "Use" check box that enables
 * that row's inputs, and below the rows sit the AND/OR choice and the Search, Cancel and Help
 * buttons. Each time the dialog is shown, the artist and genre boxes are refilled from Bands and
 * MusicCategories. Criteria and SetCriteria copy a TSearchCriteria from the controls and back.
 * SearchClicked runs RunSearch over AlbumDB into Results and then accepts. RunSearchForm starts
 * the form from SearchFormCriteria, saves the closing criteria back after any outcome, and hands
 * Results out only when the dialog was accepted.
 */
#include "gui/albumdb/SearchFormUnit.h"

#include "albumdb/AlbumDB.h"
#include "albumdb/CategoriesAndBands.h"
#include "albumdb/LibraryGlobals.h"
#include "foundation/TextConversion.h"
#include "gui/widgets/DialogButtons.h"
#include "gui/widgets/HelpFormUnit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

// Read and written only by RunSearchForm, so it keeps its value between dialogs for as long as the
// program runs.
TSearchCriteria SearchFormCriteria;

namespace {

// Each choice's ID is stored as the item's data, where ChosenKey finds it. An empty list leaves no
// current item (index -1) rather than an arbitrary one.
void Fill(QComboBox* box, const std::vector<TSearchChoice>& choices) {
    box->clear();
    for (const auto& choice : choices)
        box->addItem(TextToQString(choice.Name), choice.ID);
    box->setCurrentIndex(choices.empty() ? -1 : 0);
}

// No current item, which means an empty choice list, gives no key; otherwise it returns the ID
// Fill stored. With choices {"X", 7} and {"Y", 9} and "Y" chosen, it returns 9.
std::optional<std::int32_t> ChosenKey(const QComboBox* box) {
    if (box->currentIndex() < 0)
        return std::nullopt;
    return box->currentData().toInt();
}

} // namespace

TSearchForm::TSearchForm(QWidget* parent) : QDialog(parent) {
    setObjectName("SearchForm");
    setWindowTitle("Search for");
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    layout->addLayout(grid);
    // The grid row the next addRow fills; addRow advances it, so rows appear in call order.
    int row = 0;
    // One criterion a row: its "Use" box, its label and its input (the controls the box
    // enables). The inputs stay disabled until their box is ticked, so the label's mnemonic
    // goes to the box; screen readers read the box as "Use" and the criterion, the input by
    // its label.
    auto addRow = [&](const char* name, const char* label, QWidget* cell,
                      std::initializer_list<QWidget*> controlled) {
        auto* use = new QCheckBox("Use", this);
        use->setObjectName(QString(name) + "CheckBox");
        auto* caption = new QLabel(label, this);
        caption->setBuddy(use);
        // Drops the mnemonic marker from accessible names: "Album &Name" gives "Album Name", and
        // the box is announced as "Use Album Name".
        const QString text = caption->text().remove('&');
        use->setAccessibleName("Use " + text);
        (*controlled.begin())->setAccessibleName(text);
        grid->addWidget(use, row, 0);
        grid->addWidget(caption, row, 1);
        grid->addWidget(cell, row, 2);
        for (QWidget* control : controlled) {
            control->setEnabled(false);
            // Every controlled widget follows the box. SetCriteria's setChecked(true) emits
            // toggled too, so restored criteria come back with their inputs enabled.
            connect(use, &QCheckBox::toggled, control, &QWidget::setEnabled);
        }
        ++row;
        return use;
    };
    auto comboBox = [this](const char* name) {
        auto* box = new QComboBox(this);
        box->setObjectName(name);
        box->setEditable(false); // a drop-down list: only its items can be chosen
        return box;
    };

    AlbumNameEdit = new QLineEdit(this);
    AlbumNameEdit->setObjectName("AlbumNameEdit");
    AlbumNameCheckBox = addRow("AlbumName", "Album &Name", AlbumNameEdit, {AlbumNameEdit});
    ArtistComboBox = comboBox("ArtistComboBox");
    // The label as the original dialog has it.
    ArtistCheckBox = addRow("Artist", "&Artist", ArtistComboBox, {ArtistComboBox});
    GenreComboBox = comboBox("GenreComboBox");
    GenreCheckBox = addRow("Genre", "Music &Genre", GenreComboBox, {GenreComboBox});

    // The rate cell puts the spin box and the Above/Below pair in one grid cell. Zero margins keep
    // it aligned with the single-widget cells.
    auto* rate = new QWidget(this);
    auto* rateLayout = new QHBoxLayout(rate);
    rateLayout->setContentsMargins(0, 0, 0, 0);
    RateSpinEdit = new QSpinBox(rate);
    RateSpinEdit->setObjectName("RateSpinEdit");
    RateSpinEdit->setRange(TSearchCriteria::MinRate, TSearchCriteria::MaxRate);
    RateSpinEdit->setValue(TSearchCriteria::DefaultRate);
    AboveRadioButton = new QRadioButton("A&bove", rate);
    AboveRadioButton->setObjectName("AboveRadioButton");
    AboveRadioButton->setChecked(true);
    BelowRadioButton = new QRadioButton("Be&low", rate);
    BelowRadioButton->setObjectName("BelowRadioButton");
    rateLayout->addWidget(RateSpinEdit);
    rateLayout->addWidget(AboveRadioButton);
    rateLayout->addWidget(BelowRadioButton);
    rateLayout->addStretch();
    RateCheckBox =
        addRow("Rate", "Album &Rate", rate, {RateSpinEdit, AboveRadioButton, BelowRadioButton});

    TrackNameEdit = new QLineEdit(this);
    TrackNameEdit->setObjectName("TrackNameEdit");
    TrackNameCheckBox = addRow("TrackName", "&Track Name", TrackNameEdit, {TrackNameEdit});

    // The mask group has no "Use" box, so it is always enabled; OR is the default.
    auto* mask = new QGroupBox("Search Mask", this);
    mask->setObjectName("SearchMaskGroupBox");
    auto* maskLayout = new QHBoxLayout(mask);
    UseAndRadioButton = new QRadioButton("Use AN&D", mask);
    UseAndRadioButton->setObjectName("UseAndRadioButton");
    UseOrRadioButton = new QRadioButton("Use &OR", mask);
    UseOrRadioButton->setObjectName("UseOrRadioButton");
    UseOrRadioButton->setChecked(true);
    maskLayout->addWidget(UseAndRadioButton);
    maskLayout->addWidget(UseOrRadioButton);
    layout->addWidget(mask);

    const TDialogButtons buttons =
        AddDialogButtons(this, layout, "&Search", "SearchBitBtn", SearchFormHelpLines, "Help");
    SearchBitBtn = buttons.Default;
    CancelBitBtn = buttons.Cancel;
    HelpBitBtn = buttons.Help;
    connect(SearchBitBtn, &QPushButton::clicked, this, &TSearchForm::SearchClicked);
    resize(420, 260);
}

// Refilling on every show lets artists and genres added since the last show appear, but it also
// resets both boxes to their first item.
void TSearchForm::showEvent(QShowEvent* event) {
    RefillChoices();
    QDialog::showEvent(event);
}

// A null Bands or MusicCategories gives an empty box, which Criteria reports as no key.
void TSearchForm::RefillChoices() {
    Fill(ArtistComboBox, Bands ? SearchChoices(*Bands) : std::vector<TSearchChoice>{});
    Fill(GenreComboBox,
         MusicCategories ? SearchChoices(*MusicCategories) : std::vector<TSearchChoice>{});
}

// Every field is read whether or not its "Use" box is ticked. Text typed for an unticked criterion
// is still returned, and RunSearchForm keeps it for next time.
TSearchCriteria TSearchForm::Criteria() const {
    TSearchCriteria c;
    c.UseAlbumName = AlbumNameCheckBox->isChecked();
    c.AlbumName = QStringToText(AlbumNameEdit->text());
    c.UseGenre = GenreCheckBox->isChecked();
    c.Genre = ChosenKey(GenreComboBox);
    c.UseRate = RateCheckBox->isChecked();
    c.Rate = RateSpinEdit->value();
    c.RateAbove = AboveRadioButton->isChecked();
    c.UseArtist = ArtistCheckBox->isChecked();
    c.Artist = ChosenKey(ArtistComboBox);
    c.UseTrackName = TrackNameCheckBox->isChecked();
    c.TrackName = QStringToText(TrackNameEdit->text());
    c.UseAnd = UseAndRadioButton->isChecked();
    return c;
}

// The artist and genre keys are not applied, because showEvent refills those boxes afterwards.
// Checking one radio button unchecks its partner in the same parent. QSpinBox clamps a rate
// outside MinRate..MaxRate.
void TSearchForm::SetCriteria(const TSearchCriteria& c) {
    AlbumNameCheckBox->setChecked(c.UseAlbumName);
    AlbumNameEdit->setText(TextToQString(c.AlbumName));
    GenreCheckBox->setChecked(c.UseGenre);
    RateCheckBox->setChecked(c.UseRate);
    RateSpinEdit->setValue(c.Rate);
    (c.RateAbove ? AboveRadioButton : BelowRadioButton)->setChecked(true);
    ArtistCheckBox->setChecked(c.UseArtist);
    TrackNameCheckBox->setChecked(c.UseTrackName);
    TrackNameEdit->setText(TextToQString(c.TrackName));
    (c.UseAnd ? UseAndRadioButton : UseOrRadioButton)->setChecked(true);
}

// Results is cleared first. With no AlbumDB it stays empty, but the dialog still accepts, so
// RunSearchForm returns true with no albums.
void TSearchForm::SearchClicked() {
    Results.clear();
    if (AlbumDB)
        RunSearch(*AlbumDB, Criteria(), Results);
    accept();
}

// The Help button shows these lines through AddDialogButtons.
TStringList SearchFormHelpLines() {
    return {
        "In this window you search the library for albums.",
        "Check \"Use\" beside each criterion that should take part:",
        "Album Name finds the albums whose title contains the text, in any case.",
        "Artist and Music Genre find the albums of the chosen artist or genre.",
        "Album Rate finds the albums rated above or below the value.",
        "Track Name finds the albums with a track whose title contains the text; such an album is "
        "found even when the other criteria do not hold.",
        "Use AND finds the albums that meet every criterion, Use OR those that meet any of them.",
        "Search shows the albums found in the library window."};
}

bool RunSearchForm(QWidget* parent, std::vector<std::int32_t>& results) {
    TSearchForm form(parent);
    // The box choices set here do not survive, because the refill on show picks the first artist
    // and genre.
    form.SetCriteria(SearchFormCriteria);
    const bool searched = form.exec() == QDialog::Accepted;
    // Saved on Cancel too, so edits made before cancelling reappear next time.
    SearchFormCriteria = form.Criteria();
    // On Cancel, the caller's results are left untouched.
    if (searched)
        results = form.Results;
    return searched;
}
