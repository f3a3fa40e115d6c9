// The CD audio device of the media control interface: the command messages, flags, status
// items, time formats, error codes and completion notices that a CD player uses, answering
// as the Windows "CDAudio" driver does. Commands go to a drive backend (platform/CdDrive.h)
// found through the drive provider by drive letter.
//
// Completion notices: a command sent with MCI_NOTIFY posts a TMciNotifyEvent to the QObject
// given as dwCallback; it arrives on that object's thread through the Qt event loop.
#pragma once

#include <QEvent>

#include <cstdint>
#include <string>

using MCIDEVICEID = std::uint32_t;
using MCIERROR = std::uint32_t;

// Command messages.
inline constexpr unsigned MCI_OPEN = 0x0803;
inline constexpr unsigned MCI_CLOSE = 0x0804;
inline constexpr unsigned MCI_PLAY = 0x0806;
inline constexpr unsigned MCI_SEEK = 0x0807;
inline constexpr unsigned MCI_STOP = 0x0808;
inline constexpr unsigned MCI_PAUSE = 0x0809;
inline constexpr unsigned MCI_INFO = 0x080A;
inline constexpr unsigned MCI_GETDEVCAPS = 0x080B;
inline constexpr unsigned MCI_SET = 0x080D;
inline constexpr unsigned MCI_STATUS = 0x0814;
inline constexpr unsigned MCI_RESUME = 0x0855;

// The completion message and its codes.
inline constexpr unsigned MM_MCINOTIFY = 0x03B9;
inline constexpr std::uint16_t MCI_NOTIFY_SUCCESSFUL = 0x0001;
inline constexpr std::uint16_t MCI_NOTIFY_SUPERSEDED = 0x0002;
inline constexpr std::uint16_t MCI_NOTIFY_ABORTED = 0x0004;
inline constexpr std::uint16_t MCI_NOTIFY_FAILURE = 0x0008;

// Flags of every command.
inline constexpr std::uint32_t MCI_NOTIFY = 0x00000001;
inline constexpr std::uint32_t MCI_WAIT = 0x00000002;
inline constexpr std::uint32_t MCI_FROM = 0x00000004;
inline constexpr std::uint32_t MCI_TO = 0x00000008;
inline constexpr std::uint32_t MCI_TRACK = 0x00000010;

inline constexpr std::uint32_t MCI_OPEN_SHAREABLE = 0x00000100;
inline constexpr std::uint32_t MCI_OPEN_ELEMENT = 0x00000200;
inline constexpr std::uint32_t MCI_OPEN_ALIAS = 0x00000400;
inline constexpr std::uint32_t MCI_OPEN_TYPE = 0x00002000;

inline constexpr std::uint32_t MCI_SEEK_TO_START = 0x00000100;
inline constexpr std::uint32_t MCI_SEEK_TO_END = 0x00000200;

inline constexpr std::uint32_t MCI_STATUS_ITEM = 0x00000100;
inline constexpr std::uint32_t MCI_STATUS_START = 0x00000200;

inline constexpr std::uint32_t MCI_INFO_PRODUCT = 0x00000100;
inline constexpr std::uint32_t MCI_INFO_MEDIA_UPC = 0x00000400;
inline constexpr std::uint32_t MCI_INFO_MEDIA_IDENTITY = 0x00000800;

inline constexpr std::uint32_t MCI_GETDEVCAPS_ITEM = 0x00000100;

inline constexpr std::uint32_t MCI_SET_DOOR_OPEN = 0x00000100;
inline constexpr std::uint32_t MCI_SET_DOOR_CLOSED = 0x00000200;
inline constexpr std::uint32_t MCI_SET_TIME_FORMAT = 0x00000400;
inline constexpr std::uint32_t MCI_SET_AUDIO = 0x00000800;

