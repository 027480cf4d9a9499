// The Novatel command language on the wire, in one place: every text that the receiver command
// layer and the daisy chain send to a Novatel receiver, and the reply texts they look for.
//
// Commands are plain ASCII words separated by spaces and ended by carriage return and line feed;
// the receiver answers "<OK" (or "<ERROR:..."), or with an ASCII log: "#" and a header of
// comma-separated fields, ";", the log's fields, "*" and a checksum. "THISPORT" in a command means
// the port it arrived on.
//
// Names ending in Format are printf formats ("%s" a port name such as "COM1" or "AUX"). All other
// texts go out exactly as written.
#pragma once

namespace periphery::novatel {

// ---- replies ------------------------------------------------------------------------------------

/// What a command's positive reply contains.
inline constexpr char kOk[] = "OK";
/// The interface mode in which a port takes commands and answers in this language.
inline constexpr char kNovatelMode[] = "NOVATEL";
/// Separates a log's header from its fields.
inline constexpr char kLogFieldsStart = ';';
/// Ends a log's fields; its checksum follows.
inline constexpr char kLogChecksumStart = '*';

// ---- command layer ------------------------------------------------------------------------------

/// Stops every log on the port the command arrives on; answered "<OK" (logs under way may still
/// arrive).
inline constexpr char kUnlogAllThisPort[] = "\r\nUNLOGALL THISPORT\r\n";
/// The receiver test: the receiver sends "TEST" back on the same port, then "<OK".
inline constexpr char kSendTest[] = "\r\nSEND THISPORT TEST\r\n";
/// Text the test reply must contain.
inline constexpr char kTestReply[] = "TEST";
/// Switches the voltage output of the AUX port on; answered "<OK".
inline constexpr char kComVoutOn[] = "COMVOUT AUX ON\r\n";
/// Stops the power-up command group; answered "<OK".
inline constexpr char kGroupUse[] = "GROUPUSE STOP POWERUP FILE\r\n";
/// Switches the user output line on; answered "<OK".
inline constexpr char kUserGpio[] = "APPCONTROL USERGPIO 1 1\r\n";
/// Asks once for the COMCONFIGA log: the header (its second field the port the command came in
/// on), ";", and per port its name, baud rate, parity, data bits, stop bits, handshake, echo,
/// break, receive (input) type, transmit type and responses. Some receivers put the number of
/// ports in front of the entries.
inline constexpr char kLogComConfig[] = "LOG COMCONFIGA ONCE\r\n";
/// Sets a port's baud rate (the port name, then the rate); answered "<OK". The port the command
/// arrives on answers at its old rate and switches afterwards.
inline constexpr char kSetRateFormat[] = "COM %s %i\r\n";
/// Sets a port's receive and transmit interface modes (the port, then the two modes), responses
/// on; answered "<OK".
inline constexpr char kInterfaceModeFormat[] = "INTERFACEMODE %s %s %s ON\r\n";

// ---- daisy chain --------------------------------------------------------------------------------

/// The tunnel escape sequence (enabled by kEnableEscape): ends the tunnel on the port it arrives
/// on. While the tunnel runs nothing answers it, so its reply is never required.
inline constexpr char kEscape[] = "@STOP@\r\n";
/// The controller's port takes commands again; answered "<OK".
inline constexpr char kThisPortCommandMode[] = "INTERFACEMODE THISPORT NOVATEL NOVATEL ON\r\n";
/// A port takes commands again; answered "<OK".
inline constexpr char kPortCommandModeFormat[] = "INTERFACEMODE %s NOVATEL NOVATEL ON\r\n";
/// Enables the tunnel escape sequence: the six bytes in hexadecimal spell "@STOP@"; answered "<OK".
inline constexpr char kEnableEscape[] = "TUNNELESCAPE ENABLE 6 4053544F5040\r\n";
/// Stops every log on a port; answered "<OK".
inline constexpr char kUnlogAllFormat[] = "UNLOGALL %s\r\n";
/// One direction of the tunnel: the first port's input goes out of the second port ("T" and its
/// name), nothing is transmitted of its own; answered "<OK".
inline constexpr char kTunnelFormat[] = "INTERFACEMODE %s T%s NONE ON\r\n";

}  // namespace periphery::novatel
