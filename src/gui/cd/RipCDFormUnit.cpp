/*
 * Runs a CD rip from a dialog. The constructor builds the choices from TRipOptions and TRipAlbum.
 * StartRip copies the edited choices into a fresh options value, can store them in settings, and
 * starts a TRipJob on a TRipThread. Progress reports from the worker are queued to the window
 * behind a QPointer guard, and the thread's OnTerminate handler calls Finished. Finished takes the
 * result, keeps the thread object in m_finished and enables the choices again. A non-null m_thread
 * means a rip is running, and every handler checks it first.
 */
#include "gui/cd/RipCDFormUnit.h"

#include "foundation/RegSettings.h"
#include "foundation/TextConversion.h"
#include "foundation/TunoraSettings.h"
#include "platform/Thread.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

// The rip on a worker thread; progress goes to the window on the main thread.
class TRipThread : public TThread {
public:
    // It is built with true and only started by Resume in StartRip, after the form has set
    // OnProgress and OnTerminate.
    TRipThread(TRipOptions options, TRipAlbum album)
        : TThread(true), Job(std::move(options), std::move(album)) {}
    // TerminateRequested cancels the job, so deleting a running thread stops the rip and blocks
    // until Execute has returned.
    ~TRipThread() override { TerminateAndWait(); }
    TRipJob Job;
    TRipResult Result;

protected:
    // The whole rip runs here on the worker thread; Finished reads Result only after the thread
    // has ended.
    void Execute() override { Result = Job.Run(); }
    void TerminateRequested() override { Job.Cancel(); }
};

