// CSetupNtripClient: the one class through which the host sets up every network path that ends in
// the GNSS receiver: the receiver's built-in NTRIP client, the receiver's TCP/IP modes (a TCP client
// of a server, a direct-IP base or rover) and its mobile-network PPP sessions over GPRS or CDMA, the
// switch of the unit on receiver port c to its GSM module, and the receiver's switched power. The
// receiver commands the class writes itself are Vesk commands, whatever language the link object
// was made for; the receiver test and the master-port query are the link's own. The host chooses the
// path by the operation it calls.
//
// The class is spread over one source file per family of operations: SetupNtripClient.cpp holds the
// object itself (fields, setters, copies, the class-wide current instance), the shared exchange and
// the firmware NTRIP client; SetupNtripClientMobile.cpp the TCP/IP modes, the mobile network, the
// GSM switch-over and the power slots; SetupNtripClientDirect.cpp the library's own NTRIP
// connection through a modem (direct dial) and the caster's source table, fetched either through
// the modem or by the receiver's NTRIP client.
#pragma once
#include <cstdint>
#include <memory>

#include "periphery/daisy/DaisyMode.h"
#include "periphery/daisy/SetupDevice.h"
#include "periphery/link/PeripheryTypes.h"
#include "periphery/network/SourceTableStream.h"
#include "qivutils/QivString.h"

namespace qiv_comm::uni_gps::receiver_data {
/// Correction format of a receiver data port, a code chosen by the host. The class writes an input
/// mode for 1, 2, 3 and 101; 102 is recorded as a failed consistency check; others write none.
enum ERoverDiffCors : int {
    eDiffRtcm = 1,     ///< input mode "rtcm"
    eDiffCmr = 2,      ///< "cmr"
    eDiffRtcm3 = 3,    ///< "rtcm3"
    eDiffVbf = 101,    ///< "vbf"
};
}  // namespace qiv_comm::uni_gps::receiver_data

/// The receiver's mobile network (MakeNetworkConnection).
enum ENETWORKTYPE : int {
    eNetInternalGPRS = 0,
    eNetInternalCDMA = 1,
    eNetExternalCDMA = 2,
    eNetExternalGPRS = 4,
};

/// The receiver's TCP/IP mode (SetTCPIPCode).
enum ERECEIVERTYPE : int {
    eTcpipClient = 0,
    eDirectIPBase = 1,
    eDirectIPRover = 2,
};

/// The set-up of every network path that ends in the receiver (see the top of this file).
class CSetupNtripClient : public CSetupDevice {
public:
    using CStringA = qiv_text::CQivStringT<char>;
    using CStringW = qiv_text::CQivStringT<unsigned short>;
    using ERoverDiffCors = qiv_comm::uni_gps::receiver_data::ERoverDiffCors;

    /// Identifiers the receiver puts into its NMEA UID message, shared by the host and the object.
    struct LeicaGPUIDParams {
        CStringW id1;
        CStringW id2;
    };

    /// A set-up for the receiver's language reporting to notify. master: the controller link's
    /// settings; radio: the host's record (may be null; its port code and rate are copied now);
    /// disconnect: the operations switch off instead of on; port: a handle the host opened, or
    /// INVALID_HANDLE_VALUE to have the object open its own.
    CSetupNtripClient(EReceiverLanguage lang, const CommSettings& master, RadioParameters* radio, bool disconnect,
                      void* port, HWND notify);
    /// Destroys the daisy-chain controller (an open chain stays open in the receiver), closes the
    /// port the object opened (a host's port gets its saved settings back) and lets go of the shared
    /// UID record.
    ~CSetupNtripClient() override;
    /// A copy has its own command object and no daisy-chain controller, shares the UID record, and
    /// never closes or restores the original's port (it opens its own when the original opened one).
    CSetupNtripClient(const CSetupNtripClient& other);
    CSetupNtripClient& operator=(const CSetupNtripClient& other);

