// The CD audio device of the media control interface, over the drive backends (see Mci.h).
//
// Sections:
//   devices          the open devices, their drives' slots with the pending play notice
//   names and times  device names, and a frame in the time formats (milliseconds, MSF, TMSF)
//   commands         open, close, status, play, seek, set, capabilities and info of one device
//   interface        the notice event, frames and media identity, mciSendCommand, error texts
#include "platform/Mci.h"

#include "platform/CdDrive.h"
#include "platform/Drives.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace {

// ---- devices

struct TPending {
    // A QPointer becomes null when its object is destroyed, so a notice for a receiver that is
    // gone is dropped by Post.
    QPointer<QObject> Target;
    MCIDEVICEID Device = 0;
    // Only an active notice is posted; EndPending clears it so it is posted once.
    bool Active = false;
};

// One drive and the devices opened on it. A drive plays one range at a time, so the notice
// of its running play is kept here, whichever device started it.
struct TDriveSlot {
    // Keeps the drive alive while any device is open on it; the devices hold only its raw pointer.
    std::shared_ptr<TCdDrive> Drive;
    // The number of devices open on the drive; the last Close releases the drive and removes the
    // slot.
    int Opens = 0;
    // Set when the first open was not shareable, which then refuses every further open of the
    // drive.
    bool Exclusive = false;
    TPending Pending;
};

struct TDevice {
    TCdDrive* Drive = nullptr;
    // The time format of this device alone; another device on the same drive keeps its own.
    std::uint32_t TimeFormat = MCI_FORMAT_MSF;
};

// The open drives and devices. Made on first use and never destroyed, so that a device
// closed late in the program's end finds them whatever the order of static destruction.
struct TMciState {
    // Recursive because a command's Status call can end a play and reach OnPlayEnd, which takes
    // the same mutex on the same thread.
    std::recursive_mutex Mutex;
    std::map<TCdDrive*, TDriveSlot> DriveSlots;
    std::map<MCIDEVICEID, TDevice> Devices;
};

TMciState& State() {
    // Allocated and never deleted, so the state outlives static destruction.
    static TMciState* state = new TMciState;
    return *state;
}
// Device ids are handed out under the mutex and never reused, so a closed id stays invalid.
MCIDEVICEID nextDeviceId = 1;
// Per thread, so MciLastOpenFailure reports the last open made by the calling thread.
thread_local std::string lastOpenFailure;

void Post(QObject* target, std::uint16_t code, MCIDEVICEID device) {
    // A null target, including a QPointer whose object was destroyed, posts nothing; the event is
    // delivered later on the target's thread.
    if (target)
        QCoreApplication::postEvent(target, new TMciNotifyEvent(code, device));
}

QObject* Callback(const void* params) {
    // Every parameter block begins with dwCallback.
    std::uintptr_t callback = 0;
    // The first pointer-sized field is copied out as an integer and read as the receiver of
    // notices.
    std::memcpy(&callback, params, sizeof callback);
    return reinterpret_cast<QObject*>(callback);
}

// Ends the notice of the running play with the given code.
void EndPending(TDriveSlot& slot, std::uint16_t code) {
    if (!slot.Pending.Active)
        return;
    // The notice is copied and the slot cleared before posting, so the slot is already idle when
    // the event is queued.
    TPending pending = slot.Pending;
    slot.Pending = TPending();
    Post(pending.Target.data(), code, pending.Device);
}

// Called by the drive's play-end handler; the play ended on its own, so the notice reports
// success.
void OnPlayEnd(TCdDrive* drive) {
    std::lock_guard lock(State().Mutex);
    auto it = State().DriveSlots.find(drive);
    if (it != State().DriveSlots.end())
        EndPending(it->second, MCI_NOTIFY_SUCCESSFUL);
}

// ---- names and times

