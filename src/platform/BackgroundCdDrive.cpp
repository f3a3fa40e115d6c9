/*
 * Keeps a slow drive from ever blocking the owner's thread. A QThread runs a worker object on
 * which polls and commands execute in posting order, and each reading is stored in m_kept under
 * m_mutex for the owner's questions. Owner-side commands set m_kept at once to the state they
 * expect and take a new sequence number from Issue. A status read on the drive's thread overwrites
 * the kept one only when no later command was issued meanwhile, so a stale reading cannot undo a
 * newer command. StatusNow advances a playing position by the clock, and play ends reach the owner
 * through queued calls on m_owner.
 */
#include "platform/BackgroundCdDrive.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace {

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Only these three states count as a loaded disc; NoDisc and DoorOpen make Read clear the kept
// disc data.
bool HasDisc(TCdState state) {
    return state == TCdState::Stopped || state == TCdState::Playing || state == TCdState::Paused;
}

} // namespace

// The worker has no parent; the destructor deletes it by hand after the thread has stopped.
TBackgroundCdDrive::TBackgroundCdDrive(std::string device, TFactory makeInner,
                                       std::function<void()> checkAccess, int pollMs)
    : m_device(std::move(device)), m_pollMs(pollMs), m_makeInner(std::move(makeInner)),
      m_checkAccess(std::move(checkAccess)), m_owner(std::make_unique<QObject>()) {
    m_thread = new QThread;
    m_thread->setObjectName("CD drive");
    m_worker = new QObject;
    m_worker->moveToThread(m_thread);
    Start();
}

// Teardown is queued to the drive's thread so the poll timer and inner drive are destroyed where
// they live; the end handler is cleared first so no further PlayEndedInside follows, and wait
// blocks until that call has quit the loop.
TBackgroundCdDrive::~TBackgroundCdDrive() {
    if (m_started) {
        Post([this] {
            delete m_poll;
            m_poll = nullptr;
            if (m_inner) {
                m_inner->SetPlayEndHandler(nullptr);
                m_inner.reset(); // its timers and threads end on the thread they belong to
            }
            QThread::currentThread()->quit();
        });
        m_thread->wait();
    }
    delete m_worker;
    delete m_thread;
    m_owner.reset();
}

void TBackgroundCdDrive::Start() {
    // A thread's event loop needs the application object: a drive made before it starts on
    // its first use.
    if (m_started || !QCoreApplication::instance())
        return;
    m_started = true;
    m_thread->start();
    // The factory is cleared after its single use; m_started keeps this block from running twice.
    Post([this] {
        m_inner = m_makeInner();
        m_makeInner = nullptr;
        m_inner->SetPlayEndHandler([this] { PlayEndedInside(); });
        // The next reading is due a while after the last one ended, however long it took.
        m_poll = new QTimer(m_worker);
        m_poll->setSingleShot(true);
        m_poll->setInterval(m_pollMs);
        QObject::connect(m_poll, &QTimer::timeout, m_worker, [this] {
            Read();
            m_poll->start();
        });
        // The first reading runs at once rather than after pollMs, so Ready turns true as soon as
        // the drive first answers.
        Read();
        m_poll->start();
    });
}

void TBackgroundCdDrive::Post(std::function<void()> fn) {
    QMetaObject::invokeMethod(m_worker, std::move(fn), Qt::QueuedConnection);
}

// ---- the drive's thread

void TBackgroundCdDrive::Read() {
    // seq is taken before the slow Status call: if the owner issues a command meanwhile, m_issued
    // moves on and this status is dropped, while the disc data is still kept.
    std::uint64_t seq;
    bool needData;
    {
        std::lock_guard lock(m_mutex);
        seq = m_issued;
    }
    // The drive is asked outside the lock, so the owner's questions, which take the same mutex,
    // never wait for it.
    const TCdStatus status = m_inner->Status();
    const std::int64_t at = NowMs();
    const bool disc = HasDisc(status.State);
    {
        std::lock_guard lock(m_mutex);
        // Table of contents, label and CD-Text are read once per disc: only when a disc is present
        // and none is kept yet.
        needData = disc && !m_kept.HaveToc;
    }
    TCdToc toc;
    bool haveToc = false;
    std::string label;
    TCdText text;
    if (needData) {
        haveToc = m_inner->ReadToc(toc);
        if (haveToc) {
            label = m_inner->VolumeLabel();
            text = ReadCdTextOf(*m_inner);
        }
    }
    const bool canEject = m_inner->CanEject();
    std::lock_guard lock(m_mutex);
    if (m_issued == seq) {
        m_kept.Status = status;
        m_kept.StatusAtMs = at;
    }
    // Disc data follows the disc even when the status was dropped; a failed table-of-contents read
    // leaves the previous data untouched.
    if (!disc) {
        m_kept.HaveToc = false;
        m_kept.Toc = TCdToc();
        m_kept.Label.clear();
        m_kept.Text = TCdText();
    } else if (haveToc) {
        m_kept.HaveToc = true;
        m_kept.Toc = toc;
        m_kept.Label = label;
        m_kept.Text = text;
    }
    m_kept.CanEject = canEject;
    m_kept.Ready = true;
}

