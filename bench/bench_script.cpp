// CPU cost of the device-script engine on the bench: statements per second of a long script that
// talks to a modem answering at once, and how the cost grows with the script's length, its number of
// labels and jumps, and its number of variables. Each must stay linear. The bench runs on simulated
// time, so the figures are the engine's and the bench's own processing, not line or reply waits.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "periphery/link/VeskCommonFunc.h"
#include "periphery/script/CommandsEx.h"
#include "platform/Clock.h"
#include "platform/Dialog.h"
#include "qivutils/Logging.h"
#include "sim/AtModem.h"
#include "sim/Bench.h"

namespace {

struct Quiet {
    qiv_platform::RecordingDialogService dialogs;
    qiv_platform::ScopedDialogService scope{dialogs};
    Quiet() { qiv_logging::SetLogToStderr(false); }
};

std::string WriteScript(const std::string& name, const std::string& text) {
    const std::string path = "/tmp/bench_script_" + std::to_string(::getpid()) + "_" + name + ".spt";
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

/// A modem on COM1 that answers at once, an open port and the path of the script.
struct World {
    Quiet quiet;
    sim::Bench bench;
    qiv_platform::ScopedClock clock{bench.Clock()};
    sim::AtModem& modem = bench.AddDevice<sim::AtModem>([] {
        sim::AtModemOptions o;
        o.replyDelayMs = 0;
        return o;
    }());
    CVeskCommonFunc link;
    HANDLE port = INVALID_HANDLE_VALUE;
    std::string path;

    explicit World(const std::string& name, const std::string& script) {
        bench.ConnectController(1, modem.Port());
        CommSettings s;
        port = link.InitPort(&s, 1);
        path = WriteScript(name, script);
    }
    ~World() {
        link.ClosePort(port);
        std::remove(path.c_str());
    }
    /// Runs the script once; the statement count, or -1 when the run failed.
    long Run() {
        CCommandsEx engine(eLanguageVesk, port, nullptr);
        engine.SetStatementLimit(0);
        const bool ok = engine.LoadMapFile(path.c_str());
        modem.ClearRecord();
        return ok ? static_cast<long>(engine.StatementsExecuted()) : -1;
    }
};

void Report(benchmark::State& state, long statements) {
    if (statements < 0) {
        state.SkipWithError("the script failed");
        return;
    }
    state.SetItemsProcessed(state.iterations() * statements);
    state.counters["statements"] = static_cast<double>(statements);
}

// A long exchange with the modem: write, read, test, cut, per command.
void BM_ModemExchangeStatements(benchmark::State& state) {
    std::string script = "string r = \"\"\r\nadd_cr(true)\r\n";
    for (long i = 0; i < state.range(0); ++i)
        script += "write(\"AT+CSQ\")\r\nread(r)\r\nif Find(r, \"+CSQ\") goto " + std::to_string(i) +
                  ";\r\ngoto exit_false;\r\nlabel " + std::to_string(i) + "\r\nstartcut(r, 6)\r\n";
    World w("exchange", script);
    long statements = 0;
    for (auto _ : state) statements = w.Run();
    Report(state, statements);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ModemExchangeStatements)->RangeMultiplier(4)->Range(64, 4096)->Complexity(benchmark::oN);

// Statements that touch no port: the dispatcher and the argument readers alone.
void BM_ScriptLength(benchmark::State& state) {
    std::string script = "int n = 0;\r\nstring s = \"\"\r\n";
    for (long i = 0; i < state.range(0); ++i)
        script += "set n = 12;\r\nset s = \"OK\"\r\nif (n < 10) goto exit_false;\r\n// a comment\r\n";
    World w("length", script);
    long statements = 0;
    for (auto _ : state) statements = w.Run();
    Report(state, statements);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ScriptLength)->RangeMultiplier(4)->Range(256, 65536)->Complexity(benchmark::oN);

// N labels, each reached by a jump from the one before, written in reverse so every jump goes back
// up the file: label look-ups must not grow with the number of labels.
void BM_Labels(benchmark::State& state) {
    const long n = state.range(0);
    std::string script = "goto 0;\r\n";
    for (long i = n - 1; i >= 0; --i)
        script += "label " + std::to_string(i) + "\r\ngoto " + (i + 1 < n ? std::to_string(i + 1) : "exit_true") + ";\r\n";
    World w("labels", script);
    long statements = 0;
    for (auto _ : state) statements = w.Run();
    Report(state, statements);
    state.SetComplexityN(n);
}
BENCHMARK(BM_Labels)->RangeMultiplier(4)->Range(256, 65536)->Complexity(benchmark::oN);

// N variables declared, then each assigned from another: look-ups must not grow with the store.
void BM_Variables(benchmark::State& state) {
    const long n = state.range(0);
    std::string script;
    for (long i = 0; i < n; ++i) script += "int v" + std::to_string(i) + " = " + std::to_string(i) + ";\r\n";
    for (long i = 0; i < n; ++i) script += "set v" + std::to_string(i) + " = v" + std::to_string(n - 1 - i) + ";\r\n";
    World w("variables", script);
    long statements = 0;
    for (auto _ : state) statements = w.Run();
    Report(state, statements);
    state.SetComplexityN(n);
}
BENCHMARK(BM_Variables)->RangeMultiplier(4)->Range(256, 65536)->Complexity(benchmark::oN);

// One counted loop of N rounds.
void BM_LoopRounds(benchmark::State& state) {
    const std::string script = "int i = 1;\r\nint k = 0;\r\nbegin_for(i, " + std::to_string(state.range(0)) +
                               ")\r\nset k = i;\r\nend_for\r\n";
    World w("loop", script);
    long statements = 0;
    for (auto _ : state) statements = w.Run();
    Report(state, statements);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LoopRounds)->RangeMultiplier(4)->Range(256, 65536)->Complexity(benchmark::oN);

}  // namespace
