/*
 * Publishes the playback controller on the session D-Bus as an MPRIS media player. Two adaptors
 * export the root and player interfaces, and every property read or call goes through
 * TMprisService to the TPlaybackController. Start registers the object and a service name. After
 * that, Changed folds change notices into one Announce per event-loop pass; Announce compares a
 * snapshot of the watched properties with the previous one and sends PropertiesChanged with only
 * the differences. Seeks are reported on their own through the Seeked signal. Volume, raise and
 * quit come through std::function hooks that may be unset.
 */
#include "cd/MprisService.h"

#include "albumdb/AlbumDB.h"
#include "albumdb/LibraryGlobals.h"
#include "cd/PlaybackController.h"
#include "foundation/TextConversion.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>

// The root interface: who the player is, raise and quit.
class TMprisRootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ CanQuit)
    Q_PROPERTY(bool CanRaise READ CanRaise)
    Q_PROPERTY(bool Fullscreen READ Fullscreen)
    Q_PROPERTY(bool CanSetFullscreen READ Fullscreen)
    Q_PROPERTY(bool HasTrackList READ Fullscreen)
    Q_PROPERTY(QString Identity READ Identity)
    Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ SupportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ SupportedMimeTypes)
public:
    // The adaptor is a child of object and is exported with it by registerObject with
    // ExportAdaptors; it keeps no state and asks the service on every call.
    TMprisRootAdaptor(QObject* object, TMprisService& service)
        : QDBusAbstractAdaptor(object), m_service(service) {}
    // CanQuit and CanRaise are true only while the matching hook is set.
    bool CanQuit() const { return bool(m_service.Quit); }
    bool CanRaise() const { return bool(m_service.Raise); }
    // This one getter serves Fullscreen, CanSetFullscreen and HasTrackList, so all three read
    // false.
    bool Fullscreen() const { return false; }
    QString Identity() const { return "Tunora"; }
    QString DesktopEntry() const { return "tunora"; }
    QStringList SupportedUriSchemes() const { return {"file", "cdda"}; }
    QStringList SupportedMimeTypes() const { return {"x-content/audio-cdda"}; }

public slots:
    void Raise() {
        if (m_service.Raise)
            m_service.Raise();
    }
    void Quit() {
        if (m_service.Quit)
            m_service.Quit();
    }

private:
    TMprisService& m_service;
};

// The player interface: state, the current track and the transport commands.
class TMprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
    Q_PROPERTY(QString LoopStatus READ LoopStatus WRITE SetLoopStatus)
    Q_PROPERTY(double Rate READ Rate WRITE SetRate)
    Q_PROPERTY(double MinimumRate READ Rate)
    Q_PROPERTY(double MaximumRate READ Rate)
    Q_PROPERTY(bool Shuffle READ Shuffle WRITE SetShuffle)
    Q_PROPERTY(QVariantMap Metadata READ Metadata)
    Q_PROPERTY(double Volume READ Volume WRITE SetVolume)
    Q_PROPERTY(qlonglong Position READ Position)
    Q_PROPERTY(bool CanGoNext READ CanGoNext)
    Q_PROPERTY(bool CanGoPrevious READ CanGoPrevious)
    Q_PROPERTY(bool CanPlay READ HasDisc)
    Q_PROPERTY(bool CanPause READ HasDisc)
    Q_PROPERTY(bool CanSeek READ HasDisc)
    Q_PROPERTY(bool CanControl READ CanControl)
public:
    // Like the root adaptor, this one forwards every read, write and call to the service.
    TMprisPlayerAdaptor(QObject* object, TMprisService& service)
        : QDBusAbstractAdaptor(object), m_service(service) {}
    QString PlaybackStatus() const { return m_service.PlaybackStatus(); }
    QString LoopStatus() const { return m_service.LoopStatus(); }
    void SetLoopStatus(const QString& status) { m_service.SetLoopStatus(status); }
    // Rate, MinimumRate and MaximumRate all read 1.0.
    double Rate() const { return 1.0; }
    void SetRate(double) {} // one speed: a CD plays in real time
    bool Shuffle() const { return m_service.ShuffleValue(); }
    void SetShuffle(bool on) { m_service.SetShuffleValue(on); }
    QVariantMap Metadata() const { return m_service.Metadata(); }
    double Volume() const { return m_service.VolumeValue(); }
    void SetVolume(double value) { m_service.SetVolumeValue(value); }
    qlonglong Position() const { return m_service.Position(); }
    bool CanGoNext() const { return m_service.CanGoNext(); }
    bool CanGoPrevious() const { return m_service.CanGoPrevious(); }
    // CanPlay, CanPause and CanSeek all read HasDisc.
    bool HasDisc() const { return m_service.HasDisc(); }
    // CanControl is always true; commands that need a disc check for one in the service.
    bool CanControl() const { return true; }

