// The desktop's media controls (media keys, the desktop shells' player applets, playerctl):
// the MPRIS2 service "org.mpris.MediaPlayer2.tunora" on the session bus. Every command goes
// through the playback controller, as the window's own buttons do; what the window owns
// (raising it, quitting, the volume) comes in through hooks. Without a session bus the
// service stays off and the player runs as before.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TPlaybackController;
class TMprisRootAdaptor;
class TMprisPlayerAdaptor;

class TMprisService : public QObject {
    Q_OBJECT
public:
    static constexpr const char* ServiceName = "org.mpris.MediaPlayer2.tunora";
    static constexpr const char* ObjectPath = "/org/mpris/MediaPlayer2";

    explicit TMprisService(TPlaybackController& controller, QObject* parent = nullptr);
    ~TMprisService() override;

    // Registers the object and takes the service name on the session bus, or, when another
    // player holds it, the name with ".instance" and the process number; false (silently)
    // when there is no session bus.
    bool Start();
    // The bus name taken by Start.
    QString BusName() const { return m_serviceName; }
    bool Running() const { return m_running; }

    // The player's state may have changed: the changed properties are announced once the
    // current event is handled (several changes in one handler make one announcement).
    void Changed();
    // The position jumped (a seek); announced with the Seeked signal.
    void Seeked();

    // ---- hooks of the window
    std::function<void()> Raise;
    std::function<void()> Quit;
    std::function<bool()> VolumeAvailable;
    std::function<int()> Volume;        // percent, 0..100
    std::function<void(int)> SetVolume; // percent, 0..100

    // ---- the properties and methods as the bus sees them
    QString PlaybackStatus() const;
    QVariantMap Metadata() const;
    qlonglong Position() const; // microseconds into the current track
    double VolumeValue() const;
    void SetVolumeValue(double value);
    QString LoopStatus() const;
    void SetLoopStatus(const QString& status);
    bool ShuffleValue() const;
    void SetShuffleValue(bool on);
    bool HasDisc() const;
    bool CanGoNext() const;
    bool CanGoPrevious() const;

    void PlayCommand();
    void PauseCommand();
    void PlayPauseCommand();
    void StopCommand();
    void NextCommand();
    void PreviousCommand();
    void SeekCommand(qlonglong offsetUs);
    void SetPositionCommand(const QString& trackId, qlonglong positionUs);
    void OpenUriCommand(const QString& uri);

    // The object path naming track n of the current disc.
    static QString TrackId(int track);
    // The album picture as a file for mpris:artUrl (written once per album and picture);
    // empty when the album has none or it cannot be written.
    QString ArtFile() const;

private:
    QVariantMap Snapshot() const;
    void Announce();

    TPlaybackController& m_controller;
    TMprisRootAdaptor* m_root = nullptr;
    TMprisPlayerAdaptor* m_player = nullptr;
    bool m_running = false;
    QString m_serviceName;
    bool m_pending = false;
    QVariantMap m_last;
    mutable QString m_artFile;
    mutable std::string m_artKey;
};
