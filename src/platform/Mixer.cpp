/*
 * Implements the ALSA mixer system and an in-memory virtual one, plus the process-wide choice
 * between them. The ALSA system lists devices afresh on each call and opens a TAlsaMixer, which
 * loads the simple mixer and keeps its usable elements in order; a line index is a position in
 * that list everywhere. An opened TAlsaMixerDevice hooks each element's callback and watches the
 * mixer's poll descriptors with QSocketNotifiers, so ALSA events reach OnLineChange on the opening
 * thread's event loop. Virtual devices enlist in their system's open list, which lets
 * ChangeFromOutside notify them.
 */
#include "platform/Mixer.h"

#include <QSocketNotifier>

#include <alsa/asoundlib.h>

#include <algorithm>
#include <mutex>
#include <poll.h>

namespace {

// Swallows every ALSA library message; the variadic signature is the one snd_lib_error_set_handler
// expects.
void SilentAlsaError(const char*, int, const char*, int, const char*, ...) {}

void QuietAlsa() {
    // call_once installs the handler a single time even when mixers are opened from several
    // threads.
    static std::once_flag quiet;
    std::call_once(quiet, [] { snd_lib_error_set_handler(SilentAlsaError); });
}

// The ALSA names of the devices: "default", then the cards in their order.
std::vector<std::string> AlsaDeviceNames(std::vector<std::string>* captions = nullptr) {
    QuietAlsa();
    // captions run parallel to names, one entry per index. With cards 0 and 2 the names are
    // "default", "hw:0", "hw:2".
    std::vector<std::string> names{"default"};
    if (captions)
        captions->assign(1, "Default");
    // Starting at -1 asks snd_card_next for the first card; it sets card to -1 after the last one,
    // and an error return also ends the loop.
    int card = -1;
    while (snd_card_next(&card) == 0 && card >= 0) {
        names.push_back("hw:" + std::to_string(card));
        if (captions) {
            char* name = nullptr;
            // The name is allocated by ALSA and the caller frees it; on failure the "hw:N" text
            // stands in, so captions never falls shorter than names.
            if (snd_card_get_name(card, &name) == 0 && name) {
                captions->push_back(name);
                free(name);
            } else {
                captions->push_back(names.back());
            }
        }
    }
    return names;
}

// Only active elements with a playback volume or playback switch become lines; capture-only
// elements are skipped.
bool Usable(snd_mixer_elem_t* elem) {
    return snd_mixer_selem_is_active(elem) &&
           (snd_mixer_selem_has_playback_volume(elem) || snd_mixer_selem_has_playback_switch(elem));
}

// An ALSA simple mixer attached to one device; its usable elements are the lines.
class TAlsaMixer {
public:
    // On any failure of open, attach, register or load, the handle is closed and left null, so
    // Ok() is false and Elems() is empty.
    explicit TAlsaMixer(const std::string& device) {
        QuietAlsa();
        if (snd_mixer_open(&m_mixer, 0) < 0) {
            m_mixer = nullptr;
            return;
        }
        if (snd_mixer_attach(m_mixer, device.c_str()) < 0 ||
            snd_mixer_selem_register(m_mixer, nullptr, nullptr) < 0 ||
            snd_mixer_load(m_mixer) < 0) {
            snd_mixer_close(m_mixer);
            m_mixer = nullptr;
            return;
        }
        for (snd_mixer_elem_t* elem = snd_mixer_first_elem(m_mixer); elem;
             elem = snd_mixer_elem_next(elem))
            if (Usable(elem))
                m_elems.push_back(elem);
    }
    ~TAlsaMixer() {
        if (m_mixer)
            snd_mixer_close(m_mixer);
    }
    // The destructor closes the handle, so a copy would close it twice.
    TAlsaMixer(const TAlsaMixer&) = delete;
    TAlsaMixer& operator=(const TAlsaMixer&) = delete;

    bool Ok() const { return m_mixer != nullptr; }
    snd_mixer_t* Handle() const { return m_mixer; }
    const std::vector<snd_mixer_elem_t*>& Elems() const { return m_elems; }

    std::vector<TMixerLine> Lines() const {
        std::vector<TMixerLine> lines;
        for (snd_mixer_elem_t* elem : m_elems) {
            TMixerLine line;
            line.Name = snd_mixer_selem_get_name(elem);
            const unsigned index = snd_mixer_selem_get_index(elem);
            // Index 0 keeps the bare name; a second "PCM" element with index 1 becomes "PCM 1".
            if (index > 0)
                line.Name += " " + std::to_string(index);
            line.HasVolume = snd_mixer_selem_has_playback_volume(elem);
            line.HasMute = snd_mixer_selem_has_playback_switch(elem);
            lines.push_back(line);
        }
        return lines;
    }

