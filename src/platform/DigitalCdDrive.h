// A CD drive that plays digitally: the audio sectors are read (through libcdio) and played
// through the sound output, while the drive behind it answers everything else (status, table
// of contents, label, door). With digital playback switched off, or for a disc libcdio
// cannot read, the drive behind plays as before.
#pragma once

#include "platform/CdDrive.h"
#include "platform/CdStreamPlayer.h"

#include <functional>
#include <memory>
#include <string>

class QObject;

class TDigitalCdDrive : public TCdDrive {
public:
    // makeReader opens the reader of the disc now in the drive; null when it cannot.
    using TReaderFactory = std::function<std::shared_ptr<TCdSectorReader>(std::string& error)>;
    TDigitalCdDrive(std::shared_ptr<TCdDrive> inner, TReaderFactory makeReader);
    ~TDigitalCdDrive() override;

    // Readers of libcdio over the drive's device (paranoia reads) or a cue sheet (plain).
    static TReaderFactory CdioReader(const std::string& source, TCdReadMode mode);

    TCdDrive& Inner() { return *m_inner; }
    // The digital play now running, if any (tests look at its samples).
    const TCdStreamPlayer* Stream() const { return m_stream.get(); }

    std::string Device() const override { return m_inner->Device(); }
    void Acquire() override { m_inner->Acquire(); }
    void Release() override;
    TCdStatus Status() override;
    bool ReadToc(TCdToc& toc) override { return m_inner->ReadToc(toc); }
    std::string VolumeLabel() override { return m_inner->VolumeLabel(); }
    bool CanEject() override { return m_inner->CanEject(); }
    bool Play(std::int32_t from, std::int32_t to) override;
    bool Pause() override;
    bool Resume() override;
    bool Stop() override;
    bool Seek(std::int32_t frame) override;
    bool OpenDoor() override;
    bool CloseDoor() override;

private:
    void EndStream(); // stops a digital play, leaving the head where the sound stood
    void Ended(int generation);
    bool InnerPlays(); // the drive behind plays (or pauses) through its own output
    bool PlayInner(std::int32_t from, std::int32_t to);

    std::shared_ptr<TCdDrive> m_inner;
    TReaderFactory m_makeReader;
    std::shared_ptr<TCdSectorReader> m_reader;
    TCdToc m_readerToc; // the disc the reader was opened for
    std::unique_ptr<TCdStreamPlayer> m_stream;
    std::int32_t m_playTo = 0;
    // Where the head stands after a digital play; the drive behind does not know.
    std::int32_t m_head = 0;
    bool m_haveHead = false;
    // The stream is held after a Stop, or has played its range out (its last samples may
    // still sound): the drive stands stopped at m_head, and a play from there goes on in the
    // same stream without losing, repeating or leaving out a sample.
    bool m_parked = false;
    int m_generation = 0;
    std::unique_ptr<QObject> m_context; // delivers the end of a play to the owner's thread
};