TRipCDForm::TRipCDForm(TRipOptions options, TRipAlbum album, QWidget* parent)
    : QDialog(parent), m_options(std::move(options)), m_album(std::move(album)) {
    setObjectName("RipCDForm");
    setWindowTitle("Rip CD");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    // An empty artist is shown as "Unknown artist", so the caption never starts with a bare " - ".
    const std::string artist = m_album.Artist.empty() ? "Unknown artist" : m_album.Artist;
    form->addRow("Disc:", new QLabel(TextToQString(artist + " - " + m_album.Title)));
    // The drive's name is shown when known, otherwise the source it reads from.
    form->addRow("Drive:",
                 new QLabel(TextToQString(m_options.DriveName.empty() ? m_options.Source
                                                                      : m_options.DriveName)));
    auto* folderRow = new QHBoxLayout;
    FolderEdit = new QLineEdit(TextToQString(m_options.Folder));
    FolderEdit->setObjectName("FolderEdit");
    m_browse = new QPushButton("&Browse...");
    m_browse->setObjectName("BrowseButton");
    connect(m_browse, &QPushButton::clicked, this, [this] {
        const QString folder =
            QFileDialog::getExistingDirectory(this, "Rip to", FolderEdit->text());
        if (!folder.isEmpty())
            FolderEdit->setText(folder);
    });
    folderRow->addWidget(FolderEdit);
    folderRow->addWidget(m_browse);
    // A row of a layout gets no buddy by itself: each label names its field and its key.
    const auto labelled = [form](const char* text, QWidget* field, QLayout* row = nullptr) {
        auto* label = new QLabel(text);
        label->setBuddy(field);
        if (row)
            form->addRow(label, row);
        else
            form->addRow(label, field);
    };
    labelled("&Folder:", FolderEdit, folderRow);
    TemplateEdit = new QLineEdit(TextToQString(m_options.Template));
    TemplateEdit->setObjectName("TemplateEdit");
    TemplateEdit->setToolTip("Names below the folder: ARTIST, ALBUMARTIST, ALBUM, TITLE, GENRE, "
                             "YEAR and NN (the track number) are replaced; / makes folders.");
    labelled("File &names:", TemplateEdit);
    CompressionSpin = new QSpinBox;
    CompressionSpin->setObjectName("CompressionSpin");
    CompressionSpin->setRange(0, 8);
    CompressionSpin->setValue(m_options.Compression);
    CompressionSpin->setToolTip("0 is fastest, 8 gives the smallest files; all are lossless.");
    labelled("Co&mpression:", CompressionSpin);
    OffsetSpin = new QSpinBox;
    OffsetSpin->setObjectName("OffsetSpin");
    // The allowed offset is plus or minus 58,800 samples (100 × 588).
    OffsetSpin->setRange(-100 * 588, 100 * 588);
    OffsetSpin->setSuffix(" samples");
    OffsetSpin->setValue(m_options.ReadOffset);
    OffsetSpin->setToolTip("The drive's read offset correction, as the AccurateRip database "
                           "lists it for the drive's model.");
    labelled("Read &offset:", OffsetSpin);
    TestAndCopyCheckBox = new QCheckBox("&Test and copy (read every track twice)");
    TestAndCopyCheckBox->setObjectName("TestAndCopyCheckBox");
    TestAndCopyCheckBox->setChecked(m_options.TestAndCopy);
    form->addRow(TestAndCopyCheckBox);
    TracksList = new QListWidget;
    TracksList->setObjectName("TracksList");
    TracksList->setAccessibleName("Tracks"); // item views take no name from their label
    // Each item reads "N. title", plus "(m:ss)" only when the album has a positive length for that
    // track; for example, 245 seconds gives "(4:05)".
    for (std::size_t i = 0; i < m_album.TrackTitles.size(); ++i) {
        QString text = QString("%1. ").arg(i + 1) + TextToQString(m_album.TrackTitles[i]);
        if (i < m_album.TrackSeconds.size() && m_album.TrackSeconds[i] > 0)
            text += QString(" (%1:%2)")
                        .arg(m_album.TrackSeconds[i] / 60)
                        .arg(m_album.TrackSeconds[i] % 60, 2, 10, QChar('0'));
        auto* item = new QListWidgetItem(text, TracksList);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
        // The 1-based track number is stored in the item, and ChosenTracks reads it back from here
        // rather than from the row.
        item->setData(Qt::UserRole, int(i + 1));
    }
    // Checking or unchecking an item fires itemChanged, so the Rip button and status follow the
    // checks.
    connect(TracksList, &QListWidget::itemChanged, this, [this] { TracksChanged(); });
    labelled("Trac&ks:", TracksList);
    layout->addLayout(form);
    RipProgressBar = new QProgressBar;
    RipProgressBar->setObjectName("RipProgressBar");
    RipProgressBar->setAccessibleName("Rip progress");
    // The bar runs from 0 to 1000 so that Progress can show tenths of a percent: a fraction of
    // 0.4567 becomes 457.
    RipProgressBar->setRange(0, 1000);
    RipProgressBar->setValue(0);
    layout->addWidget(RipProgressBar);
    StatusLabel = new QLabel("Ready");
    StatusLabel->setObjectName("StatusLabel");
    layout->addWidget(StatusLabel);
    ResultsMemo = new QPlainTextEdit;
    ResultsMemo->setObjectName("ResultsMemo");
    ResultsMemo->setReadOnly(true);
    ResultsMemo->setAccessibleName("Results");
    layout->addWidget(ResultsMemo);
    auto* buttons = new QHBoxLayout;
    RipButton = new QPushButton("&Rip");
    RipButton->setObjectName("RipButton");
    CancelButton = new QPushButton("&Cancel");
    CancelButton->setObjectName("CancelButton");
    // Cancel stays disabled until a rip starts; Finished disables it again.
    CancelButton->setEnabled(false);
    CloseButton = new QPushButton("C&lose");
    CloseButton->setObjectName("CloseButton");
    buttons->addStretch();
    buttons->addWidget(RipButton);
    buttons->addWidget(CancelButton);
    buttons->addWidget(CloseButton);
    layout->addLayout(buttons);
    connect(RipButton, &QPushButton::clicked, this, [this] { StartRip(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { CancelRip(); });
    // Close goes through reject, so a running rip is cancelled and waited for before the dialog
    // ends.
    connect(CloseButton, &QPushButton::clicked, this, [this] { reject(); });
    resize(560, 420);
}

TRipCDForm::~TRipCDForm() {
    if (m_thread) {
        // Both handlers are cleared first, so ending the cancelled thread neither calls Finished
        // nor queues Progress on a form that is being destroyed.
        m_thread->OnTerminate = nullptr;
        m_thread->Job.OnProgress = nullptr;
        delete m_thread; // cancels and waits
    }
}

void TRipCDForm::StartRip() {
    // A second Rip while a rip runs is ignored.
    if (m_thread)
        return;
    // A copy of m_options is taken, so the edited values belong to this rip only and the
    // constructor's options stay as they were.
    TRipOptions options = m_options;
    bool none = false;
    options.Tracks = ChosenTracks(none);
    // Nothing starts when every track is unchecked.
    if (none)
        return;
    options.Folder = QStringToText(FolderEdit->text());
    options.Template = QStringToText(TemplateEdit->text());
    options.Compression = CompressionSpin->value();
    options.ReadOffset = OffsetSpin->value();
    options.TestAndCopy = TestAndCopyCheckBox->isChecked();
    // Choices are stored only after RememberChoicesIn has given settings, and the read offset only
    // when a drive model is known.
    if (m_settings) {
        m_settings->Write(Setting::RipFolder, options.Folder);
        m_settings->Write(Setting::RipFileTemplate, options.Template);
        m_settings->Write(Setting::RipCompression, options.Compression);
        m_settings->Write(Setting::RipTestAndCopy, options.TestAndCopy);
        if (!m_driveModel.empty())
            m_settings->Write(Setting::DriveReadOffsets,
                              ListWithReadOffset(m_settings->Read(Setting::DriveReadOffsets),
                                                 m_driveModel, options.ReadOffset));
    }
    // This clears the last result and deletes the previous thread object, which has already ended,
    // before a new one starts.
    m_result.reset();
    m_finished.reset();
    ResultsMemo->clear();
    RipProgressBar->setValue(0);
    StatusLabel->setText("Starting");
    m_thread = new TRipThread(options, m_album);
    QPointer<TRipCDForm> self(this);
    // OnProgress is called on the worker thread and only posts a queued call to the form's thread.
    // If the form has gone before that call runs, self is null and the update is skipped.
    m_thread->Job.OnProgress = [self](const TRipProgress& progress) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, progress] {
                if (self)
                    self->Progress(progress);
            },
            Qt::QueuedConnection);
    };
    // This captures this directly; the destructor clears the handler before deleting the thread.
    m_thread->OnTerminate = [this](TThread*) { Finished(); };
    RipButton->setEnabled(false);
    CancelButton->setEnabled(true);
    // The choices stay disabled while the rip runs; Finished enables them again.
    SetChoicesEnabled(false);
    m_thread->Resume();
}