public slots:
    void Play() { m_service.PlayCommand(); }
    void Pause() { m_service.PauseCommand(); }
    void PlayPause() { m_service.PlayPauseCommand(); }
    void Stop() { m_service.StopCommand(); }
    void Next() { m_service.NextCommand(); }
    void Previous() { m_service.PreviousCommand(); }
    void Seek(qlonglong Offset) { m_service.SeekCommand(Offset); }
    // Only the path text of the track's object path is passed on, to be compared with TrackId.
    void SetPosition(const QDBusObjectPath& TrackId, qlonglong Position) {
        m_service.SetPositionCommand(TrackId.path(), Position);
    }
    void OpenUri(const QString& Uri) { m_service.OpenUriCommand(Uri); }

signals:
    void Seeked(qlonglong Position);

private:
    TMprisService& m_service;
};

namespace {

const char* const PlayerInterface = "org.mpris.MediaPlayer2.Player";
// The track id reported in Metadata when there is no disc.
const char* const NoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

// The properties whose changes are announced (Position is not: clients ask for it).
const char* const Watched[] = {"PlaybackStatus", "LoopStatus",    "Shuffle", "Metadata", "Volume",
                               "CanGoNext",      "CanGoPrevious", "CanPlay", "CanPause", "CanSeek"};

} // namespace

TMprisService::TMprisService(TPlaybackController& controller, QObject* parent)
    : QObject(parent), m_controller(controller) {
    // The adaptors are children of this QObject, so Qt deletes them with it.
    m_root = new TMprisRootAdaptor(this, *this);
    m_player = new TMprisPlayerAdaptor(this, *this);
}

TMprisService::~TMprisService() {
    // Unregisters only what Start registered, under the name it actually took.
    if (m_running) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterObject(ObjectPath);
        bus.unregisterService(m_serviceName);
    }
}

bool TMprisService::Start() {
    if (m_running)
        return true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    // The object is registered first and is unregistered again if no name can be taken below.
    if (!bus.registerObject(ObjectPath, this, QDBusConnection::ExportAdaptors))
        return false;
    // A second player (another data folder, or --multiple-instance) takes a name of its own, as
    // MPRIS allows, so that the desktop's controls show both.
    const QString instanceName =
        QString("%1.instance%2").arg(ServiceName).arg(QCoreApplication::applicationPid());
    // The standard name is tried first; the per-process name (e.g. ending in .instance4242 for
    // process 4242) only when another process holds it.
    for (const QString& name : {QString(ServiceName), instanceName})
        if (bus.registerService(name)) {
            m_serviceName = name;
            break;
        }
    if (m_serviceName.isEmpty()) {
        bus.unregisterObject(ObjectPath);
        return false;
    }
    m_running = true;
    // The baseline for Announce, so the first announcement carries only what changed after Start.
    m_last = Snapshot();
    return true;
}

void TMprisService::Changed() {
    // At most one Announce is queued: calls before it runs fold into it, and the zero-delay timer
    // runs it once control returns to the event loop.
    if (!m_running || m_pending)
        return;
    m_pending = true;
    QTimer::singleShot(0, this, [this] { Announce(); });
}

void TMprisService::Seeked() {
    // The new position in microseconds goes out as the Seeked signal; Position itself is never in
    // PropertiesChanged.
    if (m_running)
        emit m_player->Seeked(Position());
}

// Holds one value per watched property, under the same names, so Announce can compare name by
// name.
QVariantMap TMprisService::Snapshot() const {
    QVariantMap values;
    values["PlaybackStatus"] = PlaybackStatus();
    values["LoopStatus"] = LoopStatus();
    values["Shuffle"] = ShuffleValue();
    values["Metadata"] = Metadata();
    values["Volume"] = VolumeValue();
    values["CanGoNext"] = CanGoNext();
    values["CanGoPrevious"] = CanGoPrevious();
    values["CanPlay"] = HasDisc();
    values["CanPause"] = HasDisc();
    values["CanSeek"] = HasDisc();
    return values;
}

void TMprisService::Announce() {
    // Cleared first, so that any later Changed queues a new announcement.
    m_pending = false;
    if (!m_running)
        return;
    const QVariantMap now = Snapshot();
    QVariantMap changed;
    // QVariant comparison takes Metadata as a whole map, so a change in any of its fields sends
    // the full map.
    for (const char* name : Watched)
        if (now.value(name) != m_last.value(name))
            changed[name] = now.value(name);
    m_last = now;
    if (changed.isEmpty())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(ObjectPath, "org.freedesktop.DBus.Properties",
                                                     "PropertiesChanged");
    // PropertiesChanged takes the interface name, the changed values and a list of invalidated
    // names, which is left empty.
    signal << QString(PlayerInterface) << changed << QStringList();
    QDBusConnection::sessionBus().send(signal);
}