    // ---- parameters -----------------------------------------------------------------------------
    /// The caster: address, user, password, mount point and TCP port; sendNmea sends the rover's
    /// position to the caster; dataPort 0-3 is the receiver port ("a"-"d") that takes the
    /// corrections (any other number leaves no data port, and the operations then fail before any
    /// traffic); format the correction format of that port; ids the UID identifiers (may be empty).
    void SetNtripParam(const CStringW& address, const CStringW& user, const CStringW& password,
                       const CStringW& mountPoint, int port, bool sendNmea, int dataPort, ERoverDiffCors format,
                       std::shared_ptr<LeicaGPUIDParams> ids);
    /// The TCP/IP mode's server or base: address and TCP port, the data port and its format as
    /// above, the mode, the base's password (rover mode) and the UID identifiers.
    void SetTCPIPParam(const CStringW& address, int port, int dataPort, ERoverDiffCors format, ERECEIVERTYPE mode,
                       const CStringW& password, std::shared_ptr<LeicaGPUIDParams> ids);
    /// The mobile network: dial string, user, password, SIM PIN, access point name, the host's
    /// code of the receiver's modem kind, on or off, and the network kind.
    void SetNetworkParam(const CStringW& dial, const CStringW& user, const CStringW& password, const CStringW& pin,
                         const CStringW& apn, int modemKind, bool connect, ENETWORKTYPE type);
    /// Flags of the library's own NTRIP connection through a modem: kept and copied, but read by
    /// none of the operations declared here.
    void SetLeaveDaisyOpen(bool leave) { m_bLeaveDaisyOpen = leave; }
    void SetDoInitPort(bool init) { m_bDoInitPort = init; }
    void SetSetIMode(bool set) { m_bSetIMode = set; }
    void SetDaisyNeeded(bool needed) { m_bDaisyNeeded = needed; }
    /// The rate of the modem's receiver port (taken from the radio record at construction): the PPP
    /// speed of the mobile-network set-ups and the chain's rate in SwitchToGSM.
    void SetSlaveRate(unsigned long rate) { m_slaveBaud = static_cast<std::uint32_t>(rate); }
    /// Seconds the direct dial waits for the modem's answer to its dial command (100 at first).
    void SetDialWaitSeconds(int seconds) { m_dialWaitSeconds = seconds; }

    // ---- the class-wide current instance ------------------------------------------------------
    /// The current instance, or null.
    static CSetupNtripClient* GetCurrent();
    /// Makes p current (the class owns it from now on), destroying the previous current instance
    /// unless it is p itself. p may be null.
    static void SetCurrent(CSetupNtripClient* p);
    /// What the library's unload does (and tests call): destroys the current instance.
    static void UnloadCurrent();

    // ---- the receiver's NTRIP client ------------------------------------------------------------
    /// Configures and starts the firmware NTRIP client (or, constructed with disconnect, stops it):
    /// the host's texts are checked, the receiver opened (OpenReceiver), then SetFirmwareMode. On
    /// success it posts "Modem Set Successfully" and returns 1.
    int SetNtripClientCode();
    /// Switches the client off, then (unless disconnecting) configures and starts it. 0 without a
    /// radio record.
    int SetFirmwareMode();
    /// The caster parameters, the mount point, the NMEA rate, the data port's input mode, the UID
    /// message and the start; 1 when the receiver answered the start with "RE002%%" (else warning
    /// 19616). A failed step before the start is only logged.
    int DialupFirmware();
    /// Switches the client off and the data port back to command input; 0 (warning 19616) when
    /// the switch-off fails.
    int HangupFirmware();
    /// The caster's parameters; 0 when the receiver refuses the first two (warning 19649: no NTRIP
    /// client); a refusal of the others is only logged.
    int SetupModemParameter();
    /// The shared exchange: writes the command held in buffer and reads the reply into it (at most
    /// size bytes). 0 only without a command object, when a reply line begins with "ER", or when
    /// the command is beyond the receiver's line limit (then nothing is sent).
    int SetupCmmand(void* port, CStringA& buffer, int size);

    // ---- NTRIP through a modem, and the caster's source table -------------------------------------
    /// Direct dial: brings the modem (behind the receiver when SetDaisyNeeded, else on the controller
    /// line) to command mode, has it dial the caster, sends the NTRIP request for the mount point and,
    /// on "ICY", hands the stream to the receiver (corrections in from the modem's port, the position
    /// out to the caster). Constructed with disconnect, it only escapes and prepares the modem. With
    /// getSourceTable it writes the caster's source table to fileName instead. 1 on success.
    int DirectDialFunc(bool getSourceTable, const unsigned short* fileName);
    /// Brings the modem to command mode ("+++") and prepares it ("ATE0V1", "ATS211=1"), each command
    /// 2 s after the last; 1 when the modem took "ATS211=1".
    int SendATCmdDirectDial();
    /// The receiver's own NTRIP client fetches the source table: the port opened, the receiver
    /// tested, then GetSourceTableData. 1 when the whole table was written to fileName.
    int GetSourceTable(const unsigned short* fileName);
    /// The client switched off, the caster's parameters sent, the table printed and read into
    /// fileName. The reader's result.
    int GetSourceTableData(const unsigned short* fileName);
    /// The shared reader: the table's bytes from the controller's port into fileName, up to the line
    /// end of "ENDSOURCETABLE" (15 s for its header, 40 s in all). source says whether they are the
    /// caster's own (written as they come) or the receiver's output (its reply groups taken out). The
    /// table is written under a temporary name in the target's folder and put in place only once it is
    /// complete; an earlier table stays when it fails. 1 when the whole table was written.
    int ReadSourceTableData(const unsigned short* fileName,
                            periphery_network::TableSource source = periphery_network::TableSource::Caster);

