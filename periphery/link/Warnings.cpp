/*
 * Maps consecutive warning numbers to English texts through one constant table. A lookup subtracts
 * the first id from the number and indexes the table directly, so the position of a row has to
 * match its id. Registration copies the same pairs into the entry type of the utility library's
 * string table and hands them over once per process. Both routes read the same rows, so an edited
 * text reaches both.
 */
#include "periphery/link/Warnings.h"

#include <mutex>

#include "qivutils/QivString.h"

namespace periphery {

namespace {
// Texts exactly as the devices' users know them (spelling included).
const WarningText kCatalogue[] = {
    {19600, "Aborted by user."},
    {19601, "Buffer overload"},
    {19602, "Invalid channel number."},
    {19603, "Channel was not successfully set."},
    {19604, "The second controller is not responding"},
    {19605, "Error occured during sending radio command!"},
    {19606, "Failed port for modem"},
    {19607, "Error while transferring the command. Do you want to try again?"},
    {19608, "Error in transferred file`s information."},
    {19609, "Illegal frequency value"},
    {19610, "The line is busy"},
    {19611, "Connection is successfully"},
    {19612, "Connection completion time-out"},
    {19613, "The GSM modem setup failed"},
    {19614, "Connection cannot be set up"},
    {19615, "No dialtone"},
    {19616, "GSM modem is not responding"},
    {19617, "No SIM card"},
    {19618, "PIN code failed"},
    {19619, "Write error. The receiver may not have an internal modem."},
    {19620, "A file was not selected."},
    {19621, "Error in transferred packet."},
    {19622, "Error in received packed."},
    {19623, "Receiver is not responding"},
    {19624, "Cannot connect to the modem"},
    {19625, "File doesn`t contain line feed (LF) character"},
    {19626, "Invalid sensitivity level."},
    {19627, "Cannot connect to the receiver."},
    {19628, "Modem cannot switch to command mode. Please check modem serial port settings."},
    {19629, "Received modem's parameter is failed"},
    {19630, "Checksum is failed"},
    {19631, "One of pointers is failed (system error)"},
    {19632, "Internal Ondra Lite Modem is not responding"},
    {19633, "Negative acknowlegment. Command has been typed incorrectly."},
    {19634, "Negative acknowlegment. Argument is not correct."},
    {19635, "Radio is not responding"},
    {19636, "Transmitter is not responding"},
    {19637, "Sensor is not responding"},
    {19638, "Can not Query frequency value"},
    {19639, "Cannot get COM port timeouts."},
    {19640, "Cannot set COM port timeouts."},
    {19641, "Cannot get COM port properties."},
    {19642, "Cannot set COM port properties."},
    {19643, "Cannot open COM port. Wait and try once again."},
    {19644, "Cannot read COM port."},
    {19645, "%s. No such driver or folder."},
    {19646, "No such driver or folder."},
    {19647, "Switch to GSM mode failed."},
    {19648, "Receiver doesn't support internal PPP session."},
    {19649, "Receiver doesn't support internal NTRIP."},
};
// Ties the number of rows to the id range: 19649 - 19600 + 1 = 50. It checks the count but not the
// order, so a new row must stand at the position of its id, and kLastWarningId must grow with it.
static_assert(sizeof(kCatalogue) / sizeof(kCatalogue[0]) == kLastWarningId - kFirstWarningId + 1);
}  // namespace

const char* WarningCatalogueText(unsigned id) {
    // The lower bound matters as much as the upper one: the subtraction below is unsigned, so
    // 19599 would wrap round to a huge index.
    if (id < kFirstWarningId || id > kLastWarningId) return nullptr;
    // For 19627 the index is 27, the row "Cannot connect to the receiver."; the id stored in the
    // row is not compared.
    return kCatalogue[id - kFirstWarningId].text;
}

void RegisterWarningCatalogue() {
    static std::once_flag once;
    // Callers that arrive together wait here until the single run has finished, so none returns
    // before the texts are registered.
    std::call_once(once, [] {
        // Static storage keeps the array valid after the lambda has returned, in case its address
        // is kept.
        static qiv_text::StringTableEntry entries[sizeof(kCatalogue) / sizeof(kCatalogue[0])];
        for (std::size_t i = 0; i < sizeof(kCatalogue) / sizeof(kCatalogue[0]); ++i)
            entries[i] = {kCatalogue[i].id, kCatalogue[i].text};
        qiv_text::RegisterStringTable(entries, sizeof(entries) / sizeof(entries[0]));
    });
}

}  // namespace periphery
