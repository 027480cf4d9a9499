// CCommandsEx: the device-script engine. A setup class makes one engine for one run on a port it
// has opened (directly on a controller port or through the receiver's pass-through), fills the
// parameter block, calls LoadMapFile with the script's path, reads the results back and destroys the
// engine. The engine writes device commands, reads and tests replies, dials, enters PINs, pauses,
// re-rates the device's receiver port, shows status texts and message boxes, and resets or powers
// the device through the setup class's CDeviceControl. It never opens or closes the port.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "periphery/link/CommonFunc.h"
#include "periphery/link/PeripheryTypes.h"
#include "periphery/script/Commands.h"
#include "periphery/script/DeviceControl.h"
#include "platform/Serial.h"

class CDaisyMode;

/// The device-script engine (see the top of this file).
class CCommandsEx : public CCommands {
public:
    using CStringA = qiv_text::CQivStringT<char>;
    using CStringW = qiv_text::CQivStringT<unsigned short>;

    /// Largest read length ("set_read_length") and the one an engine starts with.
    static constexpr int kMaxReadLength = 260;
    /// Smallest read length accepted (a read needs room for one byte and the terminating zero).
    static constexpr int kMinReadLength = 2;
    /// The device's baud rate when the setup class gives none.
    static constexpr std::uint32_t kDefaultBaud = 38400;
    /// Name of the setting that holds the PIN "set_pin" sends when the host gives none, and its
    /// default.
    static constexpr const char* kDefaultPinSetting = "script.default_pin";
    static constexpr const char* kDefaultPinValue = "0000";

    /// An engine for the receiver language on port (the invalid handle is allowed; statements that
    /// touch the port then fail), reporting to window (may be null). Makes its own command object of
    /// the language with its reply terminator on at carriage return.
    CCommandsEx(EReceiverLanguage language, HANDLE port, HWND window);
    /// Gives the port back its original time-outs when "set_timeout" changed them, and destroys the
    /// command object.
    ~CCommandsEx() override;

    // ---- running ----------------------------------------------------------------------------------
    /// Runs the script at path (UTF-8). True when both passes completed without a failing line and
    /// the script did not end by a "goto exit_false". The predefined variables are read back into the
    /// parameter block whatever the result. A file that cannot be mapped (or is larger than 2 GiB)
    /// shows "Could not load <name>" and returns false without touching the port. A dial number,
    /// PIN, address or address-list entry of the host that is none returns false too, with a log
    /// line and no message box, before the script is read.
    bool LoadMapFile(const char* path) override;
    /// The same for a wide path.
    bool LoadMapFile(const CStringW& path);

