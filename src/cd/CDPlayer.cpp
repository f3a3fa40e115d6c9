/*
 * Drives one CD-ROM drive through MCI commands, keeping the device id, flags, last command and
 * last error as shared state on TCDPlayer. Status and setting commands wait for their answer.
 * Open, Close, Play and Stop instead pass the hidden TNotifyWindow's address as the callback and
 * record themselves in LastCommand. The device's completion then arrives as a TMciNotifyEvent, and
 * Notified uses LastCommand to pick the event handler. Opening leaves the time format at TMSF;
 * PlayTrack switches to milliseconds for its arithmetic and back afterwards.
 */
#include "cd/CDPlayer.h"

#include "foundation/SharedServices.h"
#include "foundation/Startup.h"
#include "platform/Drives.h"

#include <QObject>

#include <cstring>

std::unique_ptr<TCDPlayer> CDPlayer;

std::function<void(const std::exception&)> TCDPlayer::ExceptionHandler;

// The hidden window of the player that receives the device's completion messages.
class TCDPlayer::TNotifyWindow : public QObject {
public:
    explicit TNotifyWindow(TCDPlayer* player) : m_player(player) {}

    // Events of any other type go on to QObject's own handling.
    bool event(QEvent* event) override {
        if (event->type() != TMciNotifyEvent::EventType())
            return QObject::event(event);
        // The code is dispatched against whatever LastCommand holds now, that is, the command sent
        // most recently.
        m_player->Notified(static_cast<TMciNotifyEvent*>(event)->Code);
        return true;
    }

private:
    TCDPlayer* m_player;
};

TCDPlayer::TCDPlayer(bool autoOpen) : m_window(std::make_unique<TNotifyWindow>(this)) {
    if (autoOpen)
        Open();
}

TCDPlayer::~TCDPlayer() {
    if (Opened) {
        // Close can throw from CheckOpened or Stop, and an exception leaving a destructor would
        // terminate the program.
        try {
            Close();
        } catch (...) {
        }
    }
}

std::uintptr_t TCDPlayer::Callback() const {
    // Converted through QObject*, so the integer is the address of the QObject base.
    return reinterpret_cast<std::uintptr_t>(static_cast<QObject*>(m_window.get()));
}

void TCDPlayer::CheckOpened() const {
    if (!Opened)
        throw ECDPlayerException("CD device is not opened");
}

void TCDPlayer::SetDriveLetter(char letter) {
    // A letter that is not a CD-ROM drive is ignored, keeping the previous drive and the
    // default-drive choice.
    if (IsCDROMDrive(letter)) {
        UseDefaultDrive = false;
        DriveLetter = letter;
    }
}

// Opening again closes the device first. On failure LastError holds the MCI error and Opened stays
// false.
void TCDPlayer::Open() {
    if (Opened)
        Close();
    const std::string element = std::string(1, DriveLetter) + ":";
    MCI_OPEN_PARMS params;
    params.dwCallback = Callback();
    params.lpstrDeviceType = "CDAudio";
    m_flags = MCI_NOTIFY | MCI_OPEN_TYPE;
    // Without an element MCI opens its default CDAudio device; element stays alive until
    // mciSendCommand returns.
    if (!UseDefaultDrive) {
        m_flags |= MCI_OPEN_ELEMENT;
        params.lpstrElementName = element.c_str();
    }
    if (Shareable)
        m_flags |= MCI_OPEN_SHAREABLE;
    LastCommand = lcOpen;
    const MCIERROR error = mciSendCommand(0, MCI_OPEN, m_flags, &params);
    if (error != 0) {
        LastError = error;
        throw ECDPlayerException("Error opening CD device", MciLastOpenFailure());
    }
    LastError = 0;
    Opened = true;
    DeviceId = params.wDeviceID;
    // Capabilities and the TMSF time format are set only once the device id is known.
    ReadCapabilities();
    SetTimeFormat(MCI_FORMAT_TMSF);
}

void TCDPlayer::ReadCapabilities() {
    MCI_GETDEVCAPS_PARMS params;
    m_flags = MCI_WAIT | MCI_GETDEVCAPS_ITEM;
    params.dwItem = MCI_GETDEVCAPS_CAN_PLAY;
    mciSendCommand(DeviceId, MCI_GETDEVCAPS, m_flags, &params);
    CanPlay = params.dwReturn != 0;
    // The second query starts from a zeroed parameter block.
    params = MCI_GETDEVCAPS_PARMS();
    params.dwItem = MCI_GETDEVCAPS_CAN_EJECT;
    mciSendCommand(DeviceId, MCI_GETDEVCAPS, m_flags, &params);
    CanEject = params.dwReturn != 0;
}

