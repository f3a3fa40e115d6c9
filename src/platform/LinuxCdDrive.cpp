/*
 * Drives a Linux CD-ROM device through its ioctls and keeps its own record of the disc: a cached
 * table of contents and volume label, dropped by Forget when the disc goes or changes, and a head
 * frame that stands for the position between plays. Handle supplies the descriptor that Acquire
 * opened, or a temporary one that TFd closes, so Status, ReadToc, VolumeLabel and CanEject work
 * before Acquire; Play, Pause, Resume, Stop, Seek and the door calls need Acquire first. Play
 * starts the drive and a 250 ms timer that calls Status, and Status notices the end of the range
 * and calls PlayEnded. All positions are absolute frames: the drive's LBA plus LeadIn.
 */
#include "platform/LinuxCdDrive.h"

#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Frames added to every LBA the drive reports, 150 frames being 2 seconds at 75 frames a second:
// LBA 0 becomes frame 150, which Msf writes as 00:02:00.
constexpr std::int32_t LeadIn = 150;

// O_NONBLOCK lets the open succeed with the tray open or no disc inside, so Status can still
// report those states.
int OpenDevice(const std::string& device) {
    return ::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// Splits an absolute frame at 75 frames a second and 60 seconds a minute; for example 4650 gives
// minute 1 (4650 / 4500), second 2 (62 % 60) and frame 0.
cdrom_msf0 Msf(std::int32_t frame) {
    cdrom_msf0 msf{};
    msf.minute = std::uint8_t(frame / 4500);
    msf.second = std::uint8_t(frame / 75 % 60);
    msf.frame = std::uint8_t(frame % 75);
    return msf;
}

} // namespace

// Holds a descriptor that Handle opened only for one call and closes it when the caller returns;
// it stays at -1 when the acquired descriptor was used, so that one is never closed here.
class TLinuxCdDrive::TFd {
public:
    ~TFd() {
        if (fd >= 0)
            ::close(fd);
    }
    int fd = -1;
};

TLinuxCdDrive::TLinuxCdDrive(std::string device) : m_device(std::move(device)) {}

TLinuxCdDrive::~TLinuxCdDrive() {
    if (m_fd >= 0)
        ::close(m_fd);
}

// EACCES and EPERM name the group that owns the device node, found through stat and getgrgid, and
// fall back to "cdrom" when either lookup fails; other errors get only the strerror text unless
// they mean the device is absent.
std::string TLinuxCdDrive::OpenFailureText(const std::string& device, int error) {
    std::string text = "cannot open " + device + ": " + std::strerror(error);
    if (error == EACCES || error == EPERM) {
        std::string group = "cdrom";
        struct stat st {};
        if (::stat(device.c_str(), &st) == 0)
            if (const struct group* owner = ::getgrgid(st.st_gid))
                group = owner->gr_name;
        text += ". Your user may not use the drive: add it to the group \"" + group +
                "\" (sudo usermod -aG " + group + " $USER), then log out and in again";
    } else if (error == ENOENT || error == ENXIO || error == ENODEV) {
        text += ". The drive is not connected";
    }
    return text;
}

// Calling it again while the descriptor is open does nothing; a failed open throws ECdDriveError
// with the text from OpenFailureText.
void TLinuxCdDrive::Acquire() {
    if (m_fd >= 0)
        return;
    m_fd = OpenDevice(m_device);
    if (m_fd < 0)
        throw ECdDriveError(OpenFailureText(m_device, errno));
}