    // ---- parameter block --------------------------------------------------------------------------
    /// The host's values that statements send, each checked before a run (see LoadMapFile): the
    /// number "dialup" dials (an extension after "%" is handled apart), the PIN "set_pin" sends (and
    /// "surround_pin" wraps), the address "dialup_ip" dials and "get_ip" reads.
    void SetDialNumber(const CStringA& v) { m_params.dialNumber = v; }
    const CStringA& GetDialNumber() const { return m_params.dialNumber; }
    void SetPinCode(const CStringA& v) { m_params.pinCode = v; }
    const CStringA& GetPinCode() const { return m_params.pinCode; }
    void SetIpAddress(const CStringA& v) { m_params.ipAddress = v; }
    const CStringA& GetIpAddress() const { return m_params.ipAddress; }
    /// The text values of the script's predefined variables of the same names: a run starts each
    /// variable from its value and writes the variable back when it ends. The password is masked in
    /// every log line and trace from the run on.
    void SetPassword(const CStringA& v) { m_params.password = v; }
    const CStringA& GetPassword() const { return m_params.password; }
    void SetNetID(const CStringA& v) { m_params.NetID = v; }
    const CStringA& GetNetID() const { return m_params.NetID; }
    void SetRegPhone(const CStringA& v) { m_params.RegPhone = v; }
    const CStringA& GetRegPhone() const { return m_params.RegPhone; }
    void SetModemType(const CStringA& v) { m_params.ModemType = v; }
    const CStringA& GetModemType() const { return m_params.ModemType; }
    void SetRegStatus(const CStringA& v) { m_params.RegStatus = v; }
    const CStringA& GetRegStatus() const { return m_params.RegStatus; }
    void SetOperator(const CStringA& v) { m_params.Operator = v; }
    const CStringA& GetOperator() const { return m_params.Operator; }
    void SetSigQuality(const CStringA& v) { m_params.SigQuality = v; }
    const CStringA& GetSigQuality() const { return m_params.SigQuality; }
    /// The radio codes, the script's integer variables of the same names: written back at the end
    /// of a run, the byte-sized ones as the low 8 bits of the variable (linkrate whole).
    void SetChannel(std::uint8_t v) { m_params.channel = v; }
    std::uint8_t GetChannel() const { return m_params.channel; }
    void SetPower(std::uint8_t v) { m_params.power = v; }
    std::uint8_t GetPower() const { return m_params.power; }
    void SetBaud(std::uint8_t v) { m_params.baud = v; }
    std::uint8_t GetBaud() const { return m_params.baud; }
    void SetLinkrate(std::int32_t v) { m_params.linkrate = v; }
    std::int32_t GetLinkrate() const { return m_params.linkrate; }
    void SetRtscts(std::uint8_t v) { m_params.rtscts = v; }
    std::uint8_t GetRtscts() const { return m_params.rtscts; }
    /// The addresses "iplist_setup" sends, numbered from 1 in the order added (each checked before
    /// a run).
    void AddIpListEntry(const CStringA& v) { m_params.ipList.push_back(v); }
    const std::vector<CStringA>& GetIpList() const { return m_params.ipList; }
    /// The whole block.
    DeviceScriptParams& Params() { return m_params; }
    const DeviceScriptParams& Params() const { return m_params; }

    // ---- settings ---------------------------------------------------------------------------------
    /// The flags tested by "if IsBase" and "if IsRepeater".
    void SetBaseAndRepeater(bool isBase, bool isRepeater) {
        m_bBase = isBase;
        m_bRepeater = isRepeater;
    }
    /// Receiver name of the port the device is on ("c", "COM2"), for "change_baud"/"default_baud".
    void SetDevicePortName(const CStringA& name) { m_strDevicePort = name.Buffer(); }
    /// The device's usual baud rate ("default_baud", "write_def_baud").
    void SetDefaultBaud(std::uint32_t baud) { m_nDefaultBaud = baud; }
    std::uint32_t GetDefaultBaud() const { return m_nDefaultBaud; }
    /// Wait before every read, in milliseconds.
    void SetPreReadDelay(std::uint32_t ms) { m_nPreReadDelay = ms; }
    /// The setup class's reset and power operations (not owned; may be null).
    void SetDeviceControl(CDeviceControl* control) { m_pDeviceControl = control; }
    /// The pass-through the device is reached through (not owned; may be null). Behind a Vesk
    /// receiver "change_baud" and "default_baud" send the breaking sequence, the rate and the echo
    /// command themselves, with or without it; behind a Novatel receiver they need it open: it leaves
    /// the pass-through, the port is re-rated with the receiver's command, and it joins the ports again.
    void SetDaisyMode(CDaisyMode* daisy) { m_pDaisyMode = daisy; }
    /// Replaces the port (after the setup class re-opened it); time-outs remembered for the old port
    /// are forgotten.
    void SetPort(HANDLE port);
    /// The port the engine runs on.
    HANDLE GetPort() const { return m_hPort; }
    /// Switches the reply terminator of the engine's command object off / back to carriage return.
    void ClearReplyTerminator();
    void SetReplyTerminatorCR();
    /// Masks value in every later log line and serial trace (a password or key the host hands in);
    /// the empty text is ignored. A run marks the host's password and PIN by itself.
    static void MarkSecret(const CStringA& value);
    /// True after the script ran "need_handshake".
    bool GetNeedHandshake() const { return m_bNeedHandshake; }
    /// Sets the read length (2..260, as "set_read_length" takes it); false, and the length kept,
    /// otherwise. It stays in force across runs of the engine until changed again.
    bool SetReadLength(int length);
    /// Current read length.
    int GetReadLength() const { return m_nReadLength; }
    /// True while "add_cr(true)" is in force.
    bool GetAddCrLf() const { return m_bAddCrLf; }
    /// The engine's command object (null for an unknown language).
    CCommonFunc* GetCommonFunc() const { return m_pCommonFunc.get(); }

protected:
    /// "write(x)" as CCommands says; a failed write fails the statement only outside loops.
    bool OperatorWRITE(const std::string& line) override;
    /// Carries out one statement: the keyword the line starts with (after leading white space)
    /// picks its handler; "//" lines and lines that start with no keyword are passed over.
    bool ExecuteString(const std::string& line) override;
    /// "message_box(x)": the text of the variable x names, or x itself, goes to the window as a
    /// status text and is shown in a message box captioned "Message".
    bool OperatorMESSAGE_BOX(const std::string& line) override;

