// periphery-embed: the smallest host program around the periphery library, built against the
// installed package and nothing else. It does what a field application does for one job:
//
//   1. owns a host window: the library reports status texts (message 3533) and progress (3531) to
//      it, and the window prints them;
//   2. answers the library's message boxes (here: prints them and takes the default button);
//   3. creates a setup object and runs its job on a worker thread, while the window's own thread
//      keeps pumping messages (the library sends some of them synchronously, so a window that stops
//      pumping would stall the job);
//   4. the job: a shared device link from the registry, the daisy chain through the receiver to a
//      modem on one of its ports, the shipped device script "signal_quality.spt" run on the modem,
//      the chain closed again;
//   5. tears the registry down at the end, which closes every port the registry's links hold.
//
// It runs against any tty where a receiver answers: a real one (/dev/ttyUSB0, /dev/rfcomm0) or the
// simulated receiver of the package, behind a pty:
//
//   periphery-bench --language vesk --modem c=38400 &      # prints e.g. /dev/pts/7
//   periphery-embed --device /dev/pts/7
//
// Exit status: 0 when the script succeeded, 1 when the job failed, 2 for a malformed command line.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "periphery/daisy/PeripheryDevice.h"
#include "periphery/daisy/SetupDevice.h"
#include "periphery/link/PeripheryTypes.h"
#include "periphery/script/CommandsEx.h"
#include "platform/Dialog.h"
#include "platform/PortMap.h"
#include "platform/Text.h"
#include "platform/Window.h"
#include "qivutils/Logging.h"
#include "qivutils/Paths.h"
#include "qivutils/Xlate.h"

namespace {

using CStringW = qiv_text::CQivStringW;

constexpr char kUsage[] =
    "usage: periphery-embed --device PATH [--language vesk|novatel] [--baud N] [--slave PORT] [--rate N]\n"
    "                       [--script NAME] [--log FILE]\n"
    "  --device PATH   the tty the receiver is on (controller port COM1 is mapped to it)\n"
    "  --language L    the receiver's command language (default vesk)\n"
    "  --baud N        the rate of the controller-to-receiver line (default 115200)\n"
    "  --slave PORT    the receiver port the modem is on (default c for vesk, COM2 for novatel)\n"
    "  --rate N        the rate of that port (default 38400)\n"
    "  --script NAME   the device script, in the devices folder (default signal_quality.spt)\n"
    "  --log FILE      the library's log lines go to FILE as well\n";

/// Lines from the window's thread and the job's thread do not interleave.
std::mutex g_outputMutex;

void Say(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_outputMutex);
    std::cout << line << std::endl;
}

/// The library's message boxes. A field application shows a dialog; this one prints the text and
/// answers with the box's default button, as an unattended host would.
class PrintingDialogs final : public qiv_platform::DialogService {
public:
    int MessageBox(qiv_platform::HWND, const std::u16string& text, const std::u16string& caption,
                   std::uint32_t flags) override {
        Say("message box [" + qiv_platform::ToUtf8(caption) + "]: " + qiv_platform::ToUtf8(text));
        return qiv_platform::DefaultButton(flags);
    }
};

/// What the window receives: status texts (the window owns and frees them) and progress.
class Reporter {
public:
    std::intptr_t Handle(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
        if (msg == UM_STATUS_TEXT && wParam == 1 && lParam != 0) {
            auto* text = reinterpret_cast<CStringW*>(lParam);
            Say("status: " + text->ToUtf8());
            delete text;
        } else if (msg == UM_PROGRESS && wParam == 0) {
            m_steps = static_cast<long>(lParam);
            m_done = 0;
            Say("progress: 0/" + std::to_string(m_steps));
        } else if (msg == UM_PROGRESS && wParam == 1) {
            ++m_done;
            Say("progress: " + std::to_string(m_done) + "/" + std::to_string(m_steps));
        }
        return 0;
    }

private:
    long m_steps = 0;
    long m_done = 0;
};

/// One job as a setup class: reads a modem's signal quality through the daisy chain. Like the
/// library's own setup classes it derives from CSetupDevice (which holds the command object with
/// the host's window) and takes its link to the device from the registry.
class CSetupSignalQuality : public CSetupDevice {
public:
    CSetupSignalQuality(EReceiverLanguage language, HWND window, const CommSettings& master, const CommSettings& slave,
                        std::string script)
        : CSetupDevice(language, window), m_window(window), m_master(master), m_slave(slave),
          m_script(std::move(script)) {}

    /// Runs the job; true when the script succeeded. quality gets the modem's "rssi,ber".
    bool Run(std::string& quality) {
        Progress(0, kSteps);
        // The registry keeps one link per (type, language): a second job of the same kind would find
        // this one and share its port and its chain.
        CSetupDevice::CreatePeripheryObj(ePeripheryModemInfo, m_master, m_slave, m_eLanguage);
        CPeripheryDevice* device = CSetupDevice::GetPeripheryObj(ePeripheryModemInfo, m_eLanguage);
        if (device == nullptr) return Fail("no device link for this receiver language");
        device->SetNotifyWnd(m_window);

        if (!device->OpenPortIfNeeded(m_master)) return Fail("cannot open controller port COM1");
        Progress(1);
        // "Opening Daisy Chain", then "Daisy Chain Opened" or "Failed To Open Daisy Chain", come
        // from the device link itself.
        if (!device->OpenDaisyChain()) return Fail("the daisy chain did not open");
        Progress(1);

        SetDisplayText(Xlate(CStringW(u"Sending Radio Command")));
        bool ok = false;
        {
            CCommandsEx engine(m_eLanguage, device->GetPortHandle(), m_window);
            engine.SetDaisyMode(device->GetDaisyMode());
            engine.SetDevicePortName(device->GetSlaveName());
            engine.SetDefaultBaud(m_slave.BaudRate);
            const CStringW path = AppStrPaths::JoinDevicePath(AppStrPaths::GetCustomDevicesPath(),
                                                              CStringW::FromUtf8(m_script));
            ok = engine.LoadMapFile(path);
            quality = engine.GetSigQuality().ToUtf8();
        }
        Progress(1);

        // "Daisy Chain Closed"; the receiver's ports get their rates and modes back.
        device->CloseDaisyChain();
        Progress(1);
        return ok;
    }

private:
    static constexpr long kSteps = 4;

