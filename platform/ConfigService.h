// The platform's configuration service, as far as the dial-up provisioning needs it: it takes a
// provisioning document that creates PPP connection entries and keeps those entries in memory (the
// connection manager dials them). A document is one "wap-provisioningdoc" element holding a
// "characteristic" of type "CM_PPPEntries", which holds one "characteristic" per entry (its type is
// the entry's name) of "parm" elements with a "name" and a "value" attribute; attribute values are
// in double quotes with the five XML character entities. Anything else is refused, and nothing of a
// refused document is kept. The service never writes a document or an entry anywhere.
//
// The library reaches the service through the platform's shell library, by ordinal (2021).
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/HResult.h"
#include "platform/Types.h"

namespace qiv_platform {

/// The flag that asks the service to carry the document out.
inline constexpr DWORD CFGFLAG_PROCESS = 1;
/// The ordinal of the service's entry point in the platform's shell library.
inline constexpr int kProcessConfigOrdinal = 2021;

/// Carries out a document (a NUL-terminated text of 16-bit units). S_OK with *output a text the
/// caller releases with ReleaseConfigOutput; E_INVALIDARG for a null document or a flag other than
/// CFGFLAG_PROCESS, E_FAIL for a malformed document (*output null then).
HRESULT ProcessConfigXml(const unsigned short* document, DWORD flags, unsigned short** output);
/// Releases an output text of ProcessConfigXml (null: nothing).
void ReleaseConfigOutput(unsigned short* output);

/// The entry point type of ordinal kProcessConfigOrdinal, and the lookup of the shell library's
/// exports by ordinal (null for an ordinal it does not export).
using ProcessConfigXmlFunction = HRESULT (*)(const unsigned short*, DWORD, unsigned short**);
void* ShellLibraryExport(int ordinal);

/// One connection entry a document created.
struct ProvisionedEntry {
    std::string name;
    /// The entry's parameters in document order (name, value), values decoded.
    std::vector<std::pair<std::string, std::string>> parms;
    /// The value of a parameter ("" when missing).
    std::string Parm(const std::string& parmName) const;
};

/// Reads a document: true with the entries it creates, or false with what is wrong (entries empty).
bool ParseProvisioningDocument(std::u16string_view document, std::vector<ProvisionedEntry>& entries,
                               std::string& error);

/// The entries created so far, latest last (an entry made again replaces the earlier one).
std::vector<ProvisionedEntry> ProvisionedEntries();
/// Called with every document submitted and the service's result (tests); empty: none.
using ConfigDocumentObserver = std::function<void(const std::u16string& document, HRESULT result)>;
void SetConfigDocumentObserver(ConfigDocumentObserver observer);
/// Number of documents submitted.
int ConfigSubmissions();
/// Forgets the entries, the count and the observer (tests).
void ResetConfigService();

}  // namespace qiv_platform
