// The drive backends behind the CD audio device: a real CD-ROM drive or a virtual drive
// playing a disc image. Positions are absolute frames (1/75 s) as the table of contents
// gives them: the first track of a normal disc starts at frame 150.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class QObject;

struct TCdTrack {
    std::int32_t Start = 0; // absolute frame
    bool Audio = true;
};

struct TCdToc {
    int FirstTrack = 1;
    std::vector<TCdTrack> Tracks; // FirstTrack, FirstTrack + 1, ...
    std::int32_t LeadOut = 0;     // absolute frame after the last track

    int LastTrack() const { return FirstTrack + int(Tracks.size()) - 1; }
    bool HasTrack(int track) const { return track >= FirstTrack && track <= LastTrack(); }
    const TCdTrack& Track(int track) const { return Tracks.at(std::size_t(track - FirstTrack)); }
    // Start of the track, or the lead-out for the track after the last.
    std::int32_t StartOf(int track) const;
    // The track under an absolute frame (the first track before its start).
    int TrackAt(std::int32_t frame) const;
    // Where the music of a track ends (exclusive): the next track's start, except for the last
    // audio track before a data track (an Enhanced CD), which ends with the audio session,
    // SessionGap frames before the data track. -1 for the last track of the disc.
    std::int32_t AudioEndOf(int track) const;
    static constexpr std::int32_t SessionGap = 11400; // lead-out, lead-in and pregap between
};

enum class TCdState { NoDisc, DoorOpen, Stopped, Playing, Paused };

struct TCdStatus {
    TCdState State = TCdState::NoDisc;
    std::int32_t Position = 0; // absolute frame of the head
};

// A drive that cannot be opened or answered with an operating-system failure.
class ECdDriveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TCdDrive {
public:
    virtual ~TCdDrive() = default;

    // The device path, or the disc image of a virtual drive.
    virtual std::string Device() const = 0;
    // Takes the drive for use; throws ECdDriveError naming the device and the remedy.
    virtual void Acquire() = 0;
    virtual void Release() = 0;

    virtual TCdStatus Status() = 0;
    // False when no disc is loaded or the table of contents cannot be read.
    virtual bool ReadToc(TCdToc& toc) = 0;
    // The volume label: "Audio CD" for a disc without data tracks, otherwise the label of its
    // file system (empty when it has none). Empty with no disc.
    virtual std::string VolumeLabel() = 0;
    virtual bool CanEject() = 0;

    // Plays the frames from..to-1; the end handler runs (on the thread that owns the drive)
    // when the play reaches "to" on its own.
    virtual bool Play(std::int32_t from, std::int32_t to) = 0;
    virtual bool Pause() = 0;
    virtual bool Resume() = 0;
    virtual bool Stop() = 0;
    virtual bool Seek(std::int32_t frame) = 0;
    virtual bool OpenDoor() = 0;
    virtual bool CloseDoor() = 0;

    void SetPlayEndHandler(std::function<void()> handler) { m_playEnd = std::move(handler); }

protected:
    void PlayEnded() {
        if (m_playEnd)
            m_playEnd();
    }

private:
    std::function<void()> m_playEnd;
};

// Time for virtual drives: the real clock in the player, a manual one in tests.
class TCdClock {
public:
    virtual ~TCdClock() = default;
    virtual std::int64_t NowMs() = 0;
    // Runs fn once the clock reaches "at" (milliseconds); returns an id for Cancel.
    virtual int Schedule(std::int64_t at, std::function<void()> fn) = 0;
    virtual void Cancel(int id) = 0;
};

// Wall-clock time; scheduled calls run from the event loop of the creating thread.
std::shared_ptr<TCdClock> MakeRealCdClock();

// A clock that moves only when Advance is called; due calls run inside Advance, in time order.
class TManualCdClock : public TCdClock {
public:
    std::int64_t NowMs() override { return m_now; }
    int Schedule(std::int64_t at, std::function<void()> fn) override;
    void Cancel(int id) override;
    void Advance(std::int64_t ms);

private:
    struct TDue {
        std::int64_t At;
        std::function<void()> Fn;
    };
    std::int64_t m_now = 0;
    int m_nextId = 1;
    std::map<int, TDue> m_due;
};