// Runs right after the inner command, so the status shows what that command left, unless the owner
// has issued another since.
void TBackgroundCdDrive::AfterCommand(std::uint64_t seq) {
    const TCdStatus status = m_inner->Status();
    const std::int64_t at = NowMs();
    std::lock_guard lock(m_mutex);
    if (m_issued == seq) {
        m_kept.Status = status;
        m_kept.StatusAtMs = at;
    }
}

// Runs on the drive's thread from the inner end handler. The kept status becomes Stopped at PlayTo
// at once, and the owner is told through m_owner, which belongs to the constructing thread.
void TBackgroundCdDrive::PlayEndedInside() {
    std::uint64_t seq;
    {
        std::lock_guard lock(m_mutex);
        seq = m_playSeq;
        if (m_issued == seq) {
            m_kept.Status = TCdStatus{TCdState::Stopped, m_kept.PlayTo};
            m_kept.StatusAtMs = NowMs();
        }
    }
    QMetaObject::invokeMethod(
        m_owner.get(), [this, seq] { Ended(seq); }, Qt::QueuedConnection);
}

// ---- the owner's thread

void TBackgroundCdDrive::Ended(std::uint64_t seq) {
    {
        std::lock_guard lock(m_mutex);
        if (m_issued != seq)
            return; // a later command took the drive: this end belongs to nobody
    }
    PlayEnded();
}

// Example: playing at 1000 with StatusAtMs 2000 ms ago gives moved = 2000*75/1000 = 150, so 1150,
// capped at PlayTo, or at the position itself when PlayTo lies behind it; a negative elapsed time
// never moves it back.
TCdStatus TBackgroundCdDrive::StatusNow() const {
    if (!m_kept.Ready)
        return TCdStatus{};
    TCdStatus status = m_kept.Status;
    if (status.State == TCdState::Playing) {
        const std::int64_t moved = (NowMs() - m_kept.StatusAtMs) * 75 / 1000;
        status.Position =
            std::int32_t(std::min<std::int64_t>(status.Position + std::max<std::int64_t>(moved, 0),
                                                std::max(m_kept.PlayTo, status.Position)));
    }
    return status;
}

// Called with the lock held; each transport command bumps it so readings begun before it lose
// their status.
std::uint64_t TBackgroundCdDrive::Issue() {
    return ++m_issued;
}

bool TBackgroundCdDrive::Ready() {
    Start();
    std::lock_guard lock(m_mutex);
    return m_kept.Ready;
}

TCdText TBackgroundCdDrive::CdText() {
    Start();
    std::lock_guard lock(m_mutex);
    return m_kept.HaveToc ? m_kept.Text : TCdText();
}

void TBackgroundCdDrive::Acquire() {
    Start();
    if (m_checkAccess)
        m_checkAccess(); // a drive that cannot be opened is refused here, at once
    // A failure after the check shows as a drive without a disc.
    Post([this] {
        try {
            m_inner->Acquire();
        } catch (const std::exception&) {
        }
    });
}

void TBackgroundCdDrive::Release() {
    Start();
    Post([this] { m_inner->Release(); });
}

TCdStatus TBackgroundCdDrive::Status() {
    Start();
    std::lock_guard lock(m_mutex);
    return StatusNow();
}

bool TBackgroundCdDrive::ReadToc(TCdToc& toc) {
    Start();
    std::lock_guard lock(m_mutex);
    if (!HasDisc(StatusNow().State) || !m_kept.HaveToc)
        return false;
    toc = m_kept.Toc;
    return true;
}

std::string TBackgroundCdDrive::VolumeLabel() {
    Start();
    std::lock_guard lock(m_mutex);
    return HasDisc(StatusNow().State) && m_kept.HaveToc ? m_kept.Label : std::string();
}

bool TBackgroundCdDrive::CanEject() {
    Start();
    std::lock_guard lock(m_mutex);
    return !m_kept.Ready || m_kept.CanEject; // asked before the first reading: most drives can
}