    // Out-of-range lines give null, which every getter and setter treats as failure.
    snd_mixer_elem_t* Elem(int line) const {
        return line >= 0 && line < int(m_elems.size()) ? m_elems[std::size_t(line)] : nullptr;
    }

private:
    snd_mixer_t* m_mixer = nullptr;
    std::vector<snd_mixer_elem_t*> m_elems;
};

class TAlsaMixerDevice : public TMixerDevice {
public:
    explicit TAlsaMixerDevice(const std::string& device) : m_mixer(device) {}

    // Fails when the mixer could not be loaded. The callback private pointer is this, so the
    // static ElemChanged can find the device.
    bool Start() {
        if (!m_mixer.Ok())
            return false;
        const auto& elems = m_mixer.Elems();
        for (snd_mixer_elem_t* elem : elems) {
            snd_mixer_elem_set_callback_private(elem, this);
            snd_mixer_elem_set_callback(elem, &TAlsaMixerDevice::ElemChanged);
        }
        // The mixer's descriptors tell when the device has events; they are read on this
        // thread's event loop, so that notices arrive where the mixer was opened.
        const int count = snd_mixer_poll_descriptors_count(m_mixer.Handle());
        if (count > 0) {
            std::vector<pollfd> fds(static_cast<std::size_t>(count));
            const int got =
                snd_mixer_poll_descriptors(m_mixer.Handle(), fds.data(), unsigned(count));
            // The call may fill fewer entries than asked, or return an error; only the filled ones
            // are kept, and HandleEvents polls this copy later.
            fds.resize(std::size_t(std::max(got, 0)));
            m_fds = fds;
            for (int i = 0; i < got; ++i) {
                // Only descriptors waiting for input get a notifier.
                if (!(fds[std::size_t(i)].events & POLLIN))
                    continue;
                auto notifier = std::make_unique<QSocketNotifier>(fds[std::size_t(i)].fd,
                                                                  QSocketNotifier::Read);
                QObject::connect(notifier.get(), &QSocketNotifier::activated,
                                 [this] { HandleEvents(); });
                m_notifiers.push_back(std::move(notifier));
            }
        }
        return true;
    }

    std::vector<TMixerLine> Lines() override { return m_mixer.Lines(); }

    bool GetVolume(int line, unsigned& value) override {
        snd_mixer_elem_t* elem = m_mixer.Elem(line);
        if (!elem || !snd_mixer_selem_has_playback_volume(elem))
            return false;
        long min = 0, max = 0;
        // A range with max equal to min is rejected here, since it would divide by zero below.
        if (snd_mixer_selem_get_playback_volume_range(elem, &min, &max) < 0 || max <= min)
            return false;
        long loudest = min;
        bool any = false;
        // Every channel id up to SND_MIXER_SCHN_LAST is tried; the loudest readable channel stands
        // for the line.
        for (int ch = 0; ch <= SND_MIXER_SCHN_LAST; ++ch) {
            const auto channel = snd_mixer_selem_channel_id_t(ch);
            long raw = 0;
            if (!snd_mixer_selem_has_playback_channel(elem, channel) ||
                snd_mixer_selem_get_playback_volume(elem, channel, &raw) < 0)
                continue;
            loudest = any ? std::max(loudest, raw) : raw;
            any = true;
        }
        if (!any)
            return false;
        loudest = std::clamp(loudest, min, max);
        // Scales with rounding: range 0..100 with a loudest channel of 60 gives (60*65535+50)/100
        // = 39321.
        value = unsigned(((loudest - min) * 65535LL + (max - min) / 2) / (max - min));
        return true;
    }

    // Unlike GetVolume, a range with max equal to min is accepted and always writes min.
    bool SetVolume(int line, unsigned value) override {
        snd_mixer_elem_t* elem = m_mixer.Elem(line);
        if (!elem || !snd_mixer_selem_has_playback_volume(elem))
            return false;
        long min = 0, max = 0;
        if (snd_mixer_selem_get_playback_volume_range(elem, &min, &max) < 0 || max < min)
            return false;
        value = std::min(value, 65535u);
        // Rounds to the nearest step: 32768 on range 0..100 gives (100*32768+32767)/65535 = 50.
        // The same value goes to all channels.
        const long raw = min + long(((long long)(max - min) * value + 32767) / 65535);
        return snd_mixer_selem_set_playback_volume_all(elem, raw) == 0;
    }

