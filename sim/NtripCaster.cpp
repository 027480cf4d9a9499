// The bench's NTRIP caster (see NtripCaster.h).
#include "sim/NtripCaster.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>

namespace sim {

namespace {

// The protocol, as the caster puts it on the wire.
constexpr char kLineEnd[] = "\r\n";
// A request head ends at its first empty line; this is the line end before that line followed by
// the empty line itself.
constexpr char kHeadEnd[] = "\r\n\r\n";
constexpr char kTableStatus[] = "SOURCETABLE 200 OK";
constexpr char kStreamStatus[] = "ICY 200 OK";
constexpr char kUnauthorized[] = "HTTP/1.0 401 Unauthorized";
constexpr char kBadRequest[] = "HTTP/1.0 400 Bad Request";
constexpr char kEndMarker[] = "ENDSOURCETABLE";
constexpr char kGet[] = "GET ";
// Header names are written in lower case with their colon because Header compares them with a
// lower-cased line. An upper-case letter here would never match.
constexpr char kUserAgent[] = "user-agent:";
constexpr char kAuthorization[] = "authorization:";
constexpr char kBasic[] = "basic ";
constexpr char kNtripAgent[] = "ntrip";

// The limits bound what one client or one long run can hold in memory: bytes of a request head,
// bytes recorded after it, and recorded sessions.
constexpr std::size_t kMaxHead = 4096;
constexpr std::size_t kMaxAfter = 64 * 1024;
constexpr std::size_t kMaxSessions = 1000;
constexpr std::uint16_t kDefaultCasterPort = 2101;

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string Trim(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
    return std::string(text.substr(b, e - b));
}

/// The value of a header line of head (name in lower case with its colon), or "".
std::string Header(const std::string& head, const char* name) {
    // The search starts at the first line end, which skips the request line. Each later line must
    // be closed by its own line end to be looked at, so an unfinished last line is ignored.
    std::size_t pos = head.find(kLineEnd);
    while (pos != std::string::npos) {
        const std::size_t start = pos + 2;
        const std::size_t end = head.find(kLineEnd, start);
        if (end == std::string::npos) break;
        const std::string line = head.substr(start, end - start);
        // Only a lower-cased copy is compared; the value is cut from the original line because
        // Base64 text depends on case.
        if (Lower(line).rfind(name, 0) == 0) return Trim(std::string_view(line).substr(std::string_view(name).size()));
        pos = end;
    }
    return "";
}

/// Base64 (RFC 4648, with padding) decoded; false for anything else.
bool DecodeBase64(const std::string& text, std::string& out) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    out.clear();
    // Padded Base64 comes in groups of four. Empty text passes and gives empty output. When a
    // later character is refused, out may already hold some bytes, so it counts only when the
    // result is true.
    if (text.size() % 4 != 0) return false;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + static_cast<std::size_t>(k)];
            // Padding is taken only as the third or fourth character of the last group, and the
            // test further down refuses a normal character after it, as in "YT=v".
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0) return false;
            v[k] = value(c);
            if (v[k] < 0) return false;
        }
        // Four 6-bit values make 24 bits, that is three bytes less one for each padding character:
        // "YTpi" gives "a:b" and "YTo=" gives "a:".
        const unsigned triple = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
        out.push_back(static_cast<char>((triple >> 16) & 0xFF));
        if (pad < 2) out.push_back(static_cast<char>((triple >> 8) & 0xFF));
        if (pad < 1) out.push_back(static_cast<char>(triple & 0xFF));
    }
    return true;
}

/// The 24-bit CRC of RTCM 3 frames (polynomial 0x1864CFB, initial value 0).
std::uint32_t Crc24q(const std::string& bytes) {
    std::uint32_t crc = 0;
    for (unsigned char byte : bytes) {
        // The byte enters at the top of the 24-bit register. Each shift moves one bit into
        // position 24, and the polynomial, which has that bit set, removes it again.
        crc ^= static_cast<std::uint32_t>(byte) << 16;
        for (int i = 0; i < 8; ++i) {
            crc <<= 1;
            if ((crc & 0x1000000u) != 0) crc ^= 0x1864CFBu;
        }
    }
    return crc & 0xFFFFFFu;
}

