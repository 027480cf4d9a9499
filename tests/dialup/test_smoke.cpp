/*
 * Dials once through the bench modem and hangs up again, printing times, modem lines, dial states
 * and call data on the way; the checks cover the results and the modem's final state, so a changed
 * timing shows in the output without failing.
 */
#include "tests/dialup/DialupFixture.h"

namespace dialuptest {
namespace {
class Smoke : public DialupBench {};
TEST_F(Smoke, Dials) {
    auto setup = Setup();
    const auto t0 = Now();
    EXPECT_EQ(setup->DialProc(), 1);
    std::printf("dial took %.3f ms; modem lines:", ElapsedMs(t0));
    for (auto& l : modem.ReceivedLines()) std::printf(" [%s]", l.c_str());
    std::printf("\nstates:");
    for (auto s : window.States()) std::printf(" %x", s);
    std::printf("\n");
    EXPECT_EQ(setup->IsConnected(), 1);
    const auto t1 = Now();
    EXPECT_EQ(setup->Hangup(false), 1);
    std::printf("hang-up took %.3f ms\n", ElapsedMs(t1));
    for (auto& l : modem.ReceivedLines()) std::printf(" [%s]", l.c_str());
    std::printf("\n%s\n", modem.CallData().c_str());
    EXPECT_FALSE(modem.InCall());
}
}  // namespace
}  // namespace dialuptest