// Status items.
inline constexpr std::uint32_t MCI_STATUS_LENGTH = 0x00000001;
inline constexpr std::uint32_t MCI_STATUS_POSITION = 0x00000002;
inline constexpr std::uint32_t MCI_STATUS_NUMBER_OF_TRACKS = 0x00000003;
inline constexpr std::uint32_t MCI_STATUS_MODE = 0x00000004;
inline constexpr std::uint32_t MCI_STATUS_MEDIA_PRESENT = 0x00000005;
inline constexpr std::uint32_t MCI_STATUS_TIME_FORMAT = 0x00000006;
inline constexpr std::uint32_t MCI_STATUS_READY = 0x00000007;
inline constexpr std::uint32_t MCI_STATUS_CURRENT_TRACK = 0x00000008;
inline constexpr std::uint32_t MCI_CDA_STATUS_TYPE_TRACK = 0x00004001;
inline constexpr std::uint32_t MCI_CDA_TRACK_AUDIO = 1088;
inline constexpr std::uint32_t MCI_CDA_TRACK_OTHER = 1089;

// Device capabilities.
inline constexpr std::uint32_t MCI_GETDEVCAPS_CAN_RECORD = 0x00000001;
inline constexpr std::uint32_t MCI_GETDEVCAPS_HAS_AUDIO = 0x00000002;
inline constexpr std::uint32_t MCI_GETDEVCAPS_HAS_VIDEO = 0x00000003;
inline constexpr std::uint32_t MCI_GETDEVCAPS_DEVICE_TYPE = 0x00000004;
inline constexpr std::uint32_t MCI_GETDEVCAPS_USES_FILES = 0x00000005;
inline constexpr std::uint32_t MCI_GETDEVCAPS_COMPOUND_DEVICE = 0x00000006;
inline constexpr std::uint32_t MCI_GETDEVCAPS_CAN_EJECT = 0x00000007;
inline constexpr std::uint32_t MCI_GETDEVCAPS_CAN_PLAY = 0x00000008;
inline constexpr std::uint32_t MCI_GETDEVCAPS_CAN_SAVE = 0x00000009;
inline constexpr std::uint32_t MCI_DEVTYPE_CD_AUDIO = 516;

// Modes.
inline constexpr std::uint32_t MCI_MODE_NOT_READY = 524;
inline constexpr std::uint32_t MCI_MODE_STOP = 525;
inline constexpr std::uint32_t MCI_MODE_PLAY = 526;
inline constexpr std::uint32_t MCI_MODE_RECORD = 527;
inline constexpr std::uint32_t MCI_MODE_SEEK = 528;
inline constexpr std::uint32_t MCI_MODE_PAUSE = 529;
inline constexpr std::uint32_t MCI_MODE_OPEN = 530;

// Time formats.
inline constexpr std::uint32_t MCI_FORMAT_MILLISECONDS = 0;
inline constexpr std::uint32_t MCI_FORMAT_MSF = 2;
inline constexpr std::uint32_t MCI_FORMAT_TMSF = 10;

// Error codes.
inline constexpr MCIERROR MCIERR_BASE = 256;
inline constexpr MCIERROR MCIERR_INVALID_DEVICE_ID = MCIERR_BASE + 1;
inline constexpr MCIERROR MCIERR_UNRECOGNIZED_COMMAND = MCIERR_BASE + 5;
inline constexpr MCIERROR MCIERR_HARDWARE = MCIERR_BASE + 6;
inline constexpr MCIERROR MCIERR_INVALID_DEVICE_NAME = MCIERR_BASE + 7;
inline constexpr MCIERROR MCIERR_DEVICE_OPEN = MCIERR_BASE + 9;
inline constexpr MCIERROR MCIERR_CANNOT_LOAD_DRIVER = MCIERR_BASE + 10;
inline constexpr MCIERROR MCIERR_PARAM_OVERFLOW = MCIERR_BASE + 12;
inline constexpr MCIERROR MCIERR_MISSING_PARAMETER = MCIERR_BASE + 17;
inline constexpr MCIERROR MCIERR_UNSUPPORTED_FUNCTION = MCIERR_BASE + 18;
inline constexpr MCIERROR MCIERR_DEVICE_NOT_READY = MCIERR_BASE + 20;
inline constexpr MCIERROR MCIERR_OUTOFRANGE = MCIERR_BASE + 26;
inline constexpr MCIERROR MCIERR_FLAGS_NOT_COMPATIBLE = MCIERR_BASE + 28;
inline constexpr MCIERROR MCIERR_MUST_USE_SHAREABLE = MCIERR_BASE + 35;
inline constexpr MCIERROR MCIERR_BAD_TIME_FORMAT = MCIERR_BASE + 37;
inline constexpr MCIERROR MCIERR_NULL_PARAMETER_BLOCK = MCIERR_BASE + 41;