using CasterLock = std::lock_guard<std::recursive_mutex>;

// Loopback clients live in real time and bench clients in the bench's own time, so this clock is
// used for sockets only. It is the steady one, so setting the system clock does not move pieces
// that are due.
std::int64_t RealNowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// One connected client of either kind: bench is set for a bench device, or fd is 0 or more for a
// loopback socket. The head is collected first, then the answer is sent, and after that a stream
// client takes corrections. The session index means something only when recorded is true.
struct NtripCaster::Client {
    // Callbacks and the thread keep this number and not a pointer, since the client may be gone by
    // the time they run.
    std::uint64_t id = 0;
    std::unique_ptr<NetConnection> bench;  // a bench device's connection
    int fd = -1;                           // a loopback client's socket
    std::string in;                        // request bytes until the head is complete
    bool headDone = false;
    bool streaming = false;       // gets the mount's corrections
    bool streamWhenSent = false;  // ...once the answer's last piece is out
    std::string mount;
    std::size_t session = 0;
    bool recorded = false;
    // Loopback: pieces still due (real time in ms) and bytes the socket has not taken yet.
    std::deque<std::pair<std::int64_t, std::string>> due;
    std::string out;
    bool closeWhenSent = false;
};

NtripCaster::NtripCaster(BenchCore& core, const Options& options)
    : m_core(core), m_options(options), m_network(BenchNetwork::Of(core)), m_token(MakeLifeToken()) {}

NtripCaster::~NtripCaster() {
    // The thread is stopped before any lock is taken. Run needs m_mutex to see the stop flag, so
    // joining with that mutex held would wait forever.
    if (m_thread.joinable()) {
        m_stop = true;
        const char wake = 1;
        if (::write(m_wake[1], &wake, 1) < 0) {
            // the thread also looks at the stop flag once a second
        }
        m_thread.join();
    }
    // Where both locks are needed, the bench lock comes first and m_mutex second, as everywhere in
    // this class. Taking them the other way round could deadlock with Feed.
    BenchLock lock(m_core.mutex);
    CasterLock own(m_mutex);
    m_token.reset();
    for (std::uint16_t port : m_benchPorts) m_network->Unlisten(port, *this);
    for (auto& c : m_clients)
        if (c->fd >= 0) ::close(c->fd);
    m_clients.clear();
    for (int fd : {m_listener, m_wake[0], m_wake[1]})
        if (fd >= 0) ::close(fd);
}

void NtripCaster::ListenOnBench(std::uint16_t port) {
    BenchLock lock(m_core.mutex);
    CasterLock own(m_mutex);
    m_network->Listen(port, *this);
    m_benchPorts.push_back(port);
}

std::uint16_t NtripCaster::ServeOnLoopback(std::uint16_t port) {
    CasterLock own(m_mutex);
    // One listener for each caster: a second call returns 0 and leaves the first one running.
    if (m_listener >= 0) return 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return 0;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Bound to the loopback address, so other machines cannot connect. Port 0 lets the system pick
    // a free port, which getsockname then reads back for the return value.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    // The pipe is made last, so whichever step fails, the socket is the only thing left to close.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(fd);
        return 0;
    }
    m_listener = fd;
    // The thread starts when the listener and the pipe are in place. Its first step takes m_mutex,
    // so it waits until this call has returned.
    m_thread = std::thread([this] { Run(); });
    return ntohs(address.sin_port);
}

NtripCaster::Knobs NtripCaster::GetKnobs() const {
    CasterLock own(m_mutex);
    return m_knobs;
}

void NtripCaster::SetKnobs(const Knobs& knobs) {
    CasterLock own(m_mutex);
    m_knobs = knobs;
}