    bool GetMute(int line, bool& muted) override {
        snd_mixer_elem_t* elem = m_mixer.Elem(line);
        if (!elem || !snd_mixer_selem_has_playback_switch(elem))
            return false;
        // The first channel whose switch can be read decides; a switch that is off means muted,
        // and other channels are not consulted.
        for (int ch = 0; ch <= SND_MIXER_SCHN_LAST; ++ch) {
            const auto channel = snd_mixer_selem_channel_id_t(ch);
            int on = 0;
            if (snd_mixer_selem_has_playback_channel(elem, channel) &&
                snd_mixer_selem_get_playback_switch(elem, channel, &on) == 0) {
                muted = on == 0;
                return true;
            }
        }
        return false;
    }

    bool SetMute(int line, bool muted) override {
        snd_mixer_elem_t* elem = m_mixer.Elem(line);
        // Switch 0 mutes; the value is written to all channels.
        return elem && snd_mixer_selem_has_playback_switch(elem) &&
               snd_mixer_selem_set_playback_switch_all(elem, muted ? 0 : 1) == 0;
    }

private:
    // A zero-timeout poll on a copy of the descriptors fills revents without blocking. On error or
    // hang-up, or when handling events fails, every notifier is disabled, so this device sends no
    // more notices. Otherwise snd_mixer_handle_events dispatches to ElemChanged.
    void HandleEvents() {
        // A control that went away (a sound server that quit) leaves its descriptor readable
        // for ever: stop watching it rather than spin.
        std::vector<pollfd> fds = m_fds;
        ::poll(fds.data(), fds.size(), 0);
        unsigned short revents = 0;
        snd_mixer_poll_descriptors_revents(m_mixer.Handle(), fds.data(), unsigned(fds.size()),
                                           &revents);
        if ((revents & (POLLERR | POLLHUP | POLLNVAL)) ||
            snd_mixer_handle_events(m_mixer.Handle()) < 0)
            for (auto& notifier : m_notifiers)
                notifier->setEnabled(false);
    }

    static int ElemChanged(snd_mixer_elem_t* elem, unsigned mask) {
        auto* self = static_cast<TAlsaMixerDevice*>(snd_mixer_elem_get_callback_private(elem));
        // The removal mask sets every bit, so it is tested by equality before the value bit. The
        // return of 0 lets ALSA carry on.
        if (!self || mask == SND_CTL_EVENT_MASK_REMOVE || !(mask & SND_CTL_EVENT_MASK_VALUE))
            return 0;
        const auto& elems = self->m_mixer.Elems();
        const auto at = std::find(elems.begin(), elems.end(), elem);
        if (at != elems.end() && self->OnLineChange)
            self->OnLineChange(int(at - elems.begin()));
        return 0;
    }

    // Members are destroyed in reverse order, so the notifiers go before the mixer handle they
    // watch is closed.
    TAlsaMixer m_mixer;
    std::vector<pollfd> m_fds;
    std::vector<std::unique_ptr<QSocketNotifier>> m_notifiers;
};

class TAlsaMixerSystem : public TMixerSystem {
public:
    // Enumerates the cards again on each call, so the count follows cards that appear or vanish.
    int DeviceCount() override { return int(AlsaDeviceNames().size()); }

    bool DeviceName(int device, std::string& name) override {
        std::vector<std::string> captions;
        const auto names = AlsaDeviceNames(&captions);
        if (device < 0 || device >= int(names.size()))
            return false;
        // A device whose controls cannot be opened has no capabilities to show.
        snd_ctl_t* ctl = nullptr;
        // The control handle is opened only to test access and is closed at once.
        if (snd_ctl_open(&ctl, names[std::size_t(device)].c_str(), 0) < 0)
            return false;
        snd_ctl_close(ctl);
        name = captions[std::size_t(device)];
        return true;
    }

    std::vector<TMixerLine> DeviceLines(int device) override {
        const auto names = AlsaDeviceNames();
        if (device < 0 || device >= int(names.size()))
            return {};
        // A temporary mixer, closed on return; an unopenable device gives an empty list.
        TAlsaMixer mixer(names[std::size_t(device)]);
        return mixer.Lines();
    }

    std::unique_ptr<TMixerDevice> Open(int device) override {
        const auto names = AlsaDeviceNames();
        if (device < 0 || device >= int(names.size()))
            return nullptr;
        auto open = std::make_unique<TAlsaMixerDevice>(names[std::size_t(device)]);
        if (!open->Start())
            return nullptr;
        return open;
    }
};

// Guards currentSystem for both SetMixerSystem and CurrentMixerSystem.
std::mutex systemMutex;
std::shared_ptr<TMixerSystem> currentSystem;

} // namespace

