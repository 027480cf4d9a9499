/*
 * Connects a simulated device's serial port to at most one link at a time, and cuts received bytes
 * into lines. Outgoing bytes pass to the link with the port's current line settings, while
 * arriving breaks are recorded and then passed to an overridable hook. The line splitter is
 * separate from the port: it works byte by byte and takes no lock.
 */
#include "sim/PeerPort.h"

namespace sim {

PeerPort::PeerPort(BenchCore& core, std::string name, const qiv_platform::LineConfig& config)
    : m_core(core), m_name(std::move(name)), m_config(config) {}

PeerPort::~PeerPort() {
    // A device may be destroyed outside its bench (a test or fuzz target that owns it): the link
    // forgets the port under the bench lock like every other change.
    BenchLock lock(m_core.mutex);
    if (m_link != nullptr) {
        // Clearing m_link first means an Unplug called from PortGone matches nothing, so no break
        // is delivered to a port already being destroyed.
        PeerLink* link = m_link;
        m_link = nullptr;
        link->PortGone(*this);
    }
}

qiv_platform::LineConfig PeerPort::Config() const {
    BenchLock lock(m_core.mutex);
    return m_config;
}

void PeerPort::SetConfig(const qiv_platform::LineConfig& config) {
    BenchLock lock(m_core.mutex);
    m_config = config;
}

bool PeerPort::IsConnected() const {
    BenchLock lock(m_core.mutex);
    return m_link != nullptr;
}

bool PeerPort::InBreak() const {
    BenchLock lock(m_core.mutex);
    return m_break;
}

std::uint64_t PeerPort::Send(std::string_view bytes) {
    return SendAt(bytes, 0);
}

std::uint64_t PeerPort::SendAt(std::string_view bytes, std::uint64_t atUs) {
    BenchLock lock(m_core.mutex);
    if (m_link == nullptr) return NowUs();
    return m_link->Transmit(*this, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), m_config,
                            atUs);
}

std::string PeerPort::Peer() const {
    BenchLock lock(m_core.mutex);
    return m_link != nullptr ? m_link->Describe() : std::string();
}

bool PeerPort::Plug(PeerLink* link) {
    // Plugging the same link in again succeeds and changes nothing.
    if (m_link != nullptr && m_link != link) return false;
    m_link = link;
    return true;
}

void PeerPort::Unplug(PeerLink* link) {
    if (m_link == link) {
        m_link = nullptr;
        // With the link gone nothing else would end its break, so it is cleared here, after m_link
        // is null.
        if (m_break) DeliverBreak(false, NowUs());
    }
}

void PeerPort::DeliverBreak(bool on, std::uint64_t atUs) {
    m_break = on;
    OnBreak(on, atUs);
}

void PeerPort::OnBreak(bool, std::uint64_t) {}

bool LineAssembler::Feed(std::uint8_t byte, std::string& line) {
    const bool afterCr = m_afterCr;
    // Cleared on every byte, so only a line feed directly after the carriage return is swallowed:
    // "AT\r\n" gives one line, "AT\r\n\n" a second, empty one.
    m_afterCr = false;
    bool end = false;
    if (byte == '\n') {
        if (m_crEndsLine && afterCr) return false;  // the second half of CR LF
        end = true;
    } else if (byte == '\r' && m_crEndsLine) {
        m_afterCr = true;
        end = true;
    }
    if (end) {
        const bool skipped = m_skipping;
        m_skipping = false;
        if (skipped) {
            m_buffer.clear();
            return false;
        }
        if (!m_crEndsLine && !m_buffer.empty() && m_buffer.back() == '\r') m_buffer.pop_back();
        line.swap(m_buffer);
        // The swap left the caller's old text in the buffer.
        m_buffer.clear();
        return true;
    }
    if (m_skipping) return false;
    // A line may hold 4096 bytes; the 4097th discards it. Without m_crEndsLine a trailing carriage
    // return counts too.
    if (m_buffer.size() >= kMaxLine) {
        m_buffer.clear();
        m_skipping = true;
        ++m_discarded;
        return false;
    }
    m_buffer.push_back(static_cast<char>(byte));
    return false;
}

// Keeps the discard count. After a reset inside an overlong line, its remainder is read as a new
// line.
void LineAssembler::Reset() {
    m_buffer.clear();
    m_skipping = false;
    m_afterCr = false;
}

}  // namespace sim