std::vector<NtripCaster::Session> NtripCaster::Sessions() const {
    CasterLock own(m_mutex);
    return m_sessions;
}

std::uint64_t NtripCaster::BytesFed() const {
    CasterLock own(m_mutex);
    return m_bytesFed;
}

// Takes no lock itself; TableAnswer and the path through Respond hold m_mutex when they call it.
std::string NtripCaster::TableText() const {
    const std::uint16_t port = m_benchPorts.empty() ? kDefaultCasterPort : m_benchPorts.front();
    std::vector<std::string> records = {
        "CAS;127.0.0.1;" + std::to_string(port) + ";PERIPHERY BENCH CASTER;periphery;0;DEU;50.00;8.00;0.0.0.0;0;none",
        "NET;BENCH;periphery;B;N;none;none;none;none",
    };
    if (m_knobs.textWithRE) records.push_back("NET;REGIONAL;REFERENCE NETWORK RE123 BREMEN;B;N;none;none;none;none");
    for (const auto& m : m_options.mounts)
        records.push_back("STR;" + m.name + ";" + m.name + ";" + m.format +
                          ";1004(1),1005(10);2;GPS;BENCH;DEU;50.00;8.00;0;0;periphery;none;B;N;9600;none");
    std::string body;
    for (const auto& r : records) body += r + kLineEnd;
    // Padding records are added until the body has at least the wanted size, so it ends up to one
    // record above it, and the end marker comes on top. A table that is already long enough gets
    // none.
    for (int n = 1; body.size() < m_knobs.tableBytes; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "PAD%05d", n);
        body += std::string("STR;") + name + ";Bench padding;RTCM 3.2;1004(1);2;GPS;BENCH;DEU;50.00;8.00;0;0;periphery;none;N;N;0;none" +
                kLineEnd;
    }
    if (!m_knobs.noEndMarker) body += std::string(kEndMarker) + kLineEnd;
    // The head is put together last because Content-Length needs the finished body, end marker and
    // padding included.
    return std::string(kTableStatus) + kLineEnd + "Server: " + m_options.server + kLineEnd +
           "Content-Type: text/plain" + kLineEnd + "Content-Length: " + std::to_string(body.size()) + kLineEnd +
           kLineEnd + body;
}

std::string NtripCaster::TableAnswer() const {
    CasterLock own(m_mutex);
    return TableText();
}

std::string NtripCaster::CorrectionFrame() {
    // A station message (1005): message number, reference station 1, zero position, in 19 bytes.
    std::string message(19, '\0');
    // The message number takes the first 12 bits: 1005 is 0x3ED, so the first byte is 0x3E and the
    // high half of the second is 0xD. The next 12 bits are the station, whose low byte is the 1
    // set below.
    message[0] = static_cast<char>(1005 >> 4);
    message[1] = static_cast<char>(((1005 & 0x0F) << 4) | 0x00);
    message[2] = 0x01;
    std::string frame;
    frame.push_back(static_cast<char>(0xD3));
    // The length takes 10 bits over two bytes, here 0 and 19. With the 3 bytes in front and 3 of
    // CRC the frame comes to 25 bytes.
    frame.push_back(static_cast<char>((message.size() >> 8) & 0x03));
    frame.push_back(static_cast<char>(message.size() & 0xFF));
    frame += message;
    // Taken over the three leading bytes as well as the message, so it has to be computed before
    // its own bytes are added.
    const std::uint32_t crc = Crc24q(frame);
    frame.push_back(static_cast<char>((crc >> 16) & 0xFF));
    frame.push_back(static_cast<char>((crc >> 8) & 0xFF));
    frame.push_back(static_cast<char>(crc & 0xFF));
    return frame;
}