// ---- the virtual mixer

class TVirtualMixerDevice : public TMixerDevice {
public:
    // The device enlists in the system's open list and leaves it on destruction; m_system is a
    // reference, so the system must outlive its devices.
    TVirtualMixerDevice(TVirtualMixerSystem& system, int device)
        : m_system(system), m_device(device) {
        m_system.m_open.push_back(this);
    }
    ~TVirtualMixerDevice() override { std::erase(m_system.m_open, this); }

    std::vector<TMixerLine> Lines() override {
        std::vector<TMixerLine> lines;
        for (const auto& state : Device().Lines)
            lines.push_back(state.Line);
        return lines;
    }
    bool GetVolume(int line, unsigned& value) override {
        auto* state = Line(line);
        if (!state || !state->Line.HasVolume)
            return false;
        value = state->Volume;
        return true;
    }
    bool SetVolume(int line, unsigned value) override {
        auto* state = Line(line);
        if (!state || !state->Line.HasVolume)
            return false;
        // Volumes above 65535 are clamped; the notice fires at once, also for this device's own
        // change.
        state->Volume = std::min(value, 65535u);
        ++m_system.Writes;
        Changed(line);
        return true;
    }
    bool GetMute(int line, bool& muted) override {
        auto* state = Line(line);
        if (!state || !state->Line.HasMute)
            return false;
        muted = state->Muted;
        return true;
    }
    bool SetMute(int line, bool muted) override {
        auto* state = Line(line);
        if (!state || !state->Line.HasMute)
            return false;
        state->Muted = muted;
        ++m_system.Writes;
        Changed(line);
        return true;
    }

    int DeviceIndex() const { return m_device; }
    void Changed(int line) {
        if (OnLineChange)
            OnLineChange(line);
    }

private:
    TVirtualMixerSystem::TDeviceState& Device() {
        // at() throws for an index that is out of range.
        return m_system.Devices.at(std::size_t(m_device));
    }
    TVirtualMixerSystem::TLineState* Line(int line) {
        auto& lines = Device().Lines;
        return line >= 0 && line < int(lines.size()) ? &lines[std::size_t(line)] : nullptr;
    }

    TVirtualMixerSystem& m_system;
    int m_device;
};

bool TVirtualMixerSystem::DeviceName(int device, std::string& name) {
    if (device < 0 || device >= DeviceCount() || !Devices[std::size_t(device)].Readable)
        return false;
    name = Devices[std::size_t(device)].Name;
    return true;
}

std::vector<TMixerLine> TVirtualMixerSystem::DeviceLines(int device) {
    std::vector<TMixerLine> lines;
    if (device >= 0 && device < DeviceCount())
        for (const auto& state : Devices[std::size_t(device)].Lines)
            lines.push_back(state.Line);
    return lines;
}

std::unique_ptr<TMixerDevice> TVirtualMixerSystem::Open(int device) {
    if (device < 0 || device >= DeviceCount() || !Devices[std::size_t(device)].Openable)
        return nullptr;
    return std::make_unique<TVirtualMixerDevice>(*this, device);
}

void TVirtualMixerSystem::ChangeFromOutside(int device, int line, unsigned volume, bool muted) {
    // at() throws for bad indices; the volume is stored unclamped and regardless of HasVolume or
    // HasMute.
    auto& state = Devices.at(std::size_t(device)).Lines.at(std::size_t(line));
    state.Volume = volume;
    state.Muted = muted;
    // Iterates a copy of the open list, so a handler that closes a device does not break the loop;
    // only devices open on this device index are told.
    for (auto* open : std::vector<TVirtualMixerDevice*>(m_open))
        if (open->DeviceIndex() == device)
            open->Changed(line);
}

std::shared_ptr<TMixerSystem> MakeAlsaMixerSystem() {
    return std::make_shared<TAlsaMixerSystem>();
}

void SetMixerSystem(std::shared_ptr<TMixerSystem> system) {
    std::lock_guard lock(systemMutex);
    currentSystem = std::move(system);
}

// Creates the ALSA system on first use; the returned shared_ptr keeps a system alive for callers
// even after SetMixerSystem replaces it.
std::shared_ptr<TMixerSystem> CurrentMixerSystem() {
    std::lock_guard lock(systemMutex);
    if (!currentSystem)
        currentSystem = MakeAlsaMixerSystem();
    return currentSystem;
}
