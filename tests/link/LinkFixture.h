// A controller port on the bench, with the library's dialogs and log captured.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "periphery/link/CommonFunc.h"
#include "periphery/link/Warnings.h"
#include "platform/Clock.h"
#include "platform/Dialog.h"
#include "qivutils/Logging.h"
#include "sim/Bench.h"

class LinkFixture : public ::testing::Test {
protected:
    sim::Bench bench;
    qiv_platform::ScopedClock clock{bench.Clock()};
    qiv_platform::RecordingDialogService dialogs;
    qiv_platform::ScopedDialogService dialogScope{dialogs};
    qiv_logging::CaptureSink log;

    /// The catalogue ids of the warnings shown so far, in order.
    std::vector<int> Warnings() const {
        std::vector<int> ids;
        for (const auto& m : dialogs.Messages()) {
            if (m.caption != "Warning") continue;
            int id = -1;
            for (unsigned i = periphery::kFirstWarningId; i <= periphery::kLastWarningId; ++i)
                if (m.text == periphery::WarningCatalogueText(i)) id = static_cast<int>(i);
            ids.push_back(id);
        }
        return ids;
    }
    /// Milliseconds of simulated time since t0Us.
    double ElapsedMs(std::uint64_t t0Us) { return static_cast<double>(bench.Clock().NowUs() - t0Us) / 1000.0; }
    std::uint64_t Now() { return bench.Clock().NowUs(); }

    /// Opens controller port COM1 with the command object at 115200 8N1.
    HANDLE Open(CCommonFunc& cmd, int com = 1) {
        CommSettings s;
        s.ComPort = com;
        HANDLE h = cmd.InitPort(&s, 0);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        return h;
    }
};
