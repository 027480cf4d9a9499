// The plain value types and integer codes the host hands the library: receiver language, port codes,
// serial settings, the radio/modem record, periphery link slots, and the two window messages by which
// the library reports to the host's window.
#pragma once
#include <cstdint>

#include "platform/Types.h"
#include "qivutils/QivString.h"

/// The platform's port handle and window types, used unqualified in the library's signatures.
using qiv_platform::HANDLE;
using qiv_platform::HWND;
using qiv_platform::INVALID_HANDLE_VALUE;

/// Command language of the GNSS receiver the controller is cabled to.
enum EReceiverLanguage : int {
    eLanguageVesk = 0,
    eLanguageNovatel = 1,
};

namespace qiv_df {

/// One code space for ports. In master settings the value is a controller COM number (1-9); in slave
/// settings and RadioParameters::Port it is a receiver port code.
enum ECommPort : int {
    PortA = 1,
    PortB = 2,
    PortC = 3,
    PortD = 4,
    PortNetwork = 1001,  // no serial port: the transfer runs over the network
    NovatelCOM1 = 20001,
    NovatelCOM2 = 20002,
    NovatelCOM3 = 20003,
    NovatelAUX = 20010,
};

/// Receiver model code chosen by the host (stored unchanged by the attached-device setup).
using EReceiverModel = int;

}  // namespace qiv_df

/// A controller COM port number (1-9).
using PORT_TYPE = int;

/// Serial line settings.
struct CommSettings {
    std::int32_t ComPort = 1;         // port code (qiv_df::ECommPort)
    std::uint32_t BaudRate = 115200;  // bits per second, written to the line as is
    std::uint8_t Parity = 0;          // 0 none, 1 odd, 2 even, 3 mark, 4 space
    std::uint8_t DataBits = 8;        // 5 to 8
    std::uint8_t StopBits = 0;        // 0 one, 1 one and a half, 2 two
    std::uint8_t Spare = 2;           // carried with the record, never read

    /// True when two settings describe the same line (Spare is not compared).
    bool SameLine(const CommSettings& o) const {
        return ComPort == o.ComPort && BaudRate == o.BaudRate && Parity == o.Parity && DataBits == o.DataBits &&
               StopBits == o.StopBits;
    }
};

/// The host's description of the radio or modem on a receiver port. The library only points to the
/// host's record and never copies it.
struct RadioParameters {
    std::int32_t RadioKind = 0;     // host's code of the device kind; 44 is the controller's built-in modem
    std::int32_t Port = qiv_df::PortC;  // receiver port code of the device
    std::uint32_t BaudRate = 38400;     // rate of that receiver port
    qiv_text::CQivStringT<unsigned short> PhoneNumber;  // first text: number to dial
    qiv_text::CQivStringT<unsigned short> Pin;          // second text: SIM PIN
    std::int32_t ModeFlag = 0;      // non-zero: the GSM setup re-rates the port and dials
    qiv_text::CQivStringT<unsigned short> IpAddress;    // third text
    std::uint8_t Channel = 1;       // the five radio codes
    std::uint8_t Power = 0;
    std::uint8_t BaudCode = 2;
    std::uint8_t LinkRate = 0;
    std::uint8_t RtsCts = 1;
    std::uint8_t AltChannel = 1;    // the three alternative radio codes
    std::uint8_t AltPower = 0;
    std::uint8_t AltBaudCode = 2;
};

/// Slot of a shared periphery link in the process-wide registry.
enum EPeripheryDeviceType : int {
    ePeripheryDialup = 0,
    ePeripheryGeneric = 1,
    ePeripheryQD4 = 2,
    ePeripheryCSD = 3,
    ePeripheryModemInfo = 4,
    ePeripheryVT3 = 5,
    ePeripheryTypeCount = 6,
};

/// Window messages to the host.
enum : std::uint32_t {
    /// wParam 1, lParam: heap-allocated qiv_text::CQivStringT<unsigned short>* with the (translated)
    /// status text; the receiving window takes ownership and deletes it.
    UM_STATUS_TEXT = 3533,
    /// wParam 0: lParam is the number of steps of a progress that starts now; wParam 1: advance one step.
    UM_PROGRESS = 3531,
};
