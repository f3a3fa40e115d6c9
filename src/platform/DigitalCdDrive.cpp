#include "platform/DigitalCdDrive.h"

#include <QMetaObject>
#include <QObject>

namespace {

bool SameDisc(const TCdToc& a, const TCdToc& b) {
    if (a.FirstTrack != b.FirstTrack || a.LeadOut != b.LeadOut ||
        a.Tracks.size() != b.Tracks.size())
        return false;
    for (std::size_t i = 0; i < a.Tracks.size(); ++i)
        if (a.Tracks[i].Start != b.Tracks[i].Start)
            return false;
    return true;
}

} // namespace

TDigitalCdDrive::TDigitalCdDrive(std::shared_ptr<TCdDrive> inner, TReaderFactory makeReader)
    : m_inner(std::move(inner)), m_makeReader(std::move(makeReader)),
      m_context(std::make_unique<QObject>()) {
    // The drive behind reports the end of its own (analog) plays.
    m_inner->SetPlayEndHandler([this] { PlayEnded(); });
}

TDigitalCdDrive::~TDigitalCdDrive() {
    m_stream.reset(); // its threads end before the context goes
    m_inner->SetPlayEndHandler(nullptr);
}

TDigitalCdDrive::TReaderFactory TDigitalCdDrive::CdioReader(const std::string& source,
                                                            TCdReadMode mode) {
    return [source, mode](std::string& error) -> std::shared_ptr<TCdSectorReader> {
        return MakeCdioSectorReader(source, mode, error);
    };
}

void TDigitalCdDrive::Release() {
    EndStream();
    m_reader.reset();
    m_inner->Release();
}

void TDigitalCdDrive::EndStream() {
    if (!m_stream)
        return;
    if (!m_parked)
        m_head = std::min(m_stream->Position(), m_playTo);
    m_haveHead = true;
    m_stream.reset();
    m_parked = false;
    ++m_generation;
}

bool TDigitalCdDrive::InnerPlays() {
    const TCdState state = m_inner->Status().State;
    return state == TCdState::Playing || state == TCdState::Paused;
}

TCdStatus TDigitalCdDrive::Status() {
    TCdStatus status = m_inner->Status();
    if (status.State == TCdState::NoDisc || status.State == TCdState::DoorOpen) {
        // The disc went away, under a play or not.
        if (m_stream) {
            m_stream.reset();
            m_parked = false;
            ++m_generation;
        }
        m_reader.reset();
        m_haveHead = false;
        return status;
    }
    if (m_stream && !m_parked) {
        status.State = m_stream->Paused() ? TCdState::Paused : TCdState::Playing;
        status.Position = std::min(m_stream->Position(), m_playTo);
    } else if (m_haveHead && status.State == TCdState::Stopped) {
        status.Position = m_head;
    }
    return status;
}

bool TDigitalCdDrive::Play(std::int32_t from, std::int32_t to) {
    const TDigitalPlaybackOptions options = DigitalPlaybackOptions();
    // A player resumes by playing on from where the pause or stop stands, and plays the next
    // track of the disc from where the last one ended: the stream goes on from its very sample
    // instead of starting again at the frame, whatever the new end.
    if (m_stream && options.Digital && (m_parked || m_stream->Paused()) &&
        m_stream->Continue(from, to)) {
        m_playTo = std::max(from, to);
        m_parked = false;
        return true;
    }
    if (m_stream && m_parked && !m_stream->Paused())
        m_stream->WaitPlayedOut(std::chrono::milliseconds(100)); // the last samples of the play
    EndStream();
    TCdToc toc;
    if (!options.Digital || !m_inner->ReadToc(toc))
        return PlayInner(from, to);
    if (m_reader && !SameDisc(toc, m_readerToc))
        m_reader.reset();
    if (!m_reader) {
        std::string error;
        m_reader = m_makeReader(error);
        if (!m_reader) {
            ReportSoundProblem("Digital playback is not possible (" + error +
                               "); the drive plays through its own output.");
            return PlayInner(from, to);
        }
        m_readerToc = toc;
    }
    if (InnerPlays())
        m_inner->Stop(); // an analog play of the drive behind ends
    m_playTo = std::max(from, to);
    m_stream = std::make_unique<TCdStreamPlayer>(m_reader, options);
    const int generation = ++m_generation;
    m_stream->OnEnd = [this, generation] {
        QMetaObject::invokeMethod(
            m_context.get(), [this, generation] { Ended(generation); }, Qt::QueuedConnection);
    };
    m_stream->Play(from, m_playTo);
    return true;
}

bool TDigitalCdDrive::PlayInner(std::int32_t from, std::int32_t to) {
    m_haveHead = false;
    return m_inner->Play(from, to);
}

void TDigitalCdDrive::Ended(int generation) {
    // A pause after the notice: the end is told again when its last samples are to sound.
    if (generation != m_generation || !m_stream || m_parked || m_stream->Paused())
        return;
    // The stream plays its last samples out, ready to go on with the range that follows.
    m_parked = true;
    m_head = m_playTo;
    m_haveHead = true;
    PlayEnded();
}

bool TDigitalCdDrive::Pause() {
    if (!m_stream || m_parked)
        return m_inner->Pause();
    m_stream->Pause();
    return true;
}

bool TDigitalCdDrive::Resume() {
    if (!m_stream || m_parked)
        return m_inner->Resume();
    m_stream->Resume();
    return true;
}

bool TDigitalCdDrive::Stop() {
    const bool streaming = m_stream != nullptr;
    if (m_stream && !m_parked) {
        // The output holds where the sound stands, so that a play from there goes on.
        m_stream->Pause();
        m_head = std::min(m_stream->Position(), m_playTo);
        m_haveHead = true;
        m_parked = true;
    }
    const bool stopped = m_inner->Stop(); // also spins the disc down
    return streaming || stopped;
}

bool TDigitalCdDrive::Seek(std::int32_t frame) {
    EndStream();
    if (InnerPlays()) {
        m_haveHead = false;
        return m_inner->Seek(frame);
    }
    m_head = frame;
    m_haveHead = true;
    return true;
}

bool TDigitalCdDrive::OpenDoor() {
    EndStream();
    m_reader.reset();
    m_haveHead = false;
    return m_inner->OpenDoor();
}

bool TDigitalCdDrive::CloseDoor() {
    m_reader.reset();
    m_haveHead = false;
    return m_inner->CloseDoor();
}
