// Reading what the radios answer. Each radio's replies are judged by a few small rules (a number at
// a given place, a marker in a menu listing, a value after '='); they stand here as functions of the
// reply alone, so the setup classes and the fuzz targets read replies the same way and a reply can
// never be read past its end.
#pragma once
#include <cstddef>
#include <cstdint>

namespace periphery::radio {

// ---- Satel --------------------------------------------------------------------------------------

/// The firmware version in a reply to the version query: the decimal number that starts at the
/// reply's second character (the first, the radio's "V", is skipped), plus 1e-15 so that a reply
/// reading 3.22 counts as 3.22 or later. 0 plus 1e-15 when no number stands there; 0.0 for an empty
/// or missing reply.
double SatelFirmwareVersion(const char* reply);

/// The states of error correction and error check in a lower-cased menu listing. Each state is the
/// two characters that start one character after the end of its label ("error correction",
/// then "error check" searched from the end of the first label): on when they read "on". False when
/// a label, or the two characters after it, are missing (the states are then left as they were).
bool SatelFcsStates(const char* lowerMenu, bool& correctionOn, bool& checkOn);

/// The channel count in a reply to the channel-count query, read as "%d" reads it: optional white
/// space and sign, then digits. No number, or a negative one, is 0; a number past the int range is
/// the largest int.
int SatelChannelCount(const char* reply);

/// The number in a frequency reply, read with "%lf": true when exactly one number was read.
bool SatelFrequency(const char* reply, double& mhz);

// ---- RPC ----------------------------------------------------------------------------------------

/// The frame checksum: 0xFF minus the 8-bit sum of the bytes it covers.
std::uint8_t RpcChecksum(std::uint8_t sum);
/// True when a reply's checksum byte (byte 3) matches bytes 1 and 2. reply holds at least 4 bytes.
bool RpcReplyChecksumOk(const unsigned char* reply);
/// True when any of the first five reply bytes is non-zero. reply holds at least 5 bytes.
bool RpcReplyNotEmpty(const unsigned char* reply);

// ---- spread spectrum ----------------------------------------------------------------------------

/// The number a parameter value stands for: the index of the first entry of the power table ("1 W",
/// "250 mW"), else of the link-rate table ("9600" ... "51000"), else of the mode table ("OFF",
/// "Receiver", "Transmitter") that occurs in the value as a substring; else the decimal number the
/// value starts with (after white space, with an optional sign; clamped to the int range); -1 when
/// there is none.
int SpreadValue(const char* value);

/// The value of a "NAME=VALUE" reply: the text after the first '=', or null when there is none.
const char* SpreadReplyValue(const char* reply);

// ---- total station ------------------------------------------------------------------------------

/// The channel in a register reply: the hexadecimal digits that start the reply (after white space),
/// of which the last two give the value, so nothing overflows. False when no digit stands there.
bool TotalStationRegister(const char* reply, std::uint8_t& value);

}  // namespace periphery::radio