void TRipCDForm::RememberChoicesIn(TRegSettings* settings, std::string driveModel) {
    m_settings = settings;
    m_driveModel = std::move(driveModel);
}

std::vector<int> TRipCDForm::ChosenTracks(bool& none) const {
    std::vector<int> tracks;
    // Only checked items count, each by the track number stored in its data.
    for (int row = 0; row < TracksList->count(); ++row)
        if (TracksList->item(row)->checkState() == Qt::Checked)
            tracks.push_back(TracksList->item(row)->data(Qt::UserRole).toInt());
    // For a list with items, none is true only when nothing is checked. If every item is checked,
    // the result is empty, which means all tracks. For example, with three tracks, checking 1 and
    // 3 gives {1, 3}. An empty list gives {} with none false, so Rip stays allowed.
    none = tracks.empty() && TracksList->count() > 0;
    if (int(tracks.size()) == TracksList->count())
        tracks.clear();
    return tracks;
}

void TRipCDForm::TracksChanged() {
    bool none = false;
    ChosenTracks(none);
    // Rip is enabled only while no rip runs and at least one track is checked.
    RipButton->setEnabled(!m_thread && !none);
    // The status is left alone during a rip, so the stage text is not overwritten.
    if (!m_thread)
        StatusLabel->setText(none ? "Choose at least one track" : "Ready");
}