// end is the larger of from and to, so a reversed range sets PlayTo to from and the extrapolated
// position stays put.
bool TBackgroundCdDrive::Play(std::int32_t from, std::int32_t to) {
    Start();
    const std::int32_t end = std::max(from, to);
    bool resume;
    std::uint64_t seq;
    {
        std::lock_guard lock(m_mutex);
        const TCdStatus now = StatusNow();
        // Playing on from where a pause stands resumes at the drive's own position, which the
        // kept one may only approach.
        resume = now.State == TCdState::Paused && now.Position == from && end == m_kept.PlayTo;
        m_kept.Status = TCdStatus{TCdState::Playing, from};
        m_kept.StatusAtMs = NowMs();
        m_kept.PlayTo = end;
        seq = Issue();
    }
    // An older play that ends before m_playSeq is set here reports its own outdated sequence,
    // which Ended drops because m_issued has already moved on.
    Post([this, from, to, resume, seq] {
        std::int32_t start = from;
        if (resume) {
            const TCdStatus inner = m_inner->Status();
            if (inner.State == TCdState::Paused)
                start = inner.Position;
        }
        {
            std::lock_guard lock(m_mutex);
            m_playSeq = seq;
        }
        m_inner->Play(start, to);
        AfterCommand(seq);
    });
    return true;
}

bool TBackgroundCdDrive::Pause() {
    Start();
    std::uint64_t seq;
    {
        std::lock_guard lock(m_mutex);
        const TCdStatus now = StatusNow();
        // Only a running play is frozen at its extrapolated position; in other states the kept
        // status stays, but the sequence still advances.
        if (now.State == TCdState::Playing) {
            m_kept.Status = TCdStatus{TCdState::Paused, now.Position};
            m_kept.StatusAtMs = NowMs();
        }
        seq = Issue();
    }
    Post([this, seq] {
        m_inner->Pause();
        AfterCommand(seq);
    });
    return true;
}

bool TBackgroundCdDrive::Resume() {
    Start();
    std::uint64_t seq;
    {
        std::lock_guard lock(m_mutex);
        const TCdStatus now = StatusNow();
        if (now.State == TCdState::Paused) {
            m_kept.Status = TCdStatus{TCdState::Playing, now.Position};
            m_kept.StatusAtMs = NowMs();
        }
        seq = Issue();
        // Set here rather than on the drive's thread, so the end of the resumed play is credited
        // to this command.
        m_playSeq = seq;
    }
    Post([this, seq] {
        m_inner->Resume();
        AfterCommand(seq);
    });
    return true;
}

bool TBackgroundCdDrive::Stop() {
    Start();
    std::uint64_t seq;
    {
        std::lock_guard lock(m_mutex);
        const TCdStatus now = StatusNow();
        // Without a disc the kept NoDisc or DoorOpen stays; StatusAtMs still moves on.
        if (HasDisc(now.State))
            m_kept.Status = TCdStatus{TCdState::Stopped, now.Position};
        m_kept.StatusAtMs = NowMs();
        seq = Issue();
    }
    Post([this, seq] {
        m_inner->Stop();
        AfterCommand(seq);
    });
    return true;
}

bool TBackgroundCdDrive::Seek(std::int32_t frame) {
    Start();
    std::uint64_t seq;
    {
        std::lock_guard lock(m_mutex);
        // Playing or paused, the kept head ends up stopped at frame.
        if (HasDisc(StatusNow().State))
            m_kept.Status = TCdStatus{TCdState::Stopped, frame};
        m_kept.StatusAtMs = NowMs();
        seq = Issue();
    }
    Post([this, frame, seq] {
        m_inner->Seek(frame);
        AfterCommand(seq);
    });
    return true;
}

// A drive known not to eject refuses at once, while before the first reading opening is allowed;
// the kept disc data is dropped immediately.
bool TBackgroundCdDrive::OpenDoor() {
    Start();
    {
        std::lock_guard lock(m_mutex);
        if (m_kept.Ready && !m_kept.CanEject)
            return false;
        m_kept.Status = TCdStatus{TCdState::DoorOpen, 0};
        m_kept.StatusAtMs = NowMs();
        m_kept.HaveToc = false;
        m_kept.Label.clear();
        m_kept.Text = TCdText();
        Issue();
    }
    // Read takes m_issued after this Issue, so its status is kept unless yet another command
    // follows.
    Post([this] {
        m_inner->OpenDoor();
        Read();
    });
    return true;
}

bool TBackgroundCdDrive::CloseDoor() {
    Start();
    {
        std::lock_guard lock(m_mutex);
        if (m_kept.Ready && !m_kept.CanEject)
            return false;
        // Issue makes a reading already under way drop its status, which predates the closing.
        Issue();
    }
    // The door closes and the disc is read on the drive's thread; the next reading shows it.
    Post([this] {
        m_inner->CloseDoor();
        Read();
    });
    return true;
}