char UpperLetter(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

// Compares case-insensitively for ASCII letters only; the texts match only when both end at the
// same place, so "cdaudio" matches "CDAudio" and "CDAudio2" does not.
bool SameTextAscii(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (UpperLetter(*a) != UpperLetter(*b))
            return false;
    return *a == *b;
}

// Converts an absolute frame to the device's time format; a negative frame is taken as 0.
std::uint32_t FrameToTime(std::uint32_t format, std::int32_t frame, const TCdToc* toc) {
    if (frame < 0)
        frame = 0;
    switch (format) {
    case MCI_FORMAT_MILLISECONDS:
        return MciFramesToMs(frame);
    case MCI_FORMAT_MSF:
        return MciMakeMsf(std::uint32_t(frame / 4500), std::uint32_t(frame / 75 % 60),
                          std::uint32_t(frame % 75));
    default: {
        // Without a table TMSF falls back to track 1 and the whole frame as offset; with one the
        // offset is measured from the track's start and kept at or above 0.
        const int track = toc ? toc->TrackAt(frame) : 1;
        std::int32_t offset = toc ? frame - toc->StartOf(track) : frame;
        if (offset < 0)
            offset = 0;
        return MciMakeTmsf(std::uint32_t(track), std::uint32_t(offset / 4500),
                           std::uint32_t(offset / 75 % 60), std::uint32_t(offset % 75));
    }
    }
}

// Reads a packed time into an absolute frame and fails only for a TMSF track that is not on the
// disc.
MCIERROR TimeToFrame(std::uint32_t format, std::uint32_t time, const TCdToc& toc,
                     std::int32_t& frame) {
    switch (format) {
    case MCI_FORMAT_MILLISECONDS:
        frame = MciMsToFrames(time);
        return 0;
    case MCI_FORMAT_MSF:
        // Byte 0 is minutes, byte 1 seconds and byte 2 frames: 3 minutes, 30 seconds and 10 frames
        // give 13500 + 2250 + 10 = 15760.
        frame = std::int32_t((time & 0xFF) * 4500 + (time >> 8 & 0xFF) * 75 + (time >> 16 & 0xFF));
        return 0;
    default: {
        const int track = int(time & 0xFF);
        if (!toc.HasTrack(track))
            return MCIERR_OUTOFRANGE;
        // In TMSF byte 0 is the track, the other three bytes are minutes, seconds and frames
        // counted from that track's start.
        frame = toc.StartOf(track) + std::int32_t((time >> 8 & 0xFF) * 4500 +
                                                  (time >> 16 & 0xFF) * 75 + (time >> 24 & 0xFF));
        return 0;
    }
    }
}

// Stopped, playing and paused all mean a readable disc; an open door and no disc do not.
bool HasDisc(const TCdStatus& status) {
    return status.State == TCdState::Stopped || status.State == TCdState::Playing ||
           status.State == TCdState::Paused;
}

// Only the first character counts, uppercased, so "d:\\" and "D:" both give "D"; a null or empty
// name gives an empty string.
std::string DriveLetterOf(const char* element) {
    if (!element || !*element)
        return "";
    return std::string(1, UpperLetter(element[0]));
}

// ---- commands

MCIERROR Open(std::uint32_t flags, MCI_OPEN_PARMS* params) {
    // Cleared first, so it describes only this open and stays empty on success or on failures that
    // set no text.
    lastOpenFailure.clear();
    if (!params)
        return MCIERR_NULL_PARAMETER_BLOCK;
    // A device type, when given, must be CDAudio; without one an element naming the drive is
    // required.
    if (flags & MCI_OPEN_TYPE) {
        if (!params->lpstrDeviceType || !SameTextAscii(params->lpstrDeviceType, "CDAudio"))
            return MCIERR_INVALID_DEVICE_NAME;
    } else if (!(flags & MCI_OPEN_ELEMENT)) {
        return MCIERR_MISSING_PARAMETER;
    }
    auto provider = CurrentDriveProvider();
    char letter = ' ';
    if (flags & MCI_OPEN_ELEMENT) {
        const std::string element = DriveLetterOf(params->lpstrElementName);
        if (element.empty())
            return MCIERR_INVALID_DEVICE_NAME;
        letter = element[0];
    } else {
        // With no element the first drive reported as a CD-ROM is used; letter stays a space when
        // there is none.
        for (const auto& info : provider->Drives())
            if (info.IsCDROM) {
                letter = info.Letter;
                break;
            }
    }
    std::shared_ptr<TCdDrive> drive = letter == ' ' ? nullptr : provider->CdDrive(letter);
    if (!drive) {
        lastOpenFailure = letter == ' ' ? "this machine has no CD drive"
                                        : std::string("there is no CD drive ") + letter + ":";
        return MCIERR_INVALID_DEVICE_NAME;
    }
    // The slot is created on first use of the drive and holds the sharing state across devices.
    TDriveSlot& slot = State().DriveSlots[drive.get()];
    // An earlier exclusive open blocks everyone, and a non-shareable request is refused once
    // anyone has the drive open.
    if (slot.Opens > 0 && (slot.Exclusive || !(flags & MCI_OPEN_SHAREABLE)))
        return MCIERR_MUST_USE_SHAREABLE;
    if (slot.Opens == 0) {
        try {
            drive->Acquire();
        } catch (const std::exception& e) {
            lastOpenFailure = e.what();
            // The slot created above is removed, so a failed first open leaves no trace.
            State().DriveSlots.erase(drive.get());
            return MCIERR_HARDWARE;
        }
        slot.Drive = drive;
        slot.Exclusive = !(flags & MCI_OPEN_SHAREABLE);
        TCdDrive* raw = drive.get();
        // Installed once per slot with the raw pointer, which OnPlayEnd uses to find the slot
        // again.
        drive->SetPlayEndHandler([raw] { OnPlayEnd(raw); });
    }
    ++slot.Opens;
    const MCIDEVICEID id = nextDeviceId++;
    State().Devices[id] = TDevice{drive.get(), MCI_FORMAT_MSF};
    params->wDeviceID = id;
    if (flags & MCI_NOTIFY)
        Post(Callback(params), MCI_NOTIFY_SUCCESSFUL, id);
    return 0;
}

// Receives a copy of the device because erasing it from the map would leave a reference dangling
// before device.Drive is used below.
MCIERROR Close(MCIDEVICEID id, const TDevice& device, std::uint32_t flags, void* params) {
    TDriveSlot& slot = State().DriveSlots[device.Drive];
    // Only a play started by this device loses its notice; a play started by another device on the
    // drive keeps it.
    if (slot.Pending.Active && slot.Pending.Device == id)
        EndPending(slot, MCI_NOTIFY_ABORTED);
    // The receiver is read before any state changes so that the notice still has somewhere to go.
    QObject* callback = params ? Callback(params) : nullptr;
    State().Devices.erase(id);
    // The last close clears the play-end handler before releasing, so a late end of play cannot
    // reach a removed slot.
    if (--slot.Opens <= 0) {
        slot.Drive->SetPlayEndHandler(nullptr);
        slot.Drive->Release();
        State().DriveSlots.erase(device.Drive);
    }
    if (flags & MCI_NOTIFY)
        Post(callback, MCI_NOTIFY_SUCCESSFUL, id);
    return 0;
}

MCIERROR Status(TDevice& device, std::uint32_t flags, MCI_STATUS_PARMS* params) {
    if (!params)
        return MCIERR_NULL_PARAMETER_BLOCK;
    if (!(flags & MCI_STATUS_ITEM))
        return MCIERR_MISSING_PARAMETER;
    TCdDrive* drive = device.Drive;
    const TCdStatus status = drive->Status();
    // These items need only the drive status; the ones below also need a readable table of
    // contents.
    switch (params->dwItem) {
    case MCI_STATUS_MODE:
        switch (status.State) {
        case TCdState::NoDisc:
            params->dwReturn = MCI_MODE_NOT_READY;
            break;
        case TCdState::DoorOpen:
            params->dwReturn = MCI_MODE_OPEN;
            break;
        case TCdState::Stopped:
            params->dwReturn = MCI_MODE_STOP;
            break;
        case TCdState::Playing:
            params->dwReturn = MCI_MODE_PLAY;
            break;
        case TCdState::Paused:
            params->dwReturn = MCI_MODE_PAUSE;
            break;
        }
        return 0;
    case MCI_STATUS_MEDIA_PRESENT:
    case MCI_STATUS_READY:
        // Both items report whether a disc is present, as 1 or 0.
        params->dwReturn = HasDisc(status) ? 1 : 0;
        return 0;
    case MCI_STATUS_TIME_FORMAT:
        params->dwReturn = device.TimeFormat;
        return 0;
    default:
        break;
    }
    TCdToc toc;
    if (!HasDisc(status) || !drive->ReadToc(toc) || toc.Tracks.empty())
        return MCIERR_HARDWARE;
    const bool withTrack = flags & MCI_TRACK;
    const int track = int(params->dwTrack);
    if (withTrack && !toc.HasTrack(track))
        return MCIERR_OUTOFRANGE;
    // Lengths have no track field: in TMSF they come in MSF.
    const std::uint32_t lengthFormat =
        device.TimeFormat == MCI_FORMAT_TMSF ? MCI_FORMAT_MSF : device.TimeFormat;
    switch (params->dwItem) {
    case MCI_STATUS_NUMBER_OF_TRACKS:
        params->dwReturn = toc.Tracks.size();
        return 0;
    case MCI_STATUS_CURRENT_TRACK:
        params->dwReturn = std::uint32_t(toc.TrackAt(status.Position));
        return 0;
    case MCI_STATUS_LENGTH: {
        // The last track runs to one frame before the lead-out. For the whole disc with the first
        // track at 150 and the lead-out at 225150 this is 224999 frames, 49:59:74 in MSF.
        std::int32_t frames;
        if (withTrack)
            frames = track == toc.LastTrack() ? toc.LeadOut - toc.StartOf(track) - 1
                                              : toc.AudioEndOf(track) - toc.StartOf(track);
        else
            frames = toc.LeadOut - toc.StartOf(toc.FirstTrack) - 1;
        params->dwReturn = FrameToTime(lengthFormat, frames, nullptr);
        return 0;
    }
    case MCI_STATUS_POSITION: {
        // A track asks for that track's start and the start flag for the first track's start;
        // otherwise the current position is given, in TMSF with its track.
        std::int32_t frame = status.Position;
        if (withTrack)
            frame = toc.StartOf(track);
        else if (flags & MCI_STATUS_START)
            frame = toc.StartOf(toc.FirstTrack);
        params->dwReturn = FrameToTime(device.TimeFormat, frame, &toc);
        return 0;
    }
    case MCI_CDA_STATUS_TYPE_TRACK:
        if (!withTrack)
            return MCIERR_MISSING_PARAMETER;
        // Needs a track, since the type belongs to one track.
        params->dwReturn = toc.Track(track).Audio ? MCI_CDA_TRACK_AUDIO : MCI_CDA_TRACK_OTHER;
        return 0;
    default:
        return MCIERR_UNSUPPORTED_FUNCTION;
    }
}

// Plays from the current position to the frame before the lead-out unless from or to are given;
// the range must lie inside the disc and run forward.
MCIERROR Play(MCIDEVICEID id, TDevice& device, std::uint32_t flags, MCI_PLAY_PARMS* params) {
    if (!params && (flags & (MCI_NOTIFY | MCI_FROM | MCI_TO)))
        return MCIERR_NULL_PARAMETER_BLOCK;
    TCdDrive* drive = device.Drive;
    const TCdStatus status = drive->Status();
    TCdToc toc;
    if (!HasDisc(status) || !drive->ReadToc(toc) || toc.Tracks.empty())
        return MCIERR_HARDWARE;
    std::int32_t from = status.Position;
    std::int32_t to = toc.LeadOut - 1;
    if (flags & MCI_FROM)
        if (MCIERROR error = TimeToFrame(device.TimeFormat, params->dwFrom, toc, from))
            return error;
    if (flags & MCI_TO)
        if (MCIERROR error = TimeToFrame(device.TimeFormat, params->dwTo, toc, to))
            return error;
    if (from < toc.StartOf(toc.FirstTrack) || to > toc.LeadOut || from > to)
        return MCIERR_OUTOFRANGE;
    TDriveSlot& slot = State().DriveSlots[drive];
    // A running play's notice ends before the new one starts: superseded when the new play asks
    // for its own notice, aborted when not.
    EndPending(slot, (flags & MCI_NOTIFY) ? MCI_NOTIFY_SUPERSEDED : MCI_NOTIFY_ABORTED);
    if (!drive->Play(from, to))
        return MCIERR_HARDWARE;
    // The notice is kept in the drive's slot and posted by OnPlayEnd when the drive reports the
    // range finished.
    if (flags & MCI_NOTIFY) {
        slot.Pending.Target = Callback(params);
        slot.Pending.Device = id;
        slot.Pending.Active = true;
    }
    return 0;
}

// Pause, resume and stop: a command on the disc with an optional notice of its own.
MCIERROR Transport(unsigned message, TDevice& device, MCIDEVICEID id, std::uint32_t flags,
                   void* params) {
    if (!params && (flags & MCI_NOTIFY))
        return MCIERR_NULL_PARAMETER_BLOCK;
    TCdDrive* drive = device.Drive;
    if (!HasDisc(drive->Status()))
        return MCIERR_HARDWARE;
    TDriveSlot& slot = State().DriveSlots[drive];
    bool ok = true;
    // Pause and resume leave the play's notice waiting, since the play continues; stop ends it as
    // aborted.
    if (message == MCI_PAUSE) {
        ok = drive->Pause();
    } else if (message == MCI_RESUME) {
        ok = drive->Resume();
    } else {
        EndPending(slot, MCI_NOTIFY_ABORTED);
        ok = drive->Stop();
    }
    if (!ok)
        return MCIERR_HARDWARE;
    // A transport command's own notice is posted at once, separate from the play's notice.
    if (flags & MCI_NOTIFY)
        Post(Callback(params), MCI_NOTIFY_SUCCESSFUL, id);
    return 0;
}

MCIERROR Seek(TDevice& device, MCIDEVICEID id, std::uint32_t flags, MCI_SEEK_PARMS* params) {
    if (!params && (flags & (MCI_NOTIFY | MCI_TO)))
        return MCIERR_NULL_PARAMETER_BLOCK;
    // Exactly one of start, end and to must be given.
    const int targets = ((flags & MCI_SEEK_TO_START) ? 1 : 0) +
                        ((flags & MCI_SEEK_TO_END) ? 1 : 0) + ((flags & MCI_TO) ? 1 : 0);
    if (targets == 0)
        return MCIERR_MISSING_PARAMETER;
    if (targets > 1)
        return MCIERR_FLAGS_NOT_COMPATIBLE;
    TCdDrive* drive = device.Drive;
    TCdToc toc;
    if (!HasDisc(drive->Status()) || !drive->ReadToc(toc) || toc.Tracks.empty())
        return MCIERR_HARDWARE;
    // Start is the first track's start and end the lead-out frame; a given time must land in the
    // same range.
    std::int32_t frame = toc.StartOf(toc.FirstTrack);
    if (flags & MCI_SEEK_TO_END)
        frame = toc.LeadOut;
    if (flags & MCI_TO) {
        if (MCIERROR error = TimeToFrame(device.TimeFormat, params->dwTo, toc, frame))
            return error;
        if (frame < toc.StartOf(toc.FirstTrack) || frame > toc.LeadOut)
            return MCIERR_OUTOFRANGE;
    }
    // Seeking ends the running play, so its notice is aborted.
    EndPending(State().DriveSlots[drive], MCI_NOTIFY_ABORTED);
    if (!drive->Seek(frame))
        return MCIERR_HARDWARE;
    if (flags & MCI_NOTIFY)
        Post(Callback(params), MCI_NOTIFY_SUCCESSFUL, id);
    return 0;
}

MCIERROR Set(TDevice& device, MCIDEVICEID id, std::uint32_t flags, MCI_SET_PARMS* params) {
    if (!params && (flags & (MCI_NOTIFY | MCI_SET_TIME_FORMAT)))
        return MCIERR_NULL_PARAMETER_BLOCK;
    if ((flags & MCI_SET_DOOR_OPEN) && (flags & MCI_SET_DOOR_CLOSED))
        return MCIERR_FLAGS_NOT_COMPATIBLE;
    TCdDrive* drive = device.Drive;
    // The format is checked before it is stored, and it applies to this device only.
    if (flags & MCI_SET_TIME_FORMAT) {
        const std::uint32_t format = params->dwTimeFormat;
        if (format != MCI_FORMAT_MILLISECONDS && format != MCI_FORMAT_MSF &&
            format != MCI_FORMAT_TMSF)
            return MCIERR_BAD_TIME_FORMAT;
        device.TimeFormat = format;
    }
    // Doors are refused on drives that cannot eject; opening the door ends a running play's
    // notice, closing it has none to end.
    if (flags & (MCI_SET_DOOR_OPEN | MCI_SET_DOOR_CLOSED)) {
        if (!drive->CanEject())
            return MCIERR_UNSUPPORTED_FUNCTION;
        if (flags & MCI_SET_DOOR_OPEN) {
            EndPending(State().DriveSlots[drive], MCI_NOTIFY_ABORTED);
            if (!drive->OpenDoor())
                return MCIERR_HARDWARE;
        } else if (!drive->CloseDoor()) {
            return MCIERR_HARDWARE;
        }
    }
    if (flags & MCI_NOTIFY)
        Post(Callback(params), MCI_NOTIFY_SUCCESSFUL, id);
    return 0;
}

MCIERROR GetDevCaps(TDevice& device, std::uint32_t flags, MCI_GETDEVCAPS_PARMS* params) {
    if (!params)
        return MCIERR_NULL_PARAMETER_BLOCK;
    if (!(flags & MCI_GETDEVCAPS_ITEM))
        return MCIERR_MISSING_PARAMETER;
    // Every answer is fixed except eject, which asks the drive.
    switch (params->dwItem) {
    case MCI_GETDEVCAPS_CAN_PLAY:
    case MCI_GETDEVCAPS_HAS_AUDIO:
        params->dwReturn = 1;
        return 0;
    case MCI_GETDEVCAPS_CAN_EJECT:
        params->dwReturn = device.Drive->CanEject() ? 1 : 0;
        return 0;
    case MCI_GETDEVCAPS_DEVICE_TYPE:
        params->dwReturn = MCI_DEVTYPE_CD_AUDIO;
        return 0;
    case MCI_GETDEVCAPS_CAN_RECORD:
    case MCI_GETDEVCAPS_HAS_VIDEO:
    case MCI_GETDEVCAPS_USES_FILES:
    case MCI_GETDEVCAPS_COMPOUND_DEVICE:
    case MCI_GETDEVCAPS_CAN_SAVE:
        params->dwReturn = 0;
        return 0;
    default:
        return MCIERR_UNSUPPORTED_FUNCTION;
    }
}

MCIERROR Info(TDevice& device, std::uint32_t flags, MCI_INFO_PARMS* params) {
    if (!params || !params->lpstrReturn)
        return MCIERR_NULL_PARAMETER_BLOCK;
    std::string text;
    if (flags & MCI_INFO_PRODUCT) {
        text = "CD Audio";
    } else if (flags & MCI_INFO_MEDIA_IDENTITY) {
        TCdToc toc;
        if (!HasDisc(device.Drive->Status()) || !device.Drive->ReadToc(toc) || toc.Tracks.empty())
            return MCIERR_HARDWARE;
        // The identity is the decimal text of MciMediaIdentity.
        text = std::to_string(MciMediaIdentity(toc));
    } else if (flags & MCI_INFO_MEDIA_UPC) {
        return MCIERR_UNSUPPORTED_FUNCTION;
    } else {
        return MCIERR_MISSING_PARAMETER;
    }
    // The buffer must also hold the terminating NUL: "CD Audio" has 8 characters and needs
    // dwRetSize of at least 9.
    if (params->dwRetSize <= text.size())
        return MCIERR_PARAM_OVERFLOW;
    std::memcpy(params->lpstrReturn, text.c_str(), text.size() + 1);
    return 0;
}

} // namespace

