// The virtual CD drive: a disc image described by a cue sheet with its BIN file, played in
// time against a clock. Used when a machine has no drive, by tests, and by --cd FILE.cue.
#pragma once

#include "platform/CdAudioOutput.h"
#include "platform/CdDrive.h"

#include <memory>
#include <stdexcept>
#include <string>

// An unreadable or malformed cue sheet; the message names the file and, when it applies, the
// line ("disc.cue:7: ...").
class ECueSheetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TCueSheet {
    TCdToc Toc;
    // Where each track's sectors lie: its file and the sector of its INDEX 01 there.
    struct TSource {
        std::string File;
        long long Sector = 0;
        int SectorSize = 2352;
    };
    std::vector<TSource> Sources;
    std::string DataFile;     // the first FILE, resolved against the cue sheet's folder
    int DataSectorSize = 0;   // bytes per sector of the first data track, 0 without data track
    long long DataOffset = 0; // byte offset of the first data track in DataFile
};

// Reads a cue sheet and sizes its data files: each track starts at its INDEX 01, the
// lead-out follows the last file (file size / sector size + 150, plus any gaps).
TCueSheet ParseCueSheet(const std::string& path);

// The audio of the frames from..to-1 of an image: file stretches of audio tracks, silence for
// data tracks and for frames no file holds.
std::vector<TCdAudioPiece> AudioPieces(const TCueSheet& sheet, std::int32_t from, std::int32_t to);

class TVirtualCdDrive : public TCdDrive {
public:
    explicit TVirtualCdDrive(std::shared_ptr<TCdClock> clock);
    ~TVirtualCdDrive() override;

    // Puts a disc image in the tray and closes the door.
    void Insert(const std::string& cuePath);
    void Insert(const TCdToc& toc, const std::string& name = "virtual disc");
    // Opens the door and takes the disc out of the tray.
    void Remove();
    const std::string& ImagePath() const { return m_name; }
    bool DoorOpen() const { return m_doorOpen; }
    // Drives without eject (door commands fail).
    void SetCanEject(bool canEject) { m_canEject = canEject; }
    // Sound for plays of images (none by default).
    void SetAudioOutput(std::unique_ptr<TCdAudioOutput> output) { m_output = std::move(output); }
    // A slow drive: every reading of the media state, the table of contents, the label and the
    // CD-Text takes ms milliseconds (0 by default; TUNORA_VIRTUAL_CD_DELAY_MS for the images
    // the player is given).
    void SetReadDelayMs(int ms) { m_readDelayMs = ms; }
    int ReadDelayMs() const { return m_readDelayMs; }
    // Waits as long as a reading of this drive takes.
    void WaitAsItReads() const;

    std::string Device() const override { return m_name; }
    void Acquire() override {}
    void Release() override {}
    TCdStatus Status() override;
    bool ReadToc(TCdToc& toc) override;
    std::string VolumeLabel() override;
    bool CanEject() override { return m_canEject; }
    bool Play(std::int32_t from, std::int32_t to) override;
    bool Pause() override;
    bool Resume() override;
    bool Stop() override;
    bool Seek(std::int32_t frame) override;
    bool OpenDoor() override;
    bool CloseDoor() override;

private:
    bool Loaded() const { return m_hasDisc && !m_doorOpen; }
    void Update(); // moves the head of a running play; ends it at "to"
    void Halt();   // stops a running play where it is
    void ScheduleEnd();

    std::shared_ptr<TCdClock> m_clock;
    std::string m_name;
    TCueSheet m_sheet;
    bool m_hasDisc = false;
    bool m_doorOpen = false;
    bool m_canEject = true;
    TCdState m_state = TCdState::NoDisc;
    std::int32_t m_head = 0;
    std::int32_t m_playFrom = 0;
    std::int32_t m_playTo = 0;
    std::int64_t m_playStart = 0; // clock time at which the head stood at m_playFrom
    int m_endTimer = 0;
    std::unique_ptr<TCdAudioOutput> m_output;
    int m_readDelayMs = 0;
};
