#include "platform/Drives.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

namespace {

class TSystemDriveProvider : public TDriveProvider {
public:
    std::vector<TDriveInfo> Drives() override {
        std::vector<TDriveInfo> result;
        char letter = 'D';
        for (const auto& device : SystemCDDevices()) {
            if (letter > 'Z')
                break;
            TDriveInfo info;
            info.Letter = letter++;
            info.Device = device;
            result.push_back(info);
        }
        return result;
    }
};

std::mutex providerMutex;
std::shared_ptr<TDriveProvider> provider;

} // namespace

void SetDriveProvider(std::shared_ptr<TDriveProvider> newProvider) {
    std::lock_guard lock(providerMutex);
    provider = std::move(newProvider);
}

std::shared_ptr<TDriveProvider> CurrentDriveProvider() {
    std::lock_guard lock(providerMutex);
    if (!provider)
        provider = std::make_shared<TSystemDriveProvider>();
    return provider;
}

std::vector<std::string> SystemCDDevices() {
    std::vector<std::pair<int, std::string>> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 2 && name.compare(0, 2, "sr") == 0 &&
            std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            found.emplace_back(std::stoi(name.substr(2)), entry.path().string());
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> result;
    for (auto& [number, path] : found)
        result.push_back(path);
    return result;
}