// ---- interface

QEvent::Type TMciNotifyEvent::EventType() {
    // Registered on the first call; later calls return the same type.
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}

std::uint32_t MciFramesToMs(std::int32_t frame) {
    // Milliseconds from frames at 75 a second, plus 1: frame 0 gives 1 and frame 75 gives 1001.
    return std::uint32_t(std::int64_t(frame) * 1000 / 75 + 1);
}

std::int32_t MciMsToFrames(std::uint32_t ms) {
    // Takes the 1 back off and rounds to the nearest frame: 1001 ms gives (1000 * 75 + 500) / 1000
    // = 75 frames and 0 ms gives 0.
    return std::int32_t((std::int64_t(ms) - 1) * 75 + 500) / 1000;
}

std::uint32_t MciMediaIdentity(const TCdToc& toc) {
    std::uint32_t identity = 0;
    // Adds every track start packed as minute << 16, second << 8 and frame.
    for (const auto& track : toc.Tracks)
        identity += std::uint32_t(track.Start / 4500) << 16 |
                    std::uint32_t(track.Start / 75 % 60) << 8 | std::uint32_t(track.Start % 75);
    // Discs with one or two tracks also add the first start's frame part and their length from the
    // first track to the lead-out; a single track at 150 with the lead-out at 225150 gives 512 + 0
    // + 225000 = 225512.
    if (toc.Tracks.size() < 3 && !toc.Tracks.empty()) {
        const std::int32_t first = toc.Tracks.front().Start;
        identity += std::uint32_t(first % 75) + std::uint32_t(toc.LeadOut - first);
    }
    return identity;
}