// ---- properties

bool TMprisService::HasDisc() const {
    // A disc counts only as an audio disc with an album and a non-empty play order; the Can
    // properties, status, position and metadata all depend on this.
    return m_controller.DiscState == TDiscState::AudioDisc && m_controller.HasAlbum() &&
           m_controller.PlayOrder() && m_controller.PlayOrder()->Count() > 0;
}

QString TMprisService::PlaybackStatus() const {
    // Without a disc the status is Stopped, whatever the controller's own state.
    if (!HasDisc() || m_controller.IsStopped())
        return "Stopped";
    return m_controller.IsPaused() ? "Paused" : "Playing";
}

QString TMprisService::TrackId(int track) {
    // One object path per track number; e.g. track 3 gives the path ending in /track/3.
    // SetPosition accepts only the current track's path.
    return QString("/org/kytsoft/tunora/track/%1").arg(track);
}

QVariantMap TMprisService::Metadata() const {
    QVariantMap values;
    if (!HasDisc()) {
        values["mpris:trackid"] = QVariant::fromValue(QDBusObjectPath(NoTrack));
        return values;
    }
    const TAlbumEntry& album = *CurrentAlbum;
    const int track = m_controller.CurrentTrack();
    values["mpris:trackid"] = QVariant::fromValue(QDBusObjectPath(TrackId(track)));
    // mpris:length is in microseconds; e.g. 245000 ms becomes 245000000.
    values["mpris:length"] = qlonglong(m_controller.TrackLengthMs(track)) * 1000;
    values["xesam:album"] = TextToQString(album.Title);
    values["xesam:trackNumber"] = m_controller.DiscTrack(track); // as the disc numbers it
    std::int32_t artist = album.ArtistID;
    // Title and track artist come from the album only when track lies within 1..Count; otherwise
    // only the album artist is given.
    if (track >= 1 && track <= album.Tracks.Count()) {
        const TTrackEntry& entry = album.Tracks.Track(track);
        values["xesam:title"] = TextToQString(entry.Title);
        // A track artist replaces the album artist only when it is set (not negative) and found
        // among the bands.
        if (entry.ArtistID >= 0 && AlbumDB && AlbumDB->Bands().FindByID(entry.ArtistID))
            artist = entry.ArtistID;
    }
    if (AlbumDB)
        if (const auto* band = AlbumDB->Bands().FindByID(artist))
            values["xesam:artist"] = QStringList{TextToQString(band->Name)};
    // An empty path from ArtFile leaves mpris:artUrl out.
    const QString art = ArtFile();
    if (!art.isEmpty())
        values["mpris:artUrl"] = QUrl::fromLocalFile(art).toString();
    return values;
}

QString TMprisService::ArtFile() const {
    if (!CurrentAlbum || CurrentAlbum->Picture.Empty())
        return {};
    const std::string& data = CurrentAlbum->Picture.Data();
    // The first 16 hex digits of the SHA-1 of the picture bytes name the cached file; fromRawData
    // wraps the bytes without copying them.
    const QByteArray hash =
        QCryptographicHash::hash(QByteArray::fromRawData(data.data(), qsizetype(data.size())),
                                 QCryptographicHash::Sha1)
            .toHex()
            .left(16);
    const std::string key = hash.toStdString();
    // The hash is computed on every call, but when it matches the last key and that file still
    // exists, nothing is written.
    if (key == m_artKey && QFile::exists(m_artFile))
        return m_artFile;
    // Any failure from here on returns an empty path.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (folder.isEmpty())
        return {};
    folder += "/tunora/art";
    if (!QDir().mkpath(folder))
        return {};
    // Named by content: a changed picture gets a new address, so clients reload it.
    const QString path = folder + "/" + QString::fromLatin1(hash) + ".bmp";
    if (!QFile::exists(path)) {
        // The bytes go to a .part file that is then renamed, so the final name never holds a
        // half-written picture; a failed or short write deletes the part file.
        QFile file(path + ".part");
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(data.data(), qint64(data.size())) != qint64(data.size())) {
            file.remove();
            return {};
        }
        file.close();
        // QFile::rename does not replace an existing file, so a file that appeared at path in the
        // meantime is removed first.
        QFile::remove(path);
        if (!file.rename(path))
            return {};
    }
    // The cache moves to the new key only once the file is in place.
    m_artKey = key;
    m_artFile = path;
    return path;
}

qlonglong TMprisService::Position() const {
    if (!HasDisc() || m_controller.IsStopped())
        return 0;
    // A negative elapsed time reads as 0; milliseconds become microseconds, e.g. 1500 ms gives
    // 1500000.
    return qlonglong(std::max<std::int64_t>(m_controller.TrackElapsedMs(), 0)) * 1000;
}