    /// Writes text to the port, with CR LF after it under "add_cr(true)" when it holds no line
    /// feed. False (logged) without a command object or port (an error popup for the invalid
    /// handle) and when the write fails.
    bool SendToPort(const std::string& text);
    /// Waits the pre-read delay, then reads once (ReceiveCmd) up to the read length; text is what
    /// came. False (logged) without a port or command object and when the read fails.
    bool ReceiveFromPort(std::string& text);
    /// Re-rates the device's receiver port (see SetDaisyMode). False (logged) without a device port
    /// name, for a rate outside 1 to 2^31-1, behind a Novatel receiver without an open chain, and
    /// when a step of the re-rate fails; behind a Vesk receiver only a failed write counts, a reply
    /// that does not come is logged and the steps go on.
    bool ChangeSlaveBaud(std::int64_t baud);
    /// "dialup" (kind 0), "set_pin" (1), "dialup_ip" (2), "iplist_setup" (3). With one argument
    /// (a variable's text or a quoted text) it sends that prefix followed by the host's number, PIN,
    /// address or each list entry as "N=ADDRESS" (100 ms apart); with two it sends prefix and value
    /// from the statement. An empty number or address ends the script without failing it (a base
    /// set-up); an empty PIN sends the default PIN of the setting.
    bool MakeNumOrPin(const std::string& line, int kind);
    /// The dialling extension of a number (the text after its "%"): a bearer "P=A", "P=D" or
    /// "P=code" sends "AT+CBST=" with 7, 71 or the code, waits 300 ms and clears the buffers; any
    /// other extension needs nothing. False when a step fails.
    bool ProcessNumberExtension(const std::string& extension);
    /// Sends a status text to the command object's notify window (nothing without one).
    void SendStatusText(const CStringW& text);