void TLinuxCdDrive::Release() {
    // The poll timer is stopped first so that no Status tick runs on a closed descriptor.
    if (m_poll)
        m_poll->stop();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

int TLinuxCdDrive::Handle(TFd& temporary) {
    if (m_fd >= 0)
        return m_fd;
    temporary.fd = OpenDevice(m_device);
    return temporary.fd;
}

// Zeroing the head makes the next ReadToc, direct or through Status, place it at the first track
// of whatever disc is found.
void TLinuxCdDrive::Forget() {
    m_toc.reset();
    m_label.reset();
    m_head = 0;
}

TCdStatus TLinuxCdDrive::Status() {
    TCdStatus status;
    TFd temporary;
    const int fd = Handle(temporary);
    if (fd < 0) {
        Forget();
        return status;
    }
    // An open tray, an empty drive or a drive that is not ready drops the cache and ends any play
    // without calling PlayEnded.
    const int drive = ::ioctl(fd, CDROM_DRIVE_STATUS, CDSL_CURRENT);
    if (drive == CDS_TRAY_OPEN || drive == CDS_NO_DISC || drive == CDS_DRIVE_NOT_READY) {
        Forget();
        const bool wasPlaying = m_playing;
        m_playing = false;
        if (wasPlaying && m_poll)
            m_poll->stop();
        status.State = drive == CDS_TRAY_OPEN ? TCdState::DoorOpen : TCdState::NoDisc;
        return status;
    }
    // A changed disc must not be described by the old table or label, so they are dropped before
    // anything is read.
    if (::ioctl(fd, CDROM_MEDIA_CHANGED, CDSL_CURRENT) > 0)
        Forget();
    cdrom_subchnl channel{};
    channel.cdsc_format = CDROM_LBA;
    // In LBA format the subchannel gives both the audio status and the absolute position of a
    // running play.
    const bool haveChannel = ::ioctl(fd, CDROMSUBCHNL, &channel) == 0;
    // When neither the subchannel nor the drive status vouches for a disc, a readable table of
    // contents decides; without one the status keeps its default state.
    if (!haveChannel && drive != CDS_DISC_OK) {
        TCdToc toc;
        if (!ReadToc(toc))
            return status; // no disc that can be read
    }
    status.State = TCdState::Stopped;
    // A zero head means no position is known yet; ReadToc sets it as a side effect.
    if (m_head == 0) {
        TCdToc toc;
        ReadToc(toc); // places the head at the first track
    }
    status.Position = m_head;
    if (haveChannel && (channel.cdsc_audiostatus == CDROM_AUDIO_PLAY ||
                        channel.cdsc_audiostatus == CDROM_AUDIO_PAUSED)) {
        status.State =
            channel.cdsc_audiostatus == CDROM_AUDIO_PLAY ? TCdState::Playing : TCdState::Paused;
        status.Position = channel.cdsc_absaddr.lba + LeadIn;
        m_head = status.Position;
        return status;
    }
    // Some drives answer "no status" for a moment after a play was started.
    const bool settling =
        std::chrono::steady_clock::now() - m_playStarted < std::chrono::seconds(2);
    // For 2 seconds after Play, a drive that reports no audio status still counts as playing,
    // unless it already says the play completed.
    if (m_playing && settling &&
        !(haveChannel && channel.cdsc_audiostatus == CDROM_AUDIO_COMPLETED)) {
        status.State = TCdState::Playing;
        return status;
    }
    // Reached once a play is no longer reported: the timer stops, the head is put at the range's
    // end and PlayEnded tells the owner, which happens once because m_playing is cleared first.
    if (m_playing) {
        // The drive finished the range (or gave up): the head stands at its end.
        m_playing = false;
        if (m_poll)
            m_poll->stop();
        m_head = m_playTo;
        status.Position = m_head;
        PlayEnded();
    }
    return status;
}

// Serves the cached table when there is one; otherwise reads the header, then one entry per track
// and a last one for the lead-out. A header with a first track below 1, a last track before the
// first or above 99 is refused; for tracks 1 to 12 the loop runs 13 times, the 13th asking for
// CDROM_LEADOUT.
bool TLinuxCdDrive::ReadToc(TCdToc& toc) {
    if (m_toc) {
        toc = *m_toc;
        return true;
    }
    TFd temporary;
    const int fd = Handle(temporary);
    if (fd < 0)
        return false;
    cdrom_tochdr header{};
    if (::ioctl(fd, CDROMREADTOCHDR, &header) != 0 || header.cdth_trk0 < 1 ||
        header.cdth_trk1 < header.cdth_trk0 || header.cdth_trk1 > 99)
        return false;
    TCdToc result;
    result.FirstTrack = header.cdth_trk0;
    for (int track = header.cdth_trk0; track <= header.cdth_trk1 + 1; ++track) {
        cdrom_tocentry entry{};
        entry.cdte_track = std::uint8_t(track > header.cdth_trk1 ? CDROM_LEADOUT : track);
        entry.cdte_format = CDROM_LBA;
        if (::ioctl(fd, CDROMREADTOCENTRY, &entry) != 0)
            return false;
        const std::int32_t start = entry.cdte_addr.lba + LeadIn;
        if (track > header.cdth_trk1) {
            result.LeadOut = start;
        } else {
            TCdTrack t;
            t.Start = start;
            // The control field marks data tracks; every other track counts as audio.
            t.Audio = !(entry.cdte_ctrl & CDROM_DATA_TRACK);
            result.Tracks.push_back(t);
        }
    }
    m_toc = result;
    // Only the first read after a Forget moves the head, so a known position survives later reads.
    if (m_head == 0)
        m_head = result.Tracks.front().Start;
    toc = result;
    return true;
}

// The label is cached like the table, including an empty one from a failed read, until Forget
// drops it.
std::string TLinuxCdDrive::VolumeLabel() {
    if (m_label)
        return *m_label;
    TCdToc toc;
    if (!ReadToc(toc))
        return "";
    const TCdTrack* data = nullptr;
    for (const auto& track : toc.Tracks)
        if (!track.Audio) {
            data = &track;
            break;
        }
    std::string label;
    if (!data) {
        // A disc with no data track has no file system to read a name from.
        label = "Audio CD";
    } else {
        // The ISO 9660 primary volume descriptor: sector 16 of the data track.
        TFd temporary;
        const int fd = Handle(temporary);
        char descriptor[2048] = {};
        // The track start is turned back into an LBA, 16 sectors are added and each sector is 2048
        // bytes: a data track at frame 150 gives LBA 0 and offset 32768.
        const off_t offset = off_t(data->Start - LeadIn + 16) * 2048;
        if (fd >= 0 && ::pread(fd, descriptor, sizeof descriptor, offset) == sizeof descriptor &&
            std::memcmp(descriptor + 1, "CD001", 5) == 0) {
            // The volume identifier is 32 bytes at offset 40 of the descriptor, padded with spaces
            // or NULs that are trimmed from its end.
            label.assign(descriptor + 40, 32);
            while (!label.empty() && (label.back() == ' ' || label.back() == '\0'))
                label.pop_back();
        }
    }
    m_label = label;
    return label;
}

bool TLinuxCdDrive::CanEject() {
    TFd temporary;
    const int fd = Handle(temporary);
    if (fd < 0)
        return false;
    const int capabilities = ::ioctl(fd, CDROM_GET_CAPABILITY, 0);
    // A failed ioctl returns a negative value, which counts as no eject.
    return capabilities >= 0 && (capabilities & CDC_OPEN_TRAY);
}

// Needs the acquired descriptor; the absolute frames are sent as start and end MSF, and the head,
// the end and the start time are recorded for Status to follow the play.
bool TLinuxCdDrive::Play(std::int32_t from, std::int32_t to) {
    if (m_fd < 0)
        return false;
    cdrom_msf range{};
    const cdrom_msf0 start = Msf(from);
    const cdrom_msf0 end = Msf(to);
    range.cdmsf_min0 = start.minute;
    range.cdmsf_sec0 = start.second;
    range.cdmsf_frame0 = start.frame;
    range.cdmsf_min1 = end.minute;
    range.cdmsf_sec1 = end.second;
    range.cdmsf_frame1 = end.frame;
    if (::ioctl(m_fd, CDROMPLAYMSF, &range) != 0)
        return false;
    m_head = from;
    m_playTo = to;
    m_playing = true;
    m_playStarted = std::chrono::steady_clock::now();
    // The timer is made on the first play and reused; each tick calls Status, which is what finds
    // the end of the range.
    if (!m_poll) {
        m_poll = std::make_unique<QTimer>();
        m_poll->setInterval(250);
        QObject::connect(m_poll.get(), &QTimer::timeout, [this] { Status(); });
    }
    m_poll->start();
    return true;
}

bool TLinuxCdDrive::Pause() {
    // Without a running play there is nothing to pause, so this succeeds without asking the drive;
    // Resume follows the same rule.
    return m_fd >= 0 && (!m_playing || ::ioctl(m_fd, CDROMPAUSE) == 0);
}

bool TLinuxCdDrive::Resume() {
    return m_fd >= 0 && (!m_playing || ::ioctl(m_fd, CDROMRESUME) == 0);
}

bool TLinuxCdDrive::Stop() {
    if (m_fd < 0)
        return false;
    // Status runs before m_playing is cleared, so a play in progress leaves the head where the
    // drive stood.
    Status(); // keeps the head where the play stands
    m_playing = false;
    if (m_poll)
        m_poll->stop();
    ::ioctl(m_fd, CDROMSTOP);
    return true;
}

// The drive is not moved: the head is set, and a later Play that gives no start begins there
// through Status's position.
bool TLinuxCdDrive::Seek(std::int32_t frame) {
    if (!Stop())
        return false;
    m_head = frame;
    return true;
}

bool TLinuxCdDrive::OpenDoor() {
    if (m_fd < 0)
        return false;
    m_playing = false;
    if (m_poll)
        m_poll->stop();
    ::ioctl(m_fd, CDROM_LOCKDOOR, 0);
    Forget();
    return ::ioctl(m_fd, CDROMEJECT) == 0;
}

bool TLinuxCdDrive::CloseDoor() {
    if (m_fd < 0)
        return false;
    // The disc may be replaced while the tray is out, so nothing cached is kept.
    Forget();
    m_head = 0;
    return ::ioctl(m_fd, CDROMCLOSETRAY) == 0;
}
