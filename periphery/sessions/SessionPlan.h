// The plan file: the small text format in which a host keeps a recording plan for CSetupSessions.
// UTF-8 text, one item per line, "#" comment lines and blank lines ignored:
//
//     job SLOT DAYS HOURS MINUTES SECONDS VALUE    # SLOT 0-15
//     command SLOT TEXT                            # SLOT 0-7, TEXT verbatim to the line end
//     active SLOT...                               # SLOT 0-15, one or more
//
// Slots are 0-based as on the wire; whatever the file does not name is disabled. A command text
// beyond 64 characters is cut to 64 with a warning (the receiver's field holds no more). Every
// malformed line, unknown keyword, slot out of range, duplicate slot and number outside its field
// is reported as "FILE:LINE: text", and a plan with any error is left all disabled.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "periphery/sessions/Sessions.h"

/// What reading a plan found, each message as "FILE:LINE: text" ("FILE: text" for the file itself).
struct SessionPlanReport {
    /// Reasons the plan cannot be used; empty when it can.
    std::vector<std::string> errors;
    /// What was changed on the way (command texts cut to 64 characters).
    std::vector<std::string> warnings;
    /// True when the plan was read without an error.
    bool Ok() const { return errors.empty(); }
};

/// Plan files larger than this are refused unread.
inline constexpr std::size_t kMaxPlanFileBytes = 1 << 20;

/// Reads a plan from text into plan, which starts from every slot disabled; fileName only names
/// the text in messages. A byte-order mark at the start and CR LF line ends are accepted. On any
/// error plan is left with every slot disabled.
SessionPlanReport ParseSessionPlan(std::string_view text, const std::string& fileName, CSessions& plan);
/// Reads the plan file at path as ParseSessionPlan does; a file that cannot be read or is larger
/// than kMaxPlanFileBytes is an error.
SessionPlanReport LoadSessionPlan(const std::string& path, CSessions& plan);
