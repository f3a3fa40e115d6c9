/*
 * Watches CD media through a Qt timer and reports each change as an arrival or removal notice.
 * Each poll maps the letters A–Z of CD drives to whether they hold media, then compares that map
 * with the previous one. The constructor polls once before starting the timer, so the first timed
 * poll already has a state to compare against.
 */
#include "platform/VolumeWatcher.h"

#include "platform/Drives.h"

#include <QTimer>

TVolumeWatcher::TVolumeWatcher(QObject* parent, int intervalMs)
    : QObject(parent), m_timer(new QTimer(this)) {
    m_timer->setInterval(intervalMs);
    connect(m_timer, &QTimer::timeout, this, &TVolumeWatcher::Poll);
    Poll();
    m_timer->start();
}

TVolumeWatcher::~TVolumeWatcher() = default;

void TVolumeWatcher::Poll() {
    std::map<char, bool> media;
    for (const auto& drive : CurrentDriveProvider()->Drives())
        if (drive.IsCDROM && drive.Letter >= 'A' && drive.Letter <= 'Z')
            media[drive.Letter] = drive.HasMedia;
    // The first poll only records the state, so media present at start-up raises no arrival.
    const bool report = m_primed;
    m_primed = true;
    std::map<char, bool> before = std::move(m_media);
    m_media = media;
    if (!report)
        return;
    auto send = [this](std::uint32_t event, char letter) {
        // For example, letter 'C' gives 1 << 2 = 4. Letters are limited to A–Z, which keeps the
        // shift within the 32 bits.
        const std::uint32_t mask = std::uint32_t(1) << (letter - 'A');
        if (OnDeviceChange)
            OnDeviceChange(event, mask);
        emit DeviceChanged(event, mask);
    };
    // Removals first, so that a drive that went away and one that arrived read in order.
    for (const auto& [letter, had] : before) {
        auto now = media.find(letter);
        // A drive that vanished or lost its media counts as a removal, but only if it had media
        // before.
        if (had && (now == media.end() || !now->second))
            send(DBT_DEVICEREMOVECOMPLETE, letter);
    }
    for (const auto& [letter, has] : media) {
        auto was = before.find(letter);
        if (has && (was == before.end() || !was->second))
            send(DBT_DEVICEARRIVAL, letter);
    }
}
