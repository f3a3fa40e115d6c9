/*
 * Holds the table-of-contents arithmetic and two clocks for virtual drives. The real clock turns
 * each scheduled call into a single-shot precise QTimer, kept in a map by id so Cancel and the
 * destructor can delete it. The manual clock keeps due calls in a map and runs them from Advance
 * in time order.
 */
#include "platform/CdDrive.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <vector>

std::int32_t TCdToc::StartOf(int track) const {
    // Track LastTrack()+1 maps to LeadOut, so the last track ends like any other; other numbers
    // outside the disc make Track throw through vector::at.
    if (track == LastTrack() + 1)
        return LeadOut;
    return Track(track).Start;
}

// Example: audio track 5 at 100000 before data track 6 at 150000 ends at 150000-11400 = 138600;
// when that would fall at or before the track's start, the next start is used.
std::int32_t TCdToc::AudioEndOf(int track) const {
    if (track >= LastTrack())
        return -1;
    const std::int32_t next = StartOf(track + 1);
    if (Track(track).Audio && !Track(track + 1).Audio && next - SessionGap > StartOf(track))
        return next - SessionGap;
    return next;
}

// Picks the last track starting at or before frame; any frame before the second track's start
// gives FirstTrack.
int TCdToc::TrackAt(std::int32_t frame) const {
    int track = FirstTrack;
    for (int t = FirstTrack + 1; t <= LastTrack(); ++t)
        if (Track(t).Start <= frame)
            track = t;
    return track;
}

namespace {

class TRealCdClock : public TCdClock {
public:
    TRealCdClock() { m_elapsed.start(); }
    ~TRealCdClock() override {
        for (auto& [id, timer] : m_timers)
            delete timer;
    }

    std::int64_t NowMs() override { return m_elapsed.elapsed(); }

    int Schedule(std::int64_t at, std::function<void()> fn) override {
        const int id = m_nextId++;
        auto* timer = new QTimer;
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, timer, [this, id, timer, fn = std::move(fn)] {
            // The entry is erased before fn runs, so a Cancel of this id from inside fn finds
            // nothing and does not delete the timer mid-signal.
            m_timers.erase(id);
            timer->deleteLater(); // not inside its own signal
            fn();
        });
        const std::int64_t wait = at - NowMs();
        // The wait is clamped to 0..2^30 ms so the int conversion cannot overflow; a time already
        // passed fires on the next event-loop turn.
        timer->start(int(std::max<std::int64_t>(0, std::min<std::int64_t>(wait, 1 << 30))));
        m_timers[id] = timer;
        return id;
    }

    void Cancel(int id) override {
        auto it = m_timers.find(id);
        if (it == m_timers.end())
            return;
        delete it->second;
        m_timers.erase(it);
    }

private:
    QElapsedTimer m_elapsed;
    int m_nextId = 1;
    std::map<int, QTimer*> m_timers;
};

} // namespace

std::shared_ptr<TCdClock> MakeRealCdClock() {
    return std::make_shared<TRealCdClock>();
}

int TManualCdClock::Schedule(std::int64_t at, std::function<void()> fn) {
    const int id = m_nextId++;
    m_due[id] = TDue{at, std::move(fn)};
    return id;
}

void TManualCdClock::Cancel(int id) {
    m_due.erase(id);
}

void TManualCdClock::Advance(std::int64_t ms) {
    const std::int64_t target = m_now + ms;
    for (;;) {
        // The earliest due call first; calls scheduled by a call run in the same pass.
        auto next = m_due.end();
        // The comparison is strict, so among equal times the lower id, scheduled earlier, runs
        // first.
        for (auto it = m_due.begin(); it != m_due.end(); ++it)
            if (it->second.At <= target && (next == m_due.end() || it->second.At < next->second.At))
                next = it;
        if (next == m_due.end())
            break;
        // max keeps time from going back for a call scheduled in the past.
        m_now = std::max(m_now, next->second.At);
        auto fn = std::move(next->second.Fn);
        m_due.erase(next);
        fn();
    }
    m_now = target;
}