    // ---- TCP/IP modes ---------------------------------------------------------------------------
    /// Checks the host's texts, opens and tests the receiver, then runs the mode of SetTCPIPParam.
    /// On success it posts "Modem Set Successfully" and returns 1 (also for a mode the class does
    /// not know).
    int SetTCPIPCode();
    /// The receiver's mobile service as a TCP client of the server: the service off, then (when
    /// connecting) service, address, port, GGA, the data port's input mode and port, the UID
    /// message and the start. A failed row is only logged: 1 when the start is answered "RE002%%"
    /// (else warning 19616). 0 without a radio record.
    int SetTCPIPFirmwareMode();
    /// Switches the mobile service off; 0 (warning 19616) when that fails.
    int HangupTCPIPFirmware();
    /// The receiver as a direct-IP base: the service off, then (when connecting) port c's echo
    /// off, the base service, the TCP data port and the start, judged as SetTCPIPFirmwareMode.
    int SetDirectIPBaseMode();
    /// The receiver as a direct-IP rover of the base: as the base, with the base's address, port
    /// and password and the data port's input mode and port. 0 without a radio record.
    int SetDirectIPRoverMode();

    // ---- mobile network -------------------------------------------------------------------------
    /// Opens and tests the receiver, then sets up (or, when off, hangs up) the network of
    /// SetNetworkParam. fromStale: the internal modem of kind 4 is first brought back from a stale
    /// state. 1 when the commands were delivered.
    int MakeNetworkConnection(bool fromStale);
    /// The four network set-ups: the PPP modem, speed, PIN, dial string, user and password (GPRS:
    /// and the APN), then the modem's mode. Only the first command of the internal GPRS set-up,
    /// chosen by the modem kind, must be taken (warning 19648 when refused); any other failure is
    /// only logged and the set-up returns 1. fromStale: see MakeNetworkConnection (the CDMA set-ups
    /// ignore it).
    int SetInternalGPRS(bool fromStale);
    int SetInternalCDMA(bool unused);
    int SetExternalGPRS();
    int SetExternalCDMA();
    /// Switches the modem off; 1 whatever the receiver answers (0 only without a command object or
    /// a modem port).
    int HangupNetworkConnection();

    // ---- GSM switch-over and power --------------------------------------------------------------
    /// Puts the unit on the modem's receiver port into GSM operation (a plain GSM modem answering
    /// "ATI" with "WAVECOM" needs nothing) and reads its signal quality. 1 on success; 0 when the
    /// chain does not open or the unit's RF switch never reports "1" (warning 19647).
    int SwitchToGSM();
    /// Hangs the modem up, stops port c's messages and switches the power slots on; 1.
    int SwitchToGSMfromStale();
    /// True, with csq set, when the last signal quality read is 0 to 31.
    bool GetCSQ(int& csq) const;
    /// Power-cycles the receiver's switched power on port (not necessarily the object's); 1.
    int SetPowerOnSlots(void* port);

    /// The opening of every set-up: the port opened (or the host's port taken), the receiver tested
    /// and the master port read. caller names the operation in the log lines. 1 on success.
    int OpenReceiver(const char* caller);