double TMprisService::VolumeValue() const {
    // With either hook unset or the volume unavailable, the volume reads 0.0.
    if (!VolumeAvailable || !VolumeAvailable() || !Volume)
        return 0.0;
    // The hook's 0..100 scale maps to 0.0..1.0 after clamping; e.g. 130 reads 1.0 and 45 reads
    // 0.45.
    return std::clamp(Volume(), 0, 100) / 100.0;
}

void TMprisService::SetVolumeValue(double value) {
    if (!VolumeAvailable || !VolumeAvailable() || !SetVolume)
        return;
    // Clamped, then rounded to the nearest percent: 0.456 sets 46 and -0.2 sets 0.
    SetVolume(int(std::lround(std::clamp(value, 0.0, 1.0) * 100)));
    // The announcement carries the volume as the hook then reports it.
    Changed();
}

QString TMprisService::LoopStatus() const {
    return m_controller.Repeat ? "Playlist" : "None";
}

void TMprisService::SetLoopStatus(const QString& status) {
    // The player repeats the whole play list or nothing; "Track" is taken as repeat on.
    const bool on = status == "Playlist" || status == "Track";
    // Any other text is ignored, and nothing is announced.
    if (status != "None" && !on)
        return;
    // The controller offers only a toggle, so it is toggled just when the requested state differs.
    if (on != m_controller.Repeat)
        m_controller.ToggleRepeat();
    Changed();
}

bool TMprisService::ShuffleValue() const {
    return m_controller.Shuffle;
}

void TMprisService::SetShuffleValue(bool on) {
    // Toggled only when the requested shuffle state differs from the controller's.
    if (on != m_controller.Shuffle)
        m_controller.ToggleShuffle();
    Changed();
}

// Next and Previous are offered whenever there is a disc, wherever the current track sits in the
// play order.
bool TMprisService::CanGoNext() const {
    return HasDisc();
}

bool TMprisService::CanGoPrevious() const {
    return HasDisc();
}

// ---- methods

void TMprisService::PlayCommand() {
    if (m_controller.IsPaused())
        m_controller.Pause(); // resumes, as the window's Play does for a paused disc
    else
        m_controller.Play();
    Changed();
}

void TMprisService::PauseCommand() {
    if (m_controller.IsPlaying())
        m_controller.Pause();
    Changed();
}

void TMprisService::PlayPauseCommand() {
    // Not playing means paused or stopped, which PlayCommand handles. Its Changed and this one
    // fold into the same pending announcement.
    if (m_controller.IsPlaying())
        m_controller.Pause();
    else
        PlayCommand();
    Changed();
}

void TMprisService::StopCommand() {
    m_controller.Stop();
    Changed();
}

void TMprisService::NextCommand() {
    m_controller.Next();
    Changed();
}

void TMprisService::PreviousCommand() {
    m_controller.Prev();
    Changed();
}

void TMprisService::SeekCommand(qlonglong offsetUs) {
    // Seeks apply only while playing; a paused or stopped disc ignores them.
    if (!HasDisc() || !m_controller.IsPlaying())
        return;
    const int track = m_controller.CurrentTrack();
    // The offset is in microseconds and may be negative; e.g. at 30000 ms an offset of -45000000
    // gives -15000 ms, which seeks to 0.
    const std::int64_t target = m_controller.TrackElapsedMs() + offsetUs / 1000;
    // A target at or past the track's end moves to the next track and announces the change instead
    // of sending Seeked.
    if (target >= m_controller.TrackLengthMs(track)) {
        m_controller.Next();
        Changed();
        return;
    }
    m_controller.SeekTrackMs(std::max<std::int64_t>(target, 0));
    Seeked();
}

void TMprisService::SetPositionCommand(const QString& trackId, qlonglong positionUs) {
    if (!HasDisc() || !m_controller.IsPlaying())
        return;
    const int track = m_controller.CurrentTrack();
    // Ignored unless trackId names the current track and the position lies within 0..length; a
    // position equal to the length is still sought.
    if (trackId != TrackId(track) || positionUs < 0 ||
        positionUs / 1000 > m_controller.TrackLengthMs(track))
        return;
    m_controller.SeekTrackMs(positionUs / 1000);
    Seeked();
}

void TMprisService::OpenUriCommand(const QString& uri) {
    const QUrl url(uri);
    // A cdda URI starts or resumes the disc when it is not playing; it does not choose a track.
    if (url.scheme().compare("cdda", Qt::CaseInsensitive) == 0) {
        if (HasDisc() && !m_controller.IsPlaying())
            PlayCommand();
        return;
    }
    // A file URL becomes its local path; any other text is passed on unchanged as a path.
    const QString path = url.isLocalFile() ? url.toLocalFile() : uri;
    m_controller.PlayTrackFile(QStringToText(path));
    Changed();
}

#include "MprisService.moc"
