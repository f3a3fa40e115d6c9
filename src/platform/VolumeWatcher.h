// Volume arrival and removal notices for CD drives: a watcher on the owner's thread that
// looks at every drive's media once a second and reports each change with the unit mask of
// the drive's letter (bit n for letter "A" + n).
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>

class QTimer;

inline constexpr std::uint32_t DBT_DEVICEARRIVAL = 0x8000;
inline constexpr std::uint32_t DBT_DEVICEREMOVECOMPLETE = 0x8004;

class TVolumeWatcher : public QObject {
    Q_OBJECT
public:
    // intervalMs: how often the drives are looked at (at most once a second in the player).
    explicit TVolumeWatcher(QObject* parent = nullptr, int intervalMs = 1000);
    ~TVolumeWatcher() override;

    // Looks at the drives now and reports what changed since the last look. The first look
    // only learns the current state.
    void Poll();

    // Called with DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE and the unit mask.
    std::function<void(std::uint32_t event, std::uint32_t unitMask)> OnDeviceChange;

signals:
    void DeviceChanged(quint32 event, quint32 unitMask);

private:
    QTimer* m_timer;
    bool m_primed = false;
    std::map<char, bool> m_media;
};
