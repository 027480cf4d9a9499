// The read of one Vantor reply line. A timed read of the link gives up after 200 ms without a byte
// and, in terminator mode, keeps only the first line of what it read: a device that answers 250 ms
// or a second late, or whose reply comes in pieces with its line end in a later read, would be
// missed, and its late reply read as the answer to the next command. ReadReplyLine gives the device
// the whole window the sensor's and transmitter's exchanges allow (1.2 s), made of repeated timed
// reads, and joins the pieces of one line.
#pragma once
#include "periphery/link/CommonFunc.h"

namespace periphery_laser {

/// The window a Vantor device has to answer a command.
inline constexpr int kReplyWindowMs = 1200;

/// Reads one reply line (without its line end) into reply, size bytes with its NUL, within
/// windowMs. A line is complete at its line end or, before it, once it ends in the check ("*" and
/// four hexadecimal digits). False when no complete line came in the window, when the line does not
/// fit size - 1 bytes, or when the port failed (a read that returned at once with nothing); reply
/// then holds what came, cut to fit.
bool ReadReplyLine(CCommonFunc& link, HANDLE port, char* reply, int size, int windowMs = kReplyWindowMs);

}  // namespace periphery_laser