    /// Read access for the host and tests: the port in use, the data port's letter (0 for none),
    /// the modem's receiver port letter, the controller's receiver port, the daisy-chain controller
    /// of SwitchToGSM (null before it), the last signal quality read (-1 before any), the UID record.
    HANDLE GetPortHandle() const { return m_hPort; }
    char GetDataPort() const { return m_dataPort; }
    const CStringA& GetSlavePort() const { return m_slavePort; }
    const CStringA& GetMasterPort() const { return m_masterPort; }
    CDaisyMode* GetDaisyMode() const { return m_pDaisyMode; }
    int GetSignalQuality() const { return m_csq; }
    std::shared_ptr<LeicaGPUIDParams> GetUIDParams() const { return m_pGPUIDParams; }

private:
    /// The input-mode format of a correction format from a table of four (rtcm, cmr, rtcm3, vbf);
    /// null when the format has none (102 is recorded as a failed consistency check).
    static const char* InputModeFormat(int format, const char* const formats[4]);
    /// The shared exchange for a write of lines commands, one reply line each.
    int SetupCommands(void* port, CStringA& buffer, int size, int lines);
    /// One step of a sequence: the exchange, and on failure the log line "<caller>: <failure>" (with
    /// caller null: "<failure>"; with failure null: "<caller>: <reply> failed"). The reply stays in
    /// buffer.
    bool Step(const char* caller, CStringA& buffer, const CStringA& command, const char* failure);
    /// The host texts and port letters each family sends, checked before any traffic.
    bool CheckNtripInputs(const char* caller);
    bool CheckTcpipInputs(const char* caller);
    bool CheckNetworkInputs(const char* caller);
    bool CheckModemPort(const char* caller);
    bool CheckDataPort(const char* caller);
    bool CheckIds(const char* caller);
    /// Logs and returns false when there is no command object.
    bool HasCommandObject(const char* caller) const;
    void CopyFrom(const CSetupNtripClient& other);
    /// The final check of the TCP/IP modes: the last row's reply.
    int FinalCheck(const CStringA& reply);
    /// The host texts a direct dial sends (the caster, mount point and credentials; the file name
    /// of a table), checked before any traffic.
    bool CheckDirectInputs(const char* caller, bool table, const unsigned short* fileName);
    /// The host texts the firmware's table fetch sends, and the file name.
    bool CheckTableInputs(const char* caller, const unsigned short* fileName);
    /// The direct dial's port: a fresh one with SetDoInitPort, else the host's or the object's.
    int OpenDirectPort();
    /// The receiver's name of the modem's port: the letter, or the Novatel name of the radio record's
    /// port code; empty when there is none.
    CStringA ModemPortName();
    /// After a failed dial step: the chain closes unless it is to stay open.
    void CloseChainAfterFailure();
    /// The receiver takes over the stream: GGA out of the modem's port, its input mode.
    void HandOver(const CStringA& modemPort);
    /// The table's print, keeping what follows the receiver's answer for the reader.
    void PrintTable();
    /// The reader, with bytes already read ahead of it.
    int ReadTable(const unsigned short* fileName, periphery_network::TableSource source, std::string first);

    static CSetupNtripClient* s_pCurrent;

    HANDLE m_hPort;
    /// Command and reply of the mobile-network operations (commands up to the receiver's line limit).
    CStringA m_cmdBuffer;
    CDaisyMode* m_pDaisyMode = nullptr;
    char m_dataPort = 'd';
    ERoverDiffCors m_corrFormat = qiv_comm::uni_gps::receiver_data::eDiffRtcm;
    CStringA m_masterPort = "a";
    CStringA m_slavePort;
    int m_nPortNum = 0;
    bool m_bConnect;
    bool m_bSendNmea = false;
    bool m_bNetConnect = false;
    int m_modemKind = 0;
    ENETWORKTYPE m_networkType = eNetInternalGPRS;
    ERECEIVERTYPE m_tcpipMode = eTcpipClient;
    bool m_bLeaveDaisyOpen = false;
    bool m_bDoInitPort = false;
    bool m_bSetIMode = true;
    bool m_bDaisyNeeded = false;
    int m_dialWaitSeconds = 100;
    int m_csq = -1;
    CStringW m_strIPAddress;
    CStringW m_strUserID;
    CStringW m_strPassword;
    CStringW m_strMountPt;
    CStringW m_strNetDialup;
    CStringW m_strNetUserID;
    CStringW m_strNetPassword;
    CStringW m_strNetPin;
    CStringW m_strNetApn;
    CommSettings m_masterCom;
    RadioParameters* m_pRadio;
    std::shared_ptr<LeicaGPUIDParams> m_pGPUIDParams;
    std::uint32_t m_slaveBaud = 38400;
    /// The handle is the original's or the host's, taken by a copy: never closed or restored here.
    bool m_bBorrowedPort = false;
    /// Table bytes that came with the receiver's answer to the table's print.
    std::string m_tableAhead;
};

/// The Basic credentials of HTTP (RFC 7617): standard Base64 (RFC 4648, with padding) of the user, a
/// colon and the password, never cut.
qiv_text::CQivStringT<char> EncodeBasicCredentials(const qiv_text::CQivStringT<char>& user,
                                                   const qiv_text::CQivStringT<char>& password);
/// The same into out, size bytes with the terminating zero. Returns the number of Base64 characters;
/// when they do not fit, out holds the empty text (the credentials are never cut) and the number is
/// still returned, so that a caller sees it is larger than its buffer.
int EncodeBasicCredentials(char* out, int size, const char* user, const char* password);
