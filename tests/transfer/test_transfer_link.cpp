// What the transfer's transport leans on: the temporary time-outs of a short look at the serial
// line are undone on every way out, and a failed file or socket call reaches the user in words of
// its own that name what failed.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <set>
#include <string>

#include "platform/DataFile.h"
#include "platform/ScopedTimeouts.h"
#include "platform/Serial.h"
#include "platform/Socket.h"
#include "platform/Text.h"
#include "sim/BenchLine.h"
#include "sim/FileTransferPeer.h"

namespace plat = qiv_platform;

namespace {

TEST(ScopedTimeouts, TheOwnersTimeoutsComeBackOnEveryWayOut) {
    auto core = std::make_shared<sim::BenchCore>();
    plat::ScopedClock clock(core->clock);
    sim::FileTransferPeer peer(*core, "collector", sim::TransferPeerEngine::Role::Import);
    plat::DWORD error = 0;
    plat::HANDLE port = plat::OpenCommOnPipe(sim::BenchLine::Open(core, peer, "COM9", plat::LineConfig{}, error), "COM9");
    ASSERT_NE(port, plat::INVALID_HANDLE_VALUE);
    const plat::CommTimeouts own{50, 1, 300, 1, 100};
    ASSERT_TRUE(plat::SetCommTimeouts(port, &own));
    auto current = [port] {
        plat::CommTimeouts t;
        plat::GetCommTimeouts(port, &t);
        return t;
    };

    {
        auto guard = plat::ScopedTimeouts::QueuedOnly(port);
        ASSERT_TRUE(guard.Applied());
        EXPECT_EQ(current(), (plat::CommTimeouts{plat::MAXDWORD, 0, 0, 1, 100}));  // the writes keep theirs
    }
    EXPECT_EQ(current(), own);
    // An early return and an exception leave the same way.
    auto early = [&](bool leave) {
        auto guard = plat::ScopedTimeouts::FirstByteWithin(port, 50);
        if (leave) return current();
        return plat::CommTimeouts{};
    };
    EXPECT_EQ(early(true), (plat::CommTimeouts{plat::MAXDWORD, plat::MAXDWORD, 50, 1, 100}));
    EXPECT_EQ(current(), own);
    try {
        auto guard = plat::ScopedTimeouts::FirstByteWithin(port, 0);  // 0: nothing waited for
        EXPECT_EQ(current(), (plat::CommTimeouts{plat::MAXDWORD, 0, 0, 1, 100}));
        throw 1;
    } catch (int) {
    }
    EXPECT_EQ(current(), own);

    // A handle that is no port changes nothing and restores nothing.
    auto none = plat::ScopedTimeouts::QueuedOnly(plat::INVALID_HANDLE_VALUE);
    EXPECT_FALSE(none.Applied());
    plat::CloseHandle(port);
}

TEST(TransferErrors, FileAndSocketErrorsNameWhatFailed) {
    // Each failure the user can meet while storing or reading a file has its own words, and says
    // which file; none falls back to a device that is "not functioning".
    struct Case {
        int err;
        const char* text;
    } cases[] = {
        {ENOSPC, "The disk is full: /data/in/f.bin"},
        {EDQUOT, "The disk quota is used up: /data/in/f.bin"},
        {EFBIG, "The file is larger than this system lets a program write: /data/in/f.bin"},
        {ENAMETOOLONG, "File name too long: /data/in/f.bin"},
        {ENOENT, "No such file: /data/in/f.bin"},
        {EACCES, "No permission to use it (check its owner and mode): /data/in/f.bin"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plat::ErrorTextFor(plat::FileErrorFromErrno(c.err), "/data/in/f.bin"), c.text) << c.err;
    EXPECT_EQ(plat::ErrorTextFor(plat::WSAEADDRINUSE, "UDP port 5000 on 0.0.0.0"), "Another program holds the address: UDP port 5000 on 0.0.0.0");
    // Anything else: the platform's words and the subject.
    EXPECT_EQ(plat::ErrorTextFor(plat::ERROR_IO_DEVICE, "/dev/ttyUSB0"),
              plat::ErrorText(plat::ERROR_IO_DEVICE) + " (/dev/ttyUSB0)");
}

}  // namespace