// Packing of the MSF and TMSF time formats (minutes, seconds, frames; track first in TMSF).
inline constexpr std::uint32_t MciMakeMsf(std::uint32_t m, std::uint32_t s, std::uint32_t f) {
    return (m & 0xFF) | (s & 0xFF) << 8 | (f & 0xFF) << 16;
}
inline constexpr std::uint32_t MciMakeTmsf(std::uint32_t t, std::uint32_t m, std::uint32_t s,
                                           std::uint32_t f) {
    return (t & 0xFF) | (m & 0xFF) << 8 | (s & 0xFF) << 16 | (f & 0xFF) << 24;
}

// Parameter blocks. dwCallback is the QObject* that receives completion notices.
struct MCI_GENERIC_PARMS {
    std::uintptr_t dwCallback = 0;
};
struct MCI_OPEN_PARMS {
    std::uintptr_t dwCallback = 0;
    MCIDEVICEID wDeviceID = 0;
    const char* lpstrDeviceType = nullptr;
    const char* lpstrElementName = nullptr;
    const char* lpstrAlias = nullptr;
};
struct MCI_PLAY_PARMS {
    std::uintptr_t dwCallback = 0;
    std::uint32_t dwFrom = 0;
    std::uint32_t dwTo = 0;
};
struct MCI_SEEK_PARMS {
    std::uintptr_t dwCallback = 0;
    std::uint32_t dwTo = 0;
};
struct MCI_STATUS_PARMS {
    std::uintptr_t dwCallback = 0;
    std::uintptr_t dwReturn = 0;
    std::uint32_t dwItem = 0;
    std::uint32_t dwTrack = 0;
};
struct MCI_INFO_PARMS {
    std::uintptr_t dwCallback = 0;
    char* lpstrReturn = nullptr;
    std::uint32_t dwRetSize = 0;
};
struct MCI_GETDEVCAPS_PARMS {
    std::uintptr_t dwCallback = 0;
    std::uint32_t dwReturn = 0;
    std::uint32_t dwItem = 0;
};
struct MCI_SET_PARMS {
    std::uintptr_t dwCallback = 0;
    std::uint32_t dwTimeFormat = 0;
    std::uint32_t dwAudio = 0;
};

// Sends a command to an open device (or MCI_OPEN with device 0); returns 0 or an MCIERR_ code.
MCIERROR mciSendCommand(MCIDEVICEID device, unsigned message, std::uint32_t flags, void* params);

// The text of an error code.
std::string mciGetErrorString(MCIERROR error);
// The reason behind the last failed MCI_OPEN of this thread in words (device, cause and
// remedy, e.g. missing permission); empty when there is nothing to add to the error code.
std::string MciLastOpenFailure();

// The completion message: wParam is the notification code, lParam the device.
class TMciNotifyEvent : public QEvent {
public:
    TMciNotifyEvent(std::uint16_t code, MCIDEVICEID device)
        : QEvent(EventType()), Code(code), Device(device) {}
    static QEvent::Type EventType();
    std::uint16_t Code;
    MCIDEVICEID Device;
};

// Milliseconds of an absolute frame and frames of a millisecond time, as the driver converts.
std::uint32_t MciFramesToMs(std::int32_t frame);
std::int32_t MciMsToFrames(std::uint32_t ms);
// The media identity of a table of contents, as MCI_INFO_MEDIA_IDENTITY writes it.
struct TCdToc;
std::uint32_t MciMediaIdentity(const TCdToc& toc);