MCIERROR mciSendCommand(MCIDEVICEID id, unsigned message, std::uint32_t flags, void* params) {
    // The mutex is held for the whole command, so commands from different threads run one after
    // another.
    std::lock_guard lock(State().Mutex);
    // Open comes before the lookup because it has no device id yet; every other message needs an
    // open id.
    if (message == MCI_OPEN)
        return Open(flags, static_cast<MCI_OPEN_PARMS*>(params));
    auto it = State().Devices.find(id);
    if (it == State().Devices.end())
        return MCIERR_INVALID_DEVICE_ID;
    TDevice& device = it->second;
    switch (message) {
    case MCI_CLOSE:
        return Close(id, TDevice(device), flags, params);
    case MCI_STATUS:
        return Status(device, flags, static_cast<MCI_STATUS_PARMS*>(params));
    case MCI_PLAY:
        return Play(id, device, flags, static_cast<MCI_PLAY_PARMS*>(params));
    case MCI_PAUSE:
    case MCI_RESUME:
    case MCI_STOP:
        return Transport(message, device, id, flags, params);
    case MCI_SEEK:
        return Seek(device, id, flags, static_cast<MCI_SEEK_PARMS*>(params));
    case MCI_SET:
        return Set(device, id, flags, static_cast<MCI_SET_PARMS*>(params));
    case MCI_GETDEVCAPS:
        return GetDevCaps(device, flags, static_cast<MCI_GETDEVCAPS_PARMS*>(params));
    case MCI_INFO:
        return Info(device, flags, static_cast<MCI_INFO_PARMS*>(params));
    default:
        return MCIERR_UNRECOGNIZED_COMMAND;
    }
}

