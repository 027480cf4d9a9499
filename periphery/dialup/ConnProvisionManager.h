// CConnProvisionManager: provisions the dial-up connection on KVD1 controllers. Instead of writing a
// phone-book entry itself, it has the platform's configuration service create a PPP connection
// entry from a provisioning document, with the modem's device configuration (read from the modem's
// telephony line and set to 115200 bit/s, plus for an access point name the AT text that sets up the
// packet context) embedded in the entry; the Connection Manager then dials it.
//
// The document is one line of XML without spaces between elements, filled from a fixed template in
// one pass: every placeholder is replaced once by its value, written as an XML attribute value with
// & < > " ' escaped, and a value is never looked at again (a phone number "%LOGIN%" stays the phone
// number). It holds the user name and password, so it lives in memory only and is overwritten as
// soon as it has been submitted; it is never logged.
#pragma once
#include <cstdint>
#include <vector>

#include "periphery/dialup/TapiControl.h"
#include "qivutils/QivString.h"

/// The seven texts of a connection to provision, in the order DialProc fills them.
struct ConnProvisionParams {
    qiv_text::CQivStringT<unsigned short> entryName;
    qiv_text::CQivStringT<unsigned short> modemName;
    qiv_text::CQivStringT<unsigned short> accessPointName;
    qiv_text::CQivStringT<unsigned short> userName;
    qiv_text::CQivStringT<unsigned short> password;
    qiv_text::CQivStringT<unsigned short> domain;
    qiv_text::CQivStringT<unsigned short> phone;
};

class CConnProvisionManager {
public:
    using CStringW = qiv_text::CQivStringT<unsigned short>;

    /// The port speed the modem's configuration is set to.
    static constexpr std::uint32_t kModemSpeed = 115200;

    /// Builds the document for params and submits it to the configuration service. Failures are
    /// logged at level 2: an invalid or existing entry name and a missing modem name are noted and
    /// the steps go on; without an open modem line or its configuration nothing is submitted; a
    /// refused document is noted.
    void createConnection(const ConnProvisionParams& params);

    /// The document for params with the configuration bytes config (each as two upper-case hex
    /// digits).
    static CStringW BuildDocument(const ConnProvisionParams& params, const std::vector<std::uint8_t>& config);
    /// text with & < > " ' written as XML character entities.
    static CStringW EscapeXml(const CStringW& text);
    /// The AT text that sets up the packet context of an access point: +CGDCONT=1,"IP","<apn>", a
    /// line feed and "AT".
    static CStringW AccessPointCommand(const CStringW& accessPointName);
    /// True for an access point name the AT text can carry: letters, digits, '-' and '.' only
    /// (the empty name too: it carries no AT text).
    static bool IsValidAccessPointName(const CStringW& accessPointName);

    /// The manager's modem line.
    TapiControl& Tapi() { return m_tapi; }

private:
    TapiControl m_tapi;
};