    /// "read(x)": the text of variable x becomes the reply of one read; a failed read fails the
    /// statement only outside loops.
    bool OperatorREAD(const std::string& line);
    /// "NoDlimRead(x)": the same read with the reply terminator off (line ends kept); a failed read
    /// leaves x empty and does not fail the statement.
    bool OperatorReadNoDelim(const std::string& line);
    /// "write_def_baud(FORMAT)": sends FORMAT applied to the default baud rate (one integer
    /// conversion at most, see CScriptFormat).
    bool OperatorWRITE_DEF_BAUD(const std::string& line);
    /// "Format_Write("FORMAT", x)": sends FORMAT applied to variable x by its type (integer, double
    /// or text; without a variable, to the empty text). A failed write fails only outside loops.
    bool OperatorFORMATWRITE(const std::string& line);
    /// "clear_buf": discards the port's pending input and output.
    bool OperatorCLEARBUFF(const std::string& line);
    /// "set_timeout(n)": read time-outs of 50 ms between bytes and a total of 1 ms per byte plus
    /// n - 255 ms (plus 0 below 255); the time-outs in force before are kept for "def_timeout".
    bool OperatorSETTIMEOUT(const std::string& line);
    /// "def_timeout": puts back the time-outs the last "set_timeout" found (nothing without one).
    bool OperatorDEFTIMEOUT(const std::string& line);
    /// "set_read_length(n)": the read length, 2 to 260; anything else fails the statement.
    bool OperatorSETREADLENGTH(const std::string& line);
    /// "add_cr(true)" / "add_cr(false)": whether written texts get CR LF (see SendToPort).
    bool OperatorADDCRLF(const std::string& line);
    /// "change_baud(n)": re-rates the device's receiver port to n (to the default baud rate when
    /// the argument is unreadable or -1; a number beyond the 32-bit range fails).
    bool OperatorCHANGEBAUD(const std::string& line);
    /// "default_baud": re-rates the device's receiver port to the default baud rate.
    bool OperatorDEFAULTBAUD(const std::string& line);
    /// "need_handshake": notes that the device needs RTS/CTS (GetNeedHandshake).
    bool OperatorNEEDHANDSHAKE(const std::string& line);
    /// "pause(n)": waits n ms (a number or an integer variable; negative or beyond 32 bits fails).
    bool OperatorPAUSE(const std::string& line);
    /// "reset(true)" / "reset(false)": sends the status text "Modem is being reset..." and has the
    /// device control reset the device asynchronously (true) or synchronously. False without a
    /// device control or when the reset fails.
    bool OperatorRESET(const std::string& line);
    /// "poweron", "poweroff": send the status text "Modem is being turned on..." / "...off..." and
    /// have the device control switch the device. False without a device control or when it fails.
    bool OperatorPOWERON(const std::string& line);
    bool OperatorPOWEROFF(const std::string& line);
    /// "surround_pin(x)": the host's PIN becomes x, the PIN, x again. False when there is no PIN.
    bool OperatorSURROUNDPIN(const std::string& line);
    /// "get_ip(x)": the host's address into the string variable x. False when there is none.
    bool OperatorGETIP(const std::string& line);
    /// The statements of MakeNumOrPin.
    bool OperatorDIALUP(const std::string& line) { return MakeNumOrPin(line, 0); }
    bool OperatorSETPIN(const std::string& line) { return MakeNumOrPin(line, 1); }
    bool OperatorDIALUPIP(const std::string& line) { return MakeNumOrPin(line, 2); }
    bool OperatorIPLISTSETUP(const std::string& line) { return MakeNumOrPin(line, 3); }
    /// "goto N;" and "Find(x, TEXT) THEN ..." standing as statements of their own.
    bool OperatorGotoStatement(const std::string& line) { return OperatorGOTO(line, line); }
    bool OperatorFindStatement(const std::string& line) { return OperatorFINDSTR(line, line); }

private:
    using Handler = bool (CCommandsEx::*)(const std::string&);
    struct Keyword {
        const char* text;
        std::size_t length;
        Handler handler;  // null: a comment
    };
    static const Keyword kKeywords[];

    /// Sets the read time-outs of the port, remembering the ones in force first.
    bool SetTimeouts(std::uint32_t interval, std::uint32_t constant, std::uint32_t multiplier);
    /// True while no loop is open (a failed read or write then fails its statement).
    bool OutsideLoops() const { return m_nLoopDepth < 0; }
    /// True when the host's dial number, PIN and addresses can be sent as they stand; otherwise logs
    /// which one cannot.
    bool HostValuesFit() const;
    /// The PIN used when the host gives none (the setting, checked to be 4 to 8 digits).
    bool DefaultPin(std::string& pin) const;

    CDeviceControl* m_pDeviceControl = nullptr;
    CDaisyMode* m_pDaisyMode = nullptr;
    HANDLE m_hPort;
    std::unique_ptr<CCommonFunc> m_pCommonFunc;
    bool m_bAddCrLf = false;
    bool m_bTimeoutsChanged = false;
    bool m_bTimeoutsSaved = false;
    bool m_bOriginalSaved = false;
    qiv_platform::CommTimeouts m_savedTimeouts;
    qiv_platform::CommTimeouts m_originalTimeouts;
    int m_nReadLength = kMaxReadLength;
    std::uint32_t m_nPreReadDelay = 0;
    std::string m_strDevicePort;
    std::uint32_t m_nDefaultBaud = kDefaultBaud;
    bool m_bNeedHandshake = false;
};
