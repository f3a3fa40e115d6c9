// TCDPlayer: one CD-ROM drive as an audio CD player over the MCI "CDAudio" device. It opens
// and closes the device, reads the drive's status, plays ranges, pauses, stops, rewinds and
// opens or closes the door, and turns the device's completion notices into events. What to
// play and what to do when a play ends is the playback controller's business.
#pragma once

#include "platform/Mci.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

using MciTime = std::uint32_t;

class ECDPlayerException : public std::runtime_error {
public:
    explicit ECDPlayerException(const std::string& message, std::string detail = "")
        : std::runtime_error(message), Detail(std::move(detail)) {}
    // Why the drive could not be opened (device, cause, remedy); empty when unknown.
    std::string Detail;
};

class QObject;

class TCDPlayer {
public:
    using TEvent = std::function<void(TCDPlayer* sender)>;

    enum TLastCommand : std::uint8_t {
        lcNone = 0,
        lcPlay = 1,
        lcStop = 2,
        lcPause = 3,
        lcDoorOpen = 4,
        lcDoorClose = 5,
        lcOpen = 6,
        lcClose = 7
    };

    explicit TCDPlayer(bool autoOpen = false);
    ~TCDPlayer();
    TCDPlayer(const TCDPlayer&) = delete;
    TCDPlayer& operator=(const TCDPlayer&) = delete;

    void SetDriveLetter(char letter);
    void Open();
    void Close();
    void SetTimeFormat(std::uint32_t format);

    std::uint32_t GetMode();
    bool IsMediaPresent();
    int GetNumberOfTracks();
    MciTime GetLength();
    MciTime GetTrackLength(int track);
    MciTime GetPosition();
    MciTime GetTrackPosition(int track);
    // Where the disc's first track starts; in TMSF its track byte is the first track's number,
    // which is above 1 on some discs.
    MciTime GetStartPosition();
    int GetCurrentTrack();
    bool IsAudioTrack(int track);
    std::string MediaIdentity();

    void SetFrom(MciTime time);
    void SetTo(MciTime time);
    void Play();
    bool PlayTrack(int track);
    void Pause();
    void Stop();
    void Rewind();
    void Eject();

    MCIDEVICEID DeviceId = 0;
    std::uint32_t LastError = 0;
    bool Shareable = false;
    MciTime FromPosition = 0;
    bool FromSet = false;
    MciTime ToPosition = 0;
    bool ToSet = false;
    bool Opened = false;
    bool CanPlay = false;
    bool CanEject = false;
    bool MediaPresent = false; // the last answer of IsMediaPresent
    bool StopOnClose = true;
    std::uint16_t NotifyCode = 0;
    bool UseDefaultDrive = true;
    char DriveLetter = ' ';
    std::uint8_t LastCommand = lcNone;
    bool Paused = false;
    std::uint32_t TimeFormat = MCI_FORMAT_TMSF;

    TEvent OnPlayDone;
    TEvent OnPauseDone;
    TEvent OnStopDone;
    TEvent OnOpenDone;
    TEvent OnCloseDone;
    TEvent OnNotifyOther;

    // Receives exceptions thrown by event handlers, which never leave the notice dispatch.
    // By default they are logged and appended to the error report.
    static std::function<void(const std::exception&)> ExceptionHandler;

private:
    class TNotifyWindow;
    void CheckOpened() const;
    std::uintptr_t Callback() const;
    std::uint32_t StatusItem(std::uint32_t item, std::uint32_t flags = 0, int track = 0);
    void ReadCapabilities();
    void Notified(std::uint16_t code);

    std::unique_ptr<TNotifyWindow> m_window;
    std::uint32_t m_flags = 0; // the flags of the command being sent
};

// The CD device of the program, created closed at start-up.
extern std::unique_ptr<TCDPlayer> CDPlayer;