// Decides in a fixed order: a malformed request, then a path that is no mount, then the
// credentials. It writes to the client's session, so it may be called only for a recorded client.
NtripCaster::Answer NtripCaster::Respond(Client& client, const std::string& head) {
    Session& session = m_sessions[client.session];
    Answer answer;
    const std::string line = head.substr(0, head.find(kLineEnd));
    // sizeof counts the closing zero of the literal, so "sizeof kGet - 1" is 4 and the search
    // starts at the path. In "GET /BENCH HTTP/1.0" the path ends at index 10 and is "/BENCH".
    const std::size_t pathEnd = line.find(' ', sizeof kGet - 1);
    const bool get = line.rfind(kGet, 0) == 0 && pathEnd != std::string::npos &&
                     line.compare(pathEnd, 6, " HTTP/") == 0;
    const bool ntripClient = Lower(Header(head, kUserAgent)).rfind(kNtripAgent, 0) == 0;
    if (!get || !ntripClient) {
        session.answer = kBadRequest;
        answer.pieces = {std::string(kBadRequest) + kLineEnd + kLineEnd};
        return answer;
    }
    session.path = line.substr(sizeof kGet - 1, pathEnd - (sizeof kGet - 1));
    const std::string name = session.path.size() > 1 ? session.path.substr(1) : std::string();
    const auto mount = std::find_if(m_options.mounts.begin(), m_options.mounts.end(),
                                    [&](const Options::Mount& m) { return m.name == name; });
    // An unknown mount gets the source table and not an error, and so does the path "/". No
    // credentials are asked for on this way.
    if (mount == m_options.mounts.end()) {
        session.answer = kTableStatus;
        answer.pieces = {TableText()};
        return answer;
    }
    std::string credentials;
    const std::string authorization = Header(head, kAuthorization);
    // The decoded text is used only if both tests hold, so a partly decoded value never gets as
    // far as the comparison.
    const bool basic = Lower(authorization).rfind(kBasic, 0) == 0 &&
                       DecodeBase64(Trim(std::string_view(authorization).substr(sizeof kBasic - 1)), credentials);
    // The user name is noted before the password is compared, so a session that ends in 401 still
    // shows who asked. It ends at the first colon.
    if (basic) session.user = credentials.substr(0, credentials.find(':'));
    if (basic && credentials == mount->user + ":" + mount->password) {
        session.answer = kStreamStatus;
        client.mount = mount->name;
        answer.pieces = {std::string(kStreamStatus) + kLineEnd};
        answer.stream = true;
        // The connection has to stay open, because the corrections follow on it.
        answer.close = false;
        return answer;
    }
    session.answer = kUnauthorized;
    answer.pieces = {std::string(kUnauthorized) + kLineEnd + "Server: " + m_options.server + kLineEnd + kLineEnd};
    return answer;
}

