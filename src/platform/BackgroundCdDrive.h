// A drive read on a thread of its own. A real drive takes seconds to answer while it spins up
// or reads a new disc; the thread that asks (the window's) must not wait for it. Here the
// drive's thread reads the media state, the table of contents, the volume label and the
// CD-Text, keeps what it read and says when it changed; every question is answered at once
// from what was kept, and every command is queued to the drive's thread in order. Between two
// readings the position of a running play moves on with the clock.
#pragma once

#include "platform/CdDrive.h"
#include "platform/CdText.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class QThread;
class QTimer;

class TBackgroundCdDrive : public TCdDrive {
public:
    using TFactory = std::function<std::shared_ptr<TCdDrive>()>;
    // makeInner runs on the drive's thread, so that the drive's own timers live there. The
    // drive is read at once and then every pollMs (its media state: a disc put in or taken
    // out). The end of a play is reported on the constructing thread. checkAccess, when set,
    // tells at once whether the drive can be taken (throws ECdDriveError otherwise).
    TBackgroundCdDrive(std::string device, TFactory makeInner,
                       std::function<void()> checkAccess = nullptr, int pollMs = 1000);
    ~TBackgroundCdDrive() override;

    // True once the first reading is in; until then the drive answers as one without a disc.
    bool Ready();
    // The CD-Text of the disc, read with its table of contents.
    TCdText CdText();

    std::string Device() const override { return m_device; }
    // The drive's thread takes the drive; only checkAccess is waited for.
    void Acquire() override;
    void Release() override;
    TCdStatus Status() override;
    bool ReadToc(TCdToc& toc) override;
    std::string VolumeLabel() override;
    bool CanEject() override;
    bool Play(std::int32_t from, std::int32_t to) override;
    bool Pause() override;
    bool Resume() override;
    bool Stop() override;
    bool Seek(std::int32_t frame) override;
    bool OpenDoor() override;
    bool CloseDoor() override;

private:
    struct TKept {
        bool Ready = false;
        TCdStatus Status;
        std::int64_t StatusAtMs = 0; // when Status was true
        bool HaveToc = false;
        TCdToc Toc;
        std::string Label;
        TCdText Text;
        bool CanEject = false;
        std::int32_t PlayTo = 0;
    };

    void Start(); // the drive's thread, once the application object exists
    // On the drive's thread.
    void Post(std::function<void()> fn);
    void Read();                          // the media state, and the disc's data when it is new
    void AfterCommand(std::uint64_t seq); // the state the command left, unless another followed
    void PlayEndedInside();
    // On the owner's thread: the end of the play of command seq, unless another followed.
    void Ended(std::uint64_t seq);
    // With the lock held.
    TCdStatus StatusNow() const;
    std::uint64_t Issue();

    std::string m_device;
    int m_pollMs;
    TFactory m_makeInner;
    std::function<void()> m_checkAccess;
    bool m_started = false; // owner's thread only
    std::mutex m_mutex;
    TKept m_kept;
    std::uint64_t m_issued = 0;        // transport commands issued by the owner
    std::uint64_t m_playSeq = 0;       // the command that started the inner drive's play
    std::shared_ptr<TCdDrive> m_inner; // lives on the drive's thread
    QThread* m_thread = nullptr;
    QObject* m_worker = nullptr; // on the drive's thread
    QTimer* m_poll = nullptr;    // on the drive's thread
    std::unique_ptr<QObject> m_owner;
};