void TCDPlayer::Close() {
    CheckOpened();
    // With no device id it returns without closing, and Opened stays true.
    if (DeviceId == 0)
        return;
    if (StopOnClose)
        Stop();
    MCI_GENERIC_PARMS params;
    params.dwCallback = Callback();
    m_flags = MCI_NOTIFY;
    LastCommand = lcClose;
    LastError = mciSendCommand(DeviceId, MCI_CLOSE, m_flags, &params);
    // A failed close leaves the player open with its device id.
    if (LastError == 0) {
        Opened = false;
        DeviceId = 0;
    }
}

void TCDPlayer::SetTimeFormat(std::uint32_t format) {
    CheckOpened();
    MCI_SET_PARMS params;
    params.dwTimeFormat = format;
    m_flags = MCI_WAIT | MCI_SET_TIME_FORMAT;
    LastError = mciSendCommand(DeviceId, MCI_SET, m_flags, &params);
    // TimeFormat follows the device only when the setting was accepted.
    if (LastError == 0)
        TimeFormat = format;
}

// There is no open check here; callers read LastError to tell a failed query from a real value.
std::uint32_t TCDPlayer::StatusItem(std::uint32_t item, std::uint32_t flags, int track) {
    MCI_STATUS_PARMS params;
    params.dwItem = item;
    params.dwTrack = std::uint32_t(track);
    m_flags = MCI_WAIT | MCI_STATUS_ITEM | flags;
    LastError = mciSendCommand(DeviceId, MCI_STATUS, m_flags, &params);
    return std::uint32_t(params.dwReturn);
}

std::uint32_t TCDPlayer::GetMode() {
    return StatusItem(MCI_STATUS_MODE);
}

bool TCDPlayer::IsMediaPresent() {
    MediaPresent = StatusItem(MCI_STATUS_MEDIA_PRESENT) != 0;
    return MediaPresent;
}

int TCDPlayer::GetNumberOfTracks() {
    return int(StatusItem(MCI_STATUS_NUMBER_OF_TRACKS));
}

MciTime TCDPlayer::GetLength() {
    CheckOpened();
    return StatusItem(MCI_STATUS_LENGTH);
}

MciTime TCDPlayer::GetTrackLength(int track) {
    return StatusItem(MCI_STATUS_LENGTH, MCI_TRACK, track);
}

MciTime TCDPlayer::GetPosition() {
    return StatusItem(MCI_STATUS_POSITION);
}

MciTime TCDPlayer::GetTrackPosition(int track) {
    return StatusItem(MCI_STATUS_POSITION, MCI_TRACK, track);
}

MciTime TCDPlayer::GetStartPosition() {
    return StatusItem(MCI_STATUS_POSITION, MCI_STATUS_START);
}

int TCDPlayer::GetCurrentTrack() {
    // The track number is the low byte only while the time format is TMSF.
    return int(GetPosition() & 0xFF);
}

bool TCDPlayer::IsAudioTrack(int track) {
    const std::uint32_t type = StatusItem(MCI_CDA_STATUS_TYPE_TRACK, MCI_TRACK, track);
    // A failed type query counts as audio.
    return LastError != 0 || type == MCI_CDA_TRACK_AUDIO;
}

std::string TCDPlayer::MediaIdentity() {
    char buffer[256] = {};
    MCI_INFO_PARMS params;
    params.lpstrReturn = buffer;
    // One byte is held back so the answer stays terminated within the buffer.
    params.dwRetSize = sizeof buffer - 1;
    m_flags = MCI_WAIT | MCI_INFO_MEDIA_IDENTITY;
    LastError = mciSendCommand(DeviceId, MCI_INFO, m_flags, &params);
    if (LastError != 0)
        return "";
    return std::string(buffer, strnlen(buffer, sizeof buffer - 1));
}

// From and To are one-shot: the next Play uses and clears them.
void TCDPlayer::SetFrom(MciTime time) {
    FromPosition = time;
    FromSet = true;
}

