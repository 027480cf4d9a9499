// CSetupInternalModem: the receiver's internal radio modem (see SetupInternalModem.h).
#include "periphery/network/SetupInternalModem.h"

#include "periphery/network/FirmwareExchange.h"
#include "qivutils/Logging.h"

using qiv_logging::LOGMESSAGE;

namespace {

// The receiver's modem device "a". The prefix goes into the format as an argument, so the line
// carries the empty identifier "%%".
const char kPrefix[] = "%%set,/par/dev/modem/a/";
const char kFormat[] = "%s%s,%s\n";
const char kTypeKey[] = "type";
const char kPowerKey[] = "pwr";
const char kAntennaKey[] = "ant";
const char kTaken[] = "RE002%%";

const char* const kTypeWords[] = {"ssout", "fhout", "ssin", "fhin", "off"};
const char* const kPowerWords[] = {"high", "low"};
const char* const kAntennaWords[] = {"int", "ext"};

template <std::size_t N>
const char* Word(const char* const (&words)[N], int index) {
    return index >= 0 && static_cast<std::size_t>(index) < N ? words[index] : nullptr;
}

}  // namespace

CSetupInternalModem::CSetupInternalModem(EReceiverLanguage lang, const CommSettings& master, int type, int power,
                                         int antenna, int reserved, void* port)
    : CSetupDevice(lang, nullptr),
      m_hPort(static_cast<HANDLE>(port)),
      m_modemType(type),
      m_powerLevel(power),
      m_antenna(antenna),
      m_reserved(reserved),
      m_masterCom(master) {
    // A handle of the host's stays the host's.
    if (m_pCommonFunc) m_pCommonFunc->SetOwnsPort(false);
}

CSetupInternalModem::~CSetupInternalModem() { CloseOwnPort(); }

CSetupInternalModem::CSetupInternalModem(const CSetupInternalModem& o)
    : CSetupDevice(o), m_hPort(INVALID_HANDLE_VALUE), m_modemType(0), m_powerLevel(0), m_antenna(0), m_reserved(0) {
    CopyFrom(o);
}

CSetupInternalModem& CSetupInternalModem::operator=(const CSetupInternalModem& o) {
    if (this == &o) return *this;
    CloseOwnPort();
    CSetupDevice::operator=(o);
    CopyFrom(o);
    return *this;
}

void CSetupInternalModem::CopyFrom(const CSetupInternalModem& o) {
    // The port the original opened stays the original's; a host's handle is kept, as it is by the
    // original.
    m_hPort = o.m_bOwnPort ? INVALID_HANDLE_VALUE : o.m_hPort;
    m_bOwnPort = false;
    if (m_pCommonFunc) m_pCommonFunc->SetOwnsPort(false);
    m_modemType = o.m_modemType;
    m_powerLevel = o.m_powerLevel;
    m_antenna = o.m_antenna;
    m_reserved = o.m_reserved;
    m_masterCom = o.m_masterCom;
}

void CSetupInternalModem::CloseOwnPort() {
    if (!m_bOwnPort || !m_pCommonFunc) return;
    m_pCommonFunc->SetOwnsPort(true);
    m_pCommonFunc->ClosePort(m_hPort);
    m_hPort = INVALID_HANDLE_VALUE;
    m_bOwnPort = false;
}

const char* CSetupInternalModem::TypeWord(int index) { return Word(kTypeWords, index); }
const char* CSetupInternalModem::PowerWord(int index) { return Word(kPowerWords, index); }
const char* CSetupInternalModem::AntennaWord(int index) { return Word(kAntennaWords, index); }

int CSetupInternalModem::SetInternalCode() {
    if (!m_pCommonFunc) {
        LOGMESSAGE(1, "CSetupInternalModem::SetInternalCode: no command object for the receiver language");
        return 0;
    }
    if (!TypeWord(m_modemType) || !PowerWord(m_powerLevel) || !AntennaWord(m_antenna)) {
        LOGMESSAGE(1, "CSetupInternalModem::SetInternalCode: index outside the tables (type %d, power %d, antenna %d)",
                   m_modemType, m_powerLevel, m_antenna);
        return 0;
    }
    // A port this object opened before is closed first; a host's handle is only set aside.
    CloseOwnPort();
    const HANDLE port = m_pCommonFunc->InitPort(&m_masterCom, 0);
    if (port == INVALID_HANDLE_VALUE) return 0;
    m_hPort = port;
    m_bOwnPort = true;
    m_pCommonFunc->SetOwnsPort(true);
    if (!m_pCommonFunc->TestReceiver(m_hPort)) {
        m_pCommonFunc->ShowWarning(19627);
        return 0;
    }
    m_pCommonFunc->SetPowerState(m_hPort, 1, true, false, false);
    return SetInternalParam();
}

int CSetupInternalModem::SetInternalParam() {
    const struct {
        const char* key;
        const char* word;
    } settings[] = {{kTypeKey, TypeWord(m_modemType)}, {kPowerKey, PowerWord(m_powerLevel)},
                    {kAntennaKey, AntennaWord(m_antenna)}};
    periphery_network::CReplyTerminator line(*m_pCommonFunc, true);
    for (const auto& s : settings) {
        const periphery_network::CStringA command = periphery_network::FormatCommand(kFormat, kPrefix, s.key, s.word);
        periphery_network::CStringA reply;
        // The results of the write and the read are not examined: the reply decides.
        periphery_network::SendCommand(*m_pCommonFunc, m_hPort, command, reply, periphery_network::kReplyLimit);
        if (reply.Find(kTaken) < 0) {
            m_pCommonFunc->ShowWarning(19619);
            return 0;
        }
    }
    return 1;
}