std::string mciGetErrorString(MCIERROR error) {
    switch (error) {
    case 0:
        return "The specified command was carried out.";
    case MCIERR_INVALID_DEVICE_ID:
        return "Invalid MCI device ID. Use the ID returned when opening the MCI device.";
    case MCIERR_UNRECOGNIZED_COMMAND:
        return "The specified command is not recognized by the driver.";
    case MCIERR_HARDWARE:
        return "There is a problem with your media device. Make sure it is working correctly or "
               "contact the device manufacturer.";
    case MCIERR_INVALID_DEVICE_NAME:
        return "The specified device is not open or is not recognized by MCI.";
    case MCIERR_PARAM_OVERFLOW:
        return "The output string was too large to fit in the return buffer. Increase the size "
               "of the buffer.";
    case MCIERR_MISSING_PARAMETER:
        return "The specified command requires a parameter. Please supply one.";
    case MCIERR_UNSUPPORTED_FUNCTION:
        return "The MCI device you are using does not support the specified command.";
    case MCIERR_DEVICE_NOT_READY:
        return "The device is not ready.";
    case MCIERR_OUTOFRANGE:
        return "The specified parameter is out of range for the specified command.";
    case MCIERR_FLAGS_NOT_COMPATIBLE:
        return "The specified parameters cannot be used together.";
    case MCIERR_MUST_USE_SHAREABLE:
        return "The device is already in use by another application.";
    case MCIERR_BAD_TIME_FORMAT:
        return "The specified time format is invalid.";
    case MCIERR_NULL_PARAMETER_BLOCK:
        return "A null parameter block was passed to MCI.";
    default:
        // Codes with no text here are named by their number.
        return "Unknown MCI error " + std::to_string(error) + ".";
    }
}

// The text of the calling thread's last failed open, empty when that open gave no reason.
std::string MciLastOpenFailure() {
    return lastOpenFailure;
}