    /// Progress as the library's setups report it: (0, steps) starts, (1, 0) advances one step.
    void Progress(std::uintptr_t kind, long steps = 0) {
        qiv_platform::PostMessage(m_window, UM_PROGRESS, kind, static_cast<std::intptr_t>(steps));
    }

    bool Fail(const std::string& why) {
        Say("periphery-embed: " + why);
        return false;
    }

    HWND m_window;
    CommSettings m_master;
    CommSettings m_slave;
    std::string m_script;
};

bool ParseNumber(const std::string& text, std::uint32_t& value) {
    if (text.empty() || text.size() > 7 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
    return value > 0;
}

/// The receiver port code of a port name of the language (0 when it names none).
int PortCode(EReceiverLanguage language, const std::string& name) {
    if (language == eLanguageVesk) {
        if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'd') return qiv_df::PortA + (name[0] - 'a');
        return 0;
    }
    if (name == "COM1") return qiv_df::NovatelCOM1;
    if (name == "COM2") return qiv_df::NovatelCOM2;
    if (name == "COM3") return qiv_df::NovatelCOM3;
    if (name == "AUX") return qiv_df::NovatelAUX;
    return 0;
}

int Usage(const std::string& why) {
    std::cerr << "periphery-embed: " << why << "\n" << kUsage;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string device, language = "vesk", slaveName, script = "signal_quality.spt", logFile;
    std::uint32_t baud = 115200, rate = 38400;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            std::cout << kUsage;
            return 0;
        }
        if (i + 1 >= argc) return Usage(arg + " needs a value");
        const std::string value = argv[++i];
        if (arg == "--device") {
            device = value;
        } else if (arg == "--language") {
            language = value;
        } else if (arg == "--baud") {
            if (!ParseNumber(value, baud)) return Usage("--baud takes a rate, not '" + value + "'");
        } else if (arg == "--slave") {
            slaveName = value;
        } else if (arg == "--rate") {
            if (!ParseNumber(value, rate)) return Usage("--rate takes a rate, not '" + value + "'");
        } else if (arg == "--script") {
            script = value;
        } else if (arg == "--log") {
            logFile = value;
        } else {
            return Usage("unknown option " + arg);
        }
    }
    if (device.empty()) return Usage("--device PATH is needed");
    if (language != "vesk" && language != "novatel") return Usage("--language is vesk or novatel");
    const EReceiverLanguage lang = language == "vesk" ? eLanguageVesk : eLanguageNovatel;
    if (slaveName.empty()) slaveName = lang == eLanguageVesk ? "c" : "COM2";
    const int slaveCode = PortCode(lang, slaveName);
    if (slaveCode == 0) return Usage("no receiver port '" + slaveName + "' in " + language);

    // The library's log: failures on standard error, everything in the log file when asked.
    qiv_logging::SetLogLevel(logFile.empty() ? qiv_logging::LOG_FAILURE : qiv_logging::LOG_TRANSIENT);
    if (!logFile.empty() && !qiv_logging::SetLogFile(logFile.c_str())) return Usage("cannot write " + logFile);

    // Controller port COM1 ("COM1:") leads to the tty; the environment variable PERIPHERY_COM1 would
    // do the same.
    qiv_platform::MapPortToDevice(1, device);
    Say("devices folder: " + AppStrPaths::GetCustomDevicesPath().ToUtf8());

    PrintingDialogs dialogs;
    qiv_platform::ScopedDialogService dialogScope(dialogs);
    Reporter reporter;
    // The window belongs to this thread: its handler runs here, in Pump.
    qiv_platform::HostWindow window(
        [&reporter](std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
            return reporter.Handle(msg, wParam, lParam);
        });

    CommSettings master;  // COM1, 8N1
    master.ComPort = 1;
    master.BaudRate = baud;
    CommSettings slave;
    slave.ComPort = slaveCode;
    slave.BaudRate = rate;

    bool ok = false;
    std::string quality;
    {
        CSetupSignalQuality setup(lang, &window, master, slave, script);
        std::atomic<bool> finished{false};
        std::thread job([&] {
            ok = setup.Run(quality);
            finished = true;
        });
        while (!finished) window.PumpWait(50);
        job.join();
        window.Pump();  // what the job posted last
    }

    // Tear the registry down: every link is deleted and its port closed (and a dial-up call of the
    // controller hung up).
    CSetupDevice::DeletePeripheryObjs(lang);
    window.Pump();
    Say("registry: " + std::to_string(CSetupDevice::PeripheryObjCount()) + " links left");
    Say(std::string("script ") + script + ": " + (ok ? "succeeded" : "failed"));
    if (ok) Say("SigQuality=" + quality);
    return ok ? 0 : 1;
}