void NtripCaster::OnBytes(Client& client, std::string_view bytes) {
    if (client.headDone) {
        if (client.recorded) {
            std::string& after = m_sessions[client.session].after;
            // The inner min keeps the subtraction from going below zero. With 64 KiB already
            // stored, nothing more is added and the bytes are dropped.
            after.append(bytes.substr(0, std::min(bytes.size(), kMaxAfter - std::min(after.size(), kMaxAfter))));
        }
        return;
    }
    client.in.append(bytes);
    const std::size_t end = client.in.find(kHeadEnd);
    // Waits for more bytes until the empty line arrives. A head that grows beyond 4096 bytes
    // without one is taken as it stands, so a client cannot make the buffer grow without end.
    if (end == std::string::npos && client.in.size() <= kMaxHead) return;
    // Set before anything else happens, so each connection gets at most one answer; later bytes
    // take the branch at the top.
    client.headDone = true;
    // The 4 keeps the empty line in the head, which also gives the last header line the closing
    // line end that Header needs.
    const std::string head = end == std::string::npos ? client.in : client.in.substr(0, end + 4);
    const std::string rest = end == std::string::npos ? std::string() : client.in.substr(end + 4);
    client.in.clear();
    if (m_sessions.size() < kMaxSessions) {
        Session s;
        s.request = head;
        s.onLoopback = client.fd >= 0;
        m_sessions.push_back(std::move(s));
        client.session = m_sessions.size() - 1;
        client.recorded = true;
    }
    // Bytes that came in the same read as the end of the head belong to what follows it and would
    // be lost otherwise.
    if (client.recorded && !rest.empty()) m_sessions[client.session].after = rest.substr(0, kMaxAfter);
    // A silent caster still records the request and leaves the connection open. A client beyond
    // the session limit is not answered either, because Respond would have no session to write to.
    if (m_knobs.silent || !client.recorded) return;
    Answer answer = Respond(client, head);
    if (m_knobs.pieceBytes > 0) {
        // Every answer in pieces, with the pauses after each.
        std::string whole;
        for (const std::string& piece : answer.pieces) whole += piece;
        answer.pieces.clear();
        // The whole answer is cut anew, whatever pieces it had: 1000 bytes at 300 each make 300,
        // 300, 300 and 100. A cut may fall in the middle of a line.
        for (std::size_t pos = 0; pos < whole.size(); pos += m_knobs.pieceBytes)
            answer.pieces.push_back(whole.substr(pos, m_knobs.pieceBytes));
        answer.pauseMs = m_knobs.pauseMs;
    }
    client.streamWhenSent = answer.stream;
    if (client.bench) {
        SendBench(client, answer);
        return;
    }
    // A loopback client: the thread sends the pieces when they are due.
    std::int64_t at = RealNowMs();
    // Each piece is due one pause after the one before it, the first at once. Only due times are
    // stored here; ServeLoopbackClient does the sending.
    for (const std::string& piece : answer.pieces) {
        client.due.emplace_back(at, piece);
        at += answer.pauseMs;
    }
    client.closeWhenSent = answer.close;
}

void NtripCaster::SendBench(Client& client, const Answer& answer) {
    std::uint64_t at = m_core.NowUs();
    const std::uint64_t id = client.id;
    // The events run later, when the client may have been dropped, so they look it up by number
    // each time and do nothing if it is gone.
    auto find = [this, id]() -> Client* {
        for (auto& c : m_clients)
            if (c->id == id) return c.get();
        return nullptr;
    };
    for (const std::string& piece : answer.pieces) {
        Schedule(m_core, at, m_token, [this, find, piece] {
            CasterLock own(m_mutex);
            if (Client* c = find()) c->bench->Send(piece);
        });
        at = SatAdd(at, std::uint64_t(answer.pauseMs) * 1000);
    }
    // Runs after the last piece and its pause. With a pause of 0 it falls on the same time as the
    // pieces, so it depends on Schedule keeping events of equal time in order. Corrections start
    // only here, which keeps them behind the answer.
    Schedule(m_core, at, m_token, [this, find, close = answer.close] {
        CasterLock own(m_mutex);
        Client* c = find();
        if (!c) return;
        if (close) {
            Drop(c);
            return;
        }
        c->streaming = c->streamWhenSent;
    });
}

void NtripCaster::Drop(Client* client) {
    auto it = std::find_if(m_clients.begin(), m_clients.end(), [client](const auto& c) { return c.get() == client; });
    if (it == m_clients.end()) return;
    // Taken out of the list before its connection is closed, so a handler that runs during the
    // close no longer finds it. The client is destroyed on return, and the caller must not use its
    // pointer afterwards.
    std::unique_ptr<Client> gone = std::move(*it);
    m_clients.erase(it);
    if (gone->bench) gone->bench->Close();
    if (gone->fd >= 0) ::close(gone->fd);
}