void TRipCDForm::SetChoicesEnabled(bool enabled) {
    for (QWidget* choice :
         std::initializer_list<QWidget*>{FolderEdit, m_browse, TemplateEdit, CompressionSpin,
                                         OffsetSpin, TestAndCopyCheckBox, TracksList})
        choice->setEnabled(enabled);
    // On enabling, TracksChanged runs instead of simply turning Rip on, so an all-unchecked list
    // keeps Rip disabled.
    if (enabled)
        TracksChanged();
}

void TRipCDForm::CancelRip() {
    if (!m_thread)
        return;
    StatusLabel->setText("Cancelling");
    // This only asks the job to stop. The thread runs until Run returns, and Finished then reports
    // "Cancelled".
    m_thread->Job.Cancel();
}

void TRipCDForm::reject() {
    // While a rip runs, the window stays open until Finished has cleared m_thread, so the dialog
    // never closes with a live thread.
    if (m_thread) {
        CancelRip();
        // The terminate handler shows the end and lets the thread object go meanwhile.
        PumpUntil([this] { return m_thread == nullptr; }, 0);
    }
    QDialog::reject();
}

void TRipCDForm::Progress(const TRipProgress& progress) {
    // A queued update that arrives after Finished has cleared m_thread is dropped, so it cannot
    // overwrite the final status.
    if (!m_thread)
        return;
    RipProgressBar->setValue(int(std::lround(progress.Fraction * 1000)));
    StatusLabel->setText(TextToQString(progress.Stage));
}

void TRipCDForm::Finished() {
    // A repeated call after the end does nothing.
    if (!m_thread)
        return;
    // The result is moved out of the thread; Result() exposes it until the next rip starts.
    m_result = std::make_unique<TRipResult>(std::move(m_thread->Result));
    // The thread object is kept until the next rip or the window goes: its handler is
    // still running.
    m_finished.reset(m_thread);
    m_thread = nullptr;
    CancelButton->setEnabled(false);
    SetChoicesEnabled(true);
    const TRipResult& result = *m_result;
    // Cancelled and failed rips leave the bar where it stopped and the results box empty.
    if (result.Cancelled) {
        StatusLabel->setText("Cancelled: no file was kept");
        return;
    }
    if (!result.Error.empty()) {
        StatusLabel->setText(TextToQString("Failed: " + result.Error));
        return;
    }
    // Only a completed rip fills the bar and lists the results.
    RipProgressBar->setValue(1000);
    QString lines;
    for (const int data : result.SkippedDataTracks)
        lines += QString("Track %1: data track, skipped\n").arg(data);
    for (const TRipTrackResult& track : result.Tracks) {
        // A track entry numbered 0 is reported as "Not in database" instead of its verdict; tested
        // tracks also say whether both reads agreed.
        std::string verdict = track.Track == 0 ? "Not in database" : track.Verdict.Text();
        if (track.Tested)
            verdict += track.TestMatched ? "; test and copy agree" : "; test and copy differ";
        lines += QString("Track %1: ").arg(track.Track) + TextToQString(verdict) + "\n";
    }
    lines += "\nCue sheet: " + TextToQString(result.CueFile) +
             "\nLog: " + TextToQString(result.LogFile) + "\n";
    ResultsMemo->setPlainText(lines);
    // ExitCode decides the closing line: 0 reads "every track verified".
    StatusLabel->setText(result.ExitCode() == 0 ? "Done: every track verified"
                                                : "Done: some tracks could not be verified");
}
