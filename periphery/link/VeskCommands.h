// The Vesk command language on the wire, in one place: every text that the receiver command layer,
// the daisy chain and the script engine send to a receiver of the maker's own family, and the reply
// texts they look for.
//
// A command is one line: an optional identifier between percent signs (two percent signs with
// nothing between them are the empty identifier), a verb with comma-separated arguments, and a line
// feed (or carriage return and line feed). The receiver answers a line that carries an identifier
// with "RE", three hexadecimal digits counting the characters that follow them, the echoed
// identifier with its percent signs and, for print, the value ("RE008%%115200"); a line without an
// identifier is carried out silently.
//
// Names ending in Format are printf formats: each percent sign of the line is doubled and "%s" is a
// port letter ("a" to "d"). All other texts go out exactly as written.
#pragma once

namespace periphery::vesk {

// ---- replies ------------------------------------------------------------------------------------

/// Start of every positive reply; three hexadecimal digits (the count of what follows) come next.
inline constexpr char kReplyPrefix[] = "RE";
/// Characters of "RE" and the count.
inline constexpr int kReplyHeaderLength = 5;
/// Characters of "RE", the count and the empty identifier "%%", in front of a printed value.
inline constexpr int kValueOffset = 7;

// ---- values -------------------------------------------------------------------------------------

/// On and off of the settings that take "on" or "off".
inline constexpr char kOn[] = "on";
inline constexpr char kOff[] = "off";

// ---- command layer ------------------------------------------------------------------------------

/// Stops the periodic messages of the current port. Answered by nothing; what still arrives after
/// it is a message that was already under way.
inline constexpr char kStopMessages[] = "\r\ndm\r\n";
/// The receiver test: answered "RE006%TEST%".
inline constexpr char kTest[] = "%TEST%\r\n";
/// The identifier the test reply echoes after "RE" and its count.
inline constexpr char kTestIdentifier[] = "%TEST%";
/// Text the test reply must contain.
inline constexpr char kTestReply[] = "TEST";
/// Prints the device path of the current port: "REnnn%%/dev/ser/x", x the port's letter.
inline constexpr char kPrintCurrentTerm[] = "%%print,/cur/term\n";
/// The device path of a serial port, followed by its letter.
inline constexpr char kSerialDevicePath[] = "/dev/ser/";
/// Switches the first power output ("y" on, "n" off); answered "RE002%%".
inline constexpr char kPowerSwitch1Format[] = "%%%%set,/par/pwr/switch,{%s}\n";
/// Switches the first two power outputs; answered "RE002%%".
inline constexpr char kPowerSwitch2Format[] = "%%%%set,/par/pwr/switch,{%s,%s}\n";
/// Switches the first three power outputs; answered "RE002%%".
inline constexpr char kPowerSwitch3Format[] = "%%%%set,/par/pwr/switch,{%s,%s,%s}\n";
/// A power output's state in the switch list.
inline constexpr char kOutputOn[] = "y";
inline constexpr char kOutputOff[] = "n";
/// Powers the slots (kOn or kOff); answered "RE002%%".
inline constexpr char kPowerSlotsFormat[] = "%%%%set,/par/pwr/slots,%s\n";
/// Switches the receiver's NTRIP client off; answered "RE002%%".
inline constexpr char kNtripOff[] = "%%set,/par/ntrip/mode,off\n";
/// Switches the modem on a port off; answered "RE002%%".
inline constexpr char kModemOffFormat[] = "%%%%set,/par/modem/%s/mode,off\n";
/// Prints a port's baud rate: "REnnn%%" and the rate in decimal.
inline constexpr char kPrintRateFormat[] = "%%%%print,/par/dev/ser/%s/rate\n";
/// Sets a port's baud rate (the port letter, then the rate); answered "RE002%%". The port the
/// command arrives on answers at its old rate and switches afterwards. The script engine re-rates
/// the device's port through the pass-through with the same command.
inline constexpr char kSetRateFormat[] = "%%%%set,/par/dev/ser/%s/rate,%d\n";
/// Prints a port's input mode: "REnnn%%" and the mode ("cmd", "echo", "rtcm", ...).
inline constexpr char kPrintInputModeFormat[] = "%%%%print,/par/dev/ser/%s/imode\r\n";
/// Sets a port's input mode (the port letter, then the mode); answered kSetInputModeReply.
inline constexpr char kSetInputModeFormat[] = "%%setcmd%%set,/par/dev/ser/%s/imode,%s\r\n";
/// The reply that confirms kSetInputModeFormat.
inline constexpr char kSetInputModeReply[] = "RE008%setcmd%";
/// The input mode in which a port takes commands.
inline constexpr char kCommandMode[] = "cmd";

// ---- daisy chain --------------------------------------------------------------------------------

/// Ends the pass-through on the controller's port: "#OFF#" is the eoff text set by kSetEoff. While
/// the pass-through runs nothing answers it, so its reply is never required.
inline constexpr char kEndPassThrough[] = "%%#OFF#\n#EOFF#\n";
/// The controller's port passes its input nowhere; answered "RE002%%".
inline constexpr char kCurTermEchoNullFull[] = "%%set,/par/cur/term/echo,/dev/null\n";
/// The same in the short path form; answered "RE002%%".
inline constexpr char kCurTermEchoNull[] = "%%set,cur/term/echo,/dev/null\n";
/// The controller's port takes commands; answered "RE002%%".
inline constexpr char kCurTermCommandMode[] = "%%set,cur/term/imode,cmd\n";
/// A port passes its input nowhere; answered "RE002%%".
inline constexpr char kPortEchoNullFormat[] = "%%%%set,/par/dev/ser/%s/echo,/dev/null\n";
/// A port takes commands; answered "RE002%%".
inline constexpr char kPortCommandModeFormat[] = "%%%%set,/par/dev/ser/%s/imode,cmd\n";
/// Makes "#OFF#" arriving on the controller's port end its pass-through; answered "RE002%%".
inline constexpr char kSetEoff[] = "%%set,cur/term/eoff,\"#OFF#\"\n";
/// Stops the periodic messages of a port; answered "RE002%%".
inline constexpr char kStopMessagesOnPortFormat[] = "%%%%dm,/dev/ser/%s\n";
/// First step of the pass-through: "ewrap" off on the device's port; "RE003%1%".
inline constexpr char kChain1Format[] = "%%1%%set,/par/dev/ser/%s/ewrap,off\n";
/// The device's port passes its input nowhere yet; "RE003%2%".
inline constexpr char kChain2Format[] = "%%2%%set,/par/dev/ser/%s/echo,/dev/null\n";
/// The device's port passes its input on; "RE003%3%".
inline constexpr char kChain3Format[] = "%%3%%set,/par/dev/ser/%s/imode,echo\n";
/// The device's port passes its input to the controller's port; "RE003%4%".
inline constexpr char kChain4Format[] = "%%4%%set,/par/dev/ser/%s/echo,/cur/term\n";
/// The controller's port passes its input on (sent as written). From here the controller's port
/// passes data through itself, so this reply and the next may not come back.
inline constexpr char kChain5[] = "%5%set,/par/cur/term/imode,echo\n";
/// The controller's port passes its input to the device's port; "RE003%6%" if anything.
inline constexpr char kChain6Format[] = "%%6%%set,/par/cur/term/echo,/dev/ser/%s\n";
/// RTS/CTS handshaking of a port (the port letter, then kOn or kOff); answered kHandshakingReply.
inline constexpr char kHandshakingFormat[] = "%%setrtscts%%set,/par/dev/ser/%s/rtscts,%s\r\n";
/// The reply that confirms kHandshakingFormat.
inline constexpr char kHandshakingReply[] = "RE00B%setrtscts%";

// ---- script engine ------------------------------------------------------------------------------

/// The breaking sequence of the pass-through (the eoff text set by kSetEoff and a line feed): sent
/// alone, it returns the controller's port to command mode.
inline constexpr char kBreakingSequence[] = "#OFF#\n";
/// Joins the controller's port to a device port again after a re-rate (the device port's letter);
/// answered "RE002%%" before the port passes data through.
inline constexpr char kEchoToPortFormat[] = "%%%%set,cur/term/echo,/dev/ser/%s\n";

}  // namespace periphery::vesk
