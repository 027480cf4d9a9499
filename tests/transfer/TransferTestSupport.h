// Helpers of the transfer tests: scratch folders, file contents, and a recorder of what the status
// dialog showed.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "periphery/transfer/IEFileStatusDlg.h"
#include "platform/Socket.h"

namespace transfer_test {

/// A UDP port nobody uses on 127.0.0.1 right now.
inline std::uint16_t FreePort() {
    qiv_platform::SOCKET s = qiv_platform::OpenUdpSocket();
    qiv_platform::BindSocket(s, {qiv_platform::kLoopbackAddress, 0});
    qiv_platform::SockAddrIn a;
    qiv_platform::GetSocketName(s, a);
    qiv_platform::CloseSocket(s);
    return a.port;
}

/// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "periphery-transfer-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data())) m_path = buffer.data();
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }
    /// Names of the entries of the folder (hidden ones too), sorted.
    std::vector<std::string> Entries(const std::string& sub = "") const {
        std::vector<std::string> names;
        std::error_code ec;
        for (auto& e : std::filesystem::directory_iterator(sub.empty() ? m_path : m_path + "/" + sub, ec))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string m_path;
};

inline std::string RandomBytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

inline void WriteFileBytes(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

/// Records every view the status dialogs show while it lives.
class DialogRecorder {
public:
    DialogRecorder() {
        CIEFileStatusDlg::SetObserver([this](const StatusDialogView& v) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_views.push_back(v);
        });
    }
    ~DialogRecorder() { CIEFileStatusDlg::SetObserver(nullptr); }
    std::vector<StatusDialogView> Views() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_views;
    }
    StatusDialogView Last() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_views.empty() ? StatusDialogView{} : m_views.back();
    }
    /// The state texts shown, each once in the order they first appeared.
    std::vector<std::string> States() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> states;
        for (auto& v : m_views)
            if (!v.state.empty() && (states.empty() || states.back() != v.state)) states.push_back(v.state);
        return states;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_views.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<StatusDialogView> m_views;
};

}  // namespace transfer_test