void TCDPlayer::SetTo(MciTime time) {
    ToPosition = time;
    ToSet = true;
}

void TCDPlayer::Play() {
    CheckOpened();
    // At the end of the disc it seeks to the start first, so a plain Play starts again; a set From
    // still takes over.
    if (GetPosition() == GetLength())
        Rewind();
    MCI_PLAY_PARMS params;
    params.dwCallback = Callback();
    m_flags = MCI_NOTIFY;
    LastCommand = lcPlay;
    if (FromSet) {
        m_flags |= MCI_FROM;
        params.dwFrom = FromPosition;
        FromSet = false;
    }
    if (ToSet) {
        m_flags |= MCI_TO;
        params.dwTo = ToPosition;
        ToSet = false;
    }
    LastError = mciSendCommand(DeviceId, MCI_PLAY, m_flags, &params);
}

bool TCDPlayer::PlayTrack(int track) {
    CheckOpened();
    if (!IsAudioTrack(track))
        return false;
    // Milliseconds make start plus length a plain sum. Example: a start of 120000 ms and a length
    // of 200000 ms play to 320000 ms.
    SetTimeFormat(MCI_FORMAT_MILLISECONDS);
    const MciTime from = GetTrackPosition(track);
    SetFrom(from);
    SetTo(GetTrackLength(track) + from);
    Play();
    // The play's result is taken before SetTimeFormat overwrites LastError.
    const bool accepted = LastError == 0;
    SetTimeFormat(MCI_FORMAT_TMSF);
    return accepted;
}

void TCDPlayer::Pause() {
    CheckOpened();
    MCI_GENERIC_PARMS params;
    params.dwCallback = Callback();
    // No MCI_NOTIFY flag here, so no completion notice is asked for.
    m_flags = 0;
    LastCommand = lcPause;
    LastError = mciSendCommand(DeviceId, MCI_PAUSE, m_flags, &params);
    if (LastError == 0)
        Paused = true;
}

void TCDPlayer::Stop() {
    CheckOpened();
    MCI_GENERIC_PARMS params;
    params.dwCallback = Callback();
    m_flags = MCI_NOTIFY;
    LastCommand = lcStop;
    LastError = mciSendCommand(DeviceId, MCI_STOP, m_flags, &params);
}

void TCDPlayer::Rewind() {
    CheckOpened();
    MCI_SEEK_PARMS params;
    m_flags = MCI_WAIT | MCI_SEEK_TO_START;
    LastError = mciSendCommand(DeviceId, MCI_SEEK, m_flags, &params);
}

void TCDPlayer::Eject() {
    CheckOpened();
    if (!CanEject)
        return;
    MCI_SET_PARMS params;
    // The door toggles: with a disc present it opens, without one it closes.
    if (IsMediaPresent()) {
        LastCommand = lcDoorOpen;
        m_flags = MCI_WAIT | MCI_SET_DOOR_OPEN;
    } else {
        LastCommand = lcDoorClose;
        m_flags = MCI_WAIT | MCI_SET_DOOR_CLOSED;
    }
    LastError = mciSendCommand(DeviceId, MCI_SET, m_flags, &params);
}

void TCDPlayer::Notified(std::uint16_t code) {
    NotifyCode = code;
    TEvent* handler = nullptr;
    // Successful door commands and lcNone have no handler. Any unsuccessful code goes to
    // OnNotifyOther whatever the command.
    if (code == MCI_NOTIFY_SUCCESSFUL) {
        switch (LastCommand) {
        case lcPlay:
            handler = &OnPlayDone;
            break;
        case lcStop:
            handler = &OnStopDone;
            break;
        case lcPause:
            handler = &OnPauseDone;
            break;
        case lcOpen:
            handler = &OnOpenDone;
            break;
        case lcClose:
            handler = &OnCloseDone;
            break;
        default:
            break;
        }
    } else {
        handler = &OnNotifyOther;
    }
    // A missing or empty handler ends the dispatch quietly.
    if (!handler || !*handler)
        return;
    try {
        (*handler)(this);
    } catch (const std::exception& e) {
        if (ExceptionHandler) {
            ExceptionHandler(e);
        } else {
            LogMessage(std::string("Exception in a CD device event: ") + e.what());
            AppendErrorReport(e, nullptr, "");
        }
    }
}