void NtripCaster::Accept(std::unique_ptr<NetConnection> connection) {
    CasterLock own(m_mutex);
    auto client = std::make_unique<Client>();
    static std::uint64_t s_nextId = 0;
    // Bench clients are numbered from 1 and loopback clients from above 2^62, so the two kinds
    // cannot share a number in m_clients.
    client->id = ++s_nextId;
    const std::uint64_t id = client->id;
    auto find = [this, id]() -> Client* {
        for (auto& c : m_clients)
            if (c->id == id) return c.get();
        return nullptr;
    };
    // The handlers hold the number, not the client, for the same reason as the events in
    // SendBench. Until the client is in the list below, they find nothing.
    connection->SetHandlers({[this, find](std::string_view bytes) {
                                 CasterLock own(m_mutex);
                                 if (Client* c = find()) OnBytes(*c, bytes);
                             },
                             [this, find] {
                                 CasterLock own(m_mutex);
                                 if (Client* c = find()) Drop(c);
                             }});
    client->bench = std::move(connection);
    m_clients.push_back(std::move(client));
}

void NtripCaster::Feed(const std::string& mount, std::string_view bytes) {
    BenchLock lock(m_core.mutex);
    CasterLock own(m_mutex);
    bool wake = false;
    for (auto& c : m_clients) {
        if (!c->streaming || c->mount != mount) continue;
        // Counted for each client that gets the bytes: a 25-byte frame for two streaming clients
        // adds 50, and with no client on the mount it adds nothing.
        m_bytesFed += bytes.size();
        if (c->bench) {
            c->bench->Send(bytes);
        } else {
            // Only queued here, because the thread does the writing. It may be waiting in poll
            // without watching for room to write, so it has to be woken.
            c->out.append(bytes);
            wake = true;
        }
    }
    if (wake && m_wake[1] >= 0) {
        const char byte = 1;
        if (::write(m_wake[1], &byte, 1) < 0) {
            // the thread looks at its clients again within a second
        }
    }
}

void NtripCaster::StartCorrections(const std::string& mount, std::uint32_t periodMs) {
    BenchLock lock(m_core.mutex);
    CasterLock own(m_mutex);
    m_correctionMount = mount;
    // Each start or stop raises this number. A tick from an earlier start sees that its own number
    // is out of date and ends without scheduling another, so two series never run side by side.
    const std::uint64_t generation = ++m_correctionGeneration;
    // A period of 0 is raised to 1 ms; otherwise each tick would schedule the next one for the
    // same moment.
    const std::uint64_t periodUs = std::uint64_t(std::max<std::uint32_t>(periodMs, 1)) * 1000;
    auto tick = std::make_shared<std::function<void()>>();
    // The function refers to itself weakly. A strong pointer would make it own itself and never be
    // freed; as it is, the scheduled event keeps it alive, and it goes when no further tick is
    // scheduled.
    std::weak_ptr<std::function<void()>> weakTick = tick;
    *tick = [this, generation, periodUs, weakTick] {
        std::string mount;
        {
            // Held only for the look at the shared members. Feed takes the bench lock and then
            // this one, so keeping it across that call would turn the order round.
            CasterLock own(m_mutex);
            if (generation != m_correctionGeneration) return;
            mount = m_correctionMount;
        }
        Feed(mount, CorrectionFrame());
        if (auto next = weakTick.lock()) Schedule(m_core, SatAdd(m_core.NowUs(), periodUs), m_token, [next] { (*next)(); });
    };
    // The first frame goes out one full period after the start.
    Schedule(m_core, SatAdd(m_core.NowUs(), periodUs), m_token, [tick] { (*tick)(); });
}

void NtripCaster::StopCorrections() {
    CasterLock own(m_mutex);
    ++m_correctionGeneration;
}

void NtripCaster::ServeLoopbackClient(Client& client, std::int64_t nowMs) {
    while (!client.due.empty() && client.due.front().first <= nowMs) {
        client.out += client.due.front().second;
        client.due.pop_front();
        // Streaming begins as the last piece joins the output, so corrections are appended behind
        // the complete answer.
        if (client.due.empty()) client.streaming = client.streamWhenSent;
    }
    while (!client.out.empty()) {
        // MSG_NOSIGNAL turns a write to a closed socket into an error; without it, SIGPIPE would
        // by default end the whole process. What the socket does not take stays in out for the
        // next pass.
        const ssize_t put = ::send(client.fd, client.out.data(), client.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put <= 0) break;
        client.out.erase(0, static_cast<std::size_t>(put));
    }
}

