// CSetupInternalModem: the radio modem built into the GNSS receiver (the receiver's modem device
// "a"): its operating type, its transmit power and the antenna it uses, set by three Vesk commands,
// each confirmed by the receiver.
#pragma once
#include "periphery/daisy/SetupDevice.h"
#include "periphery/link/PeripheryTypes.h"

/// The set-up of the receiver's internal radio modem (see the top of this file).
class CSetupInternalModem : public CSetupDevice {
public:
    /// A set-up for the receiver's language (no notify window). master: the controller link's
    /// settings; type, power, antenna: indexes into the words below; reserved is kept, not used;
    /// port: a handle of the host's, kept but not used (SetInternalCode opens a port of its own).
    CSetupInternalModem(EReceiverLanguage lang, const CommSettings& master, int type, int power, int antenna,
                        int reserved, void* port);
    /// Closes the port SetInternalCode opened; a host's handle is left alone.
    ~CSetupInternalModem() override;
    /// A copy has its own command object and never closes the original's port.
    CSetupInternalModem(const CSetupInternalModem& other);
    CSetupInternalModem& operator=(const CSetupInternalModem& other);

    /// The type words ("ssout", "fhout", "ssin", "fhin", "off"), power words ("high", "low") and
    /// antenna words ("int", "ext"), by index; null for an index outside the table.
    static const char* TypeWord(int index);
    static const char* PowerWord(int index);
    static const char* AntennaWord(int index);

    /// Opens the controller port (closing one this object opened before), tests the receiver,
    /// switches its power on (whatever that gives) and sets the three settings. 1 when all three
    /// were confirmed; 0 for an index without a word (before the port opens), a port that cannot be
    /// opened, a receiver that does not answer (warning 19627) or a setting not confirmed (warning
    /// 19619; the settings before it stay).
    int SetInternalCode();

    /// The port in use: the one SetInternalCode opened, else the host's handle.
    HANDLE GetPortHandle() const { return m_hPort; }

private:
    int SetInternalParam();
    void CopyFrom(const CSetupInternalModem& other);
    void CloseOwnPort();

    HANDLE m_hPort;
    int m_modemType;
    int m_powerLevel;
    int m_antenna;
    int m_reserved;
    CommSettings m_masterCom;
    /// m_hPort was opened by this object (and is closed by it).
    bool m_bOwnPort = false;
};