void NtripCaster::Run() {
    for (;;) {
        std::vector<pollfd> fds;
        // Runs parallel to the client entries of fds. Those start at index 2, after the wake pipe
        // and the listener, so ids[i] belongs to fds[i + 2].
        std::vector<std::uint64_t> ids;
        // One second at most, so a wake byte that could not be written only delays the thread.
        int timeoutMs = 1000;
        {
            CasterLock own(m_mutex);
            if (m_stop) return;
            fds.push_back({m_wake[0], POLLIN, 0});
            fds.push_back({m_listener, POLLIN, 0});
            const std::int64_t now = RealNowMs();
            for (auto& c : m_clients) {
                if (c->fd < 0) continue;
                // Room to write is watched only while bytes are waiting. An idle socket is nearly
                // always writable, and poll would return at once on every pass.
                fds.push_back({c->fd, static_cast<short>(POLLIN | (c->out.empty() ? 0 : POLLOUT)), 0});
                ids.push_back(c->id);
                // The wait is cut short to the next piece due. A piece already overdue gives 0,
                // since a negative timeout would make poll wait without limit.
                if (!c->due.empty())
                    timeoutMs = std::min<int>(timeoutMs, static_cast<int>(std::max<std::int64_t>(c->due.front().first - now, 0)));
            }
        }
        // Called without the mutex, so other threads can feed and change the caster while this one
        // sleeps.
        if (::poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) return;
        if ((fds[0].revents & POLLIN) != 0) {
            char drain[64];
            // The pipe is emptied completely, or the next poll would return at once for the same
            // byte. The reads end because the pipe does not block.
            while (::read(m_wake[0], drain, sizeof drain) > 0) {
            }
        }
        CasterLock own(m_mutex);
        if (m_stop) return;
        if ((fds[1].revents & POLLIN) != 0) {
            // Takes all waiting connections until the non-blocking accept has none left. The new
            // clients are not in ids, so they are first served on the next pass.
            for (;;) {
                const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0) break;
                auto client = std::make_unique<Client>();
                static std::uint64_t s_nextLoopbackId = 1ull << 62;
                client->id = ++s_nextLoopbackId;
                client->fd = fd;
                m_clients.push_back(std::move(client));
            }
        }
        const std::int64_t now = RealNowMs();
        for (std::size_t i = 0; i < ids.size(); ++i) {
            // The mutex was free during poll, so a client may have gone since the list was made.
            auto it = std::find_if(m_clients.begin(), m_clients.end(), [&](const auto& c) { return c->id == ids[i]; });
            if (it == m_clients.end()) continue;
            Client& client = **it;
            bool ended = false;
            if ((fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                char buffer[4096];
                for (;;) {
                    const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                    if (n > 0) {
                        OnBytes(client, std::string_view(buffer, static_cast<std::size_t>(n)));
                        continue;
                    }
                    // A result of 0 means the other side has closed. No data for now, or an
                    // interrupted call, is no end; poll reports the socket again if something is
                    // left.
                    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) ended = true;
                    break;
                }
            }
            // Comes before the client is dropped, so output that is ready gets one more try. A
            // piece queued just above may be due a little after now, and then waits for the next
            // pass.
            ServeLoopbackClient(client, now);
            // A client whose answer ends the connection goes only when no piece is due and the
            // socket has taken all bytes; otherwise the answer would be cut off. Nothing may touch
            // client after the drop.
            if (ended || (client.closeWhenSent && client.due.empty() && client.out.empty())) Drop(&client);
        }
    }
}

}  // namespace sim
