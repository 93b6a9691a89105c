// A small scripted Internet gateway for answers that a real daemon does not
// give: an SSDP responder and an HTTP server (description and SOAP control)
// on the gateway side of a test network, run on one thread that has entered
// that namespace. Every read is bounded and every wait has a time-out.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "UPnPTestNet.h"

namespace upnptest {

// Start launches the thread, which opens both sockets and then loops in Serve: a search datagram
// goes to AnswerSearch, a connection goes to Handle, and Handle gets its reply from Description or
// Answer. The script sets how the gateway misbehaves and does not change afterwards. The mapping
// table and the request counters do change, and lock_ guards them so that the test can read them
// through Count and Mappings while the thread serves. Stop ends the thread and closes the sockets.
class ScriptedGateway {
public:
    // The ports are kept as the text that came in the request and are compared as text, so "080"
    // and "80" would be two different ports.
    struct Mapping {
        std::string extPort;
        std::string client;
        std::string intPort;
        std::string proto = "TCP";
        std::string desc = "other";
    };
    struct Script {
        bool isGateway = true;                  // else a media server without WAN services
        std::string status = "Connected";       // GetStatusInfo's connection status
        std::set<std::string> conflictPorts;    // AddPortMapping answers 718 for these
        // A value other than 0 takes precedence over conflictPorts.
        int addError = 0;                       // AddPortMapping answers this for every port
        // The search responder goes on answering after that, so the gateway can still be found but
        // not reached.
        bool vanishOnAdd = false;               // the first AddPortMapping closes the server
        bool endlessList = false;               // every list index has an entry
        std::vector<Mapping> mappings;          // present before the check
    };

    static constexpr int kHttpPort = 5001;

    // mappings_ is filled from script_, not from the parameter, which has been moved from by then.
    // This relies on script_ being declared before mappings_, since members are initialised in the
    // order of their declaration.
    explicit ScriptedGateway(Script script) : script_(std::move(script)), mappings_(script_.mappings) {}
    // A thread that is still joinable when it is destroyed ends the program, so the destructor has
    // to join it.
    ~ScriptedGateway() { Stop(); }

    // Empty when the gateway serves inside ns; otherwise what went wrong.
    std::string Start(const std::string& ns)
    {
        // The thread writes to this local through a reference. That holds because Start does not
        // return before the thread has set it, or before Stop has joined the thread.
        std::atomic<int> state{0};  // 1 ready, 2 failed
        // A network namespace can be entered by one thread alone. The sockets must be opened in
        // this thread and after EnterNetns, because a socket belongs to the namespace in which it
        // was created. The rest of the test process stays where it is.
        thread_ = std::thread([this, ns, &state] {
            if (!EnterNetns(ns) || !Open()) {
                state = 2;
                return;
            }
            // Set once the server socket is listening. A client that connects straight after Start
            // is queued even if Serve has not reached its first poll.
            state = 1;
            Serve();
        });
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (state == 0 && std::chrono::steady_clock::now() < deadline)
            usleep(5000);
        if (state != 1) {
            // Also covers the time-out: if the thread gets ready late, Serve sees stop_ and
            // returns, so the join ends.
            Stop();
            return "scripted gateway could not start in " + ns;
        }
        return "";
    }

    void Stop()
    {
        // The order matters: the flag ends the loop, the join waits for it, and the sockets are
        // closed after that, when the thread no longer uses them. A second call finds nothing to
        // join or close. stop_ is not cleared again, so one object serves once.
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        CloseAll();
    }

    int Count(const std::string& action)
    {
        // Counts by SOAP action name, with "GET" for description requests. find is used because
        // the index operator would add an entry for an action that was not seen.
        std::lock_guard<std::mutex> g(lock_);
        auto it = counts_.find(action);
        return it == counts_.end() ? 0 : it->second;
    }
    std::vector<Mapping> Mappings()
    {
        // Returns a copy made under the lock, so the caller can go through it while the gateway
        // changes its own table.
        std::lock_guard<std::mutex> g(lock_);
        return mappings_;
    }

private:
    bool Open()
    {
        // When a later step fails, the sockets stay open here; Start then calls Stop, which closes
        // them.
        udp_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        tcp_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (udp_ < 0 || tcp_ < 0)
            return false;
        int on = 1;
        // Lets this socket share the search port with another one that also sets the option.
        setsockopt(udp_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(1900);
        // Not the gateway's own address: searches are sent to the multicast group, and a socket
        // bound to a unicast address would not receive them.
        sa.sin_addr.s_addr = htonl(INADDR_ANY);
        if (bind(udp_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0)
            return false;
        ip_mreq mreq{};
        // Joins the SSDP group on the interface that has the gateway's address. Without the second
        // address the kernel would choose an interface by its routes.
        inet_pton(AF_INET, "239.255.255.250", &mreq.imr_multiaddr);
        inet_pton(AF_INET, kGwAddr, &mreq.imr_interface);
        if (setsockopt(udp_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof(mreq)) != 0)
            return false;
        // A gateway of the case before may have left the port in TIME_WAIT.
        setsockopt(tcp_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in ta{};
        ta.sin_family = AF_INET;
        ta.sin_port = htons(kHttpPort);
        inet_pton(AF_INET, kGwAddr, &ta.sin_addr);
        return bind(tcp_, reinterpret_cast<sockaddr*>(&ta), sizeof(ta)) == 0 && listen(tcp_, 8) == 0;
    }

    void CloseAll()
    {
        if (udp_ >= 0)
            close(udp_);
        if (tcp_ >= 0)
            close(tcp_);
        // The value -1 marks both as closed, so another call cannot close a number that has since
        // been given to a different file.
        udp_ = tcp_ = -1;
    }

    void Serve()
    {
        // Bounded: a test never runs this long.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (!stop_ && std::chrono::steady_clock::now() < end) {
            // The UDP socket comes first so that the list can be cut to one entry once vanishOnAdd
            // has closed the server. The 50 ms limit is how long an idle loop may take to notice
            // stop_.
            pollfd p[2] = {{udp_, POLLIN, 0}, {tcp_, POLLIN, 0}};
            int n = poll(p, tcp_ >= 0 ? 2 : 1, 50);
            if (n <= 0)
                continue;
            if (p[0].revents & POLLIN)
                AnswerSearch();
            if (tcp_ >= 0 && (p[1].revents & POLLIN)) {
                // Handle takes over the connection and closes it on each of its paths. Connections
                // are served one after another, so a slow client also holds up search answers and
                // Stop, for up to 2 s while its request is read.
                int c = accept4(tcp_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0)
                    Handle(c);
            }
        }
    }

    static std::string Header(const std::string& msg, const std::string& name)
    {
        // name must be given in lower case, because it is searched for in a lower-case copy. The
        // value is cut from the original at the same positions and so keeps its case.
        std::string lower = msg;
        for (char& ch : lower)
            ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        // The line break in front makes the whole name match: "st" does not hit the end of
        // "host:". For "ST: ssdp:all" the result is "ssdp:all".
        std::string key = "\r\n" + name + ":";
        size_t at = lower.find(key);
        if (at == std::string::npos)
            return "";
        size_t start = at + key.size();
        size_t stop = msg.find("\r\n", start);
        std::string v = msg.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
        while (!v.empty() && v.front() == ' ')
            v.erase(v.begin());
        return v;
    }

    void AnswerSearch()
    {
        char buf[1500];
        sockaddr_in from{};
        socklen_t len = sizeof(from);
        ssize_t n = recvfrom(udp_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n <= 0)
            return;
        std::string msg(buf, static_cast<size_t>(n));
        // Other messages to the group, such as announcements, are dropped; rfind with position 0
        // tests for a prefix.
        if (msg.rfind("M-SEARCH", 0) != 0)
            return;
        std::string st = Header(msg, "st");
        // Repeats the search target whatever it was, so the media server also answers a search for
        // a gateway. A client has to fetch the description to find out what it has met.
        std::string reply = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: " + st +
                            "\r\nUSN: uuid:5c1d7e0a-3a43-4a0e-9d3f-0b6f2f6b1a01::" + st +
                            "\r\nEXT:\r\nSERVER: Linux UPnP/1.1 test/1.0\r\nLOCATION: http://" + kGwAddr + ":" +
                            std::to_string(kHttpPort) + "/rootDesc.xml\r\n\r\n";
        // The answer goes straight to the sender, not to the group.
        sendto(udp_, reply.data(), reply.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&from), len);
    }

    // Reads one request (head and Content-Length body), at most 64 KiB, 2 s.
    static bool ReadRequest(int c, std::string& req)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        char buf[4096];
        // Completeness is tested before each read, so nothing more is awaited once the request is
        // whole. A request that has reached 65536 bytes is refused even if its end has arrived.
        while (req.size() < 65536 && std::chrono::steady_clock::now() < end) {
            size_t head = req.find("\r\n\r\n");
            if (head != std::string::npos) {
                // Without the header this is 0, so a GET is complete at the blank line.
                size_t body = static_cast<size_t>(atoi(Header(req, "content-length").c_str()));
                if (req.size() >= head + 4 + body)
                    return true;
            }
            pollfd p{c, POLLIN, 0};
            // Short waits bring the loop back to its deadline when the client sends nothing.
            if (poll(&p, 1, 100) <= 0)
                continue;
            ssize_t n = recv(c, buf, sizeof(buf), 0);
            if (n <= 0)
                return false;
            req.append(buf, static_cast<size_t>(n));
        }
        return false;
    }

    static std::string Arg(const std::string& body, const std::string& name)
    {
        // Looks for the plain tag without attributes, first occurrence:
        // "<NewProtocol>TCP</NewProtocol>" gives "TCP". A missing or unclosed element gives an
        // empty string, the same as an empty one, and entities are not decoded.
        std::string open = "<" + name + ">";
        size_t a = body.find(open);
        if (a == std::string::npos)
            return "";
        a += open.size();
        size_t b = body.find("</" + name + ">", a);
        return b == std::string::npos ? "" : body.substr(a, b - a);
    }

    static void Send(int c, int status, const std::string& body)
    {
        // A status other than 200 gets the text of a server error, which is how SOAP faults are
        // sent over HTTP.
        std::string head = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Internal Server Error") +
                           "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nConnection: close\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
        std::string all = head + body;
        size_t done = 0;
        while (done < all.size()) {
            // send may take part of the data, so the loop goes on from there. MSG_NOSIGNAL turns a
            // client that has hung up into an error return; the signal would end the whole test
            // process.
            ssize_t n = send(c, all.data() + done, all.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += static_cast<size_t>(n);
        }
    }

    static std::string Envelope(const std::string& inner)
    {
        return "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
               "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>" +
               inner + "</s:Body></s:Envelope>\r\n";
    }

    static std::string Response(const std::string& action, const std::string& service,
                                const std::vector<std::pair<std::string, std::string>>& out)
    {
        // Values are put in as they are, without escaping, so script values must not contain
        // markup. An empty list gives an empty response element, as AddPortMapping and
        // DeletePortMapping need.
        std::string inner = "<u:" + action + "Response xmlns:u=\"" + service + "\">";
        for (const auto& [k, v] : out)
            inner += "<" + k + ">" + v + "</" + k + ">";
        return Envelope(inner + "</u:" + action + "Response>");
    }

    static std::string Fault(int code, const std::string& text)
    {
        // Builds the body alone; the caller must set the HTTP status to 500 beside it. The UPnP
        // error code, such as 718, stands in the detail, while the outer fault is the same for all
        // codes.
        return Envelope("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
                        "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
                        std::to_string(code) + "</errorCode><errorDescription>" + text +
                        "</errorDescription></UPnPError></detail></s:Fault>");
    }

    std::string Description() const
    {
        // The media server answers searches like a gateway but offers no WAN service.
        if (!script_.isGateway)
            return "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion><major>1</major>"
                   "<minor>0</minor></specVersion><device><deviceType>urn:schemas-upnp-org:device:MediaServer:1"
                   "</deviceType><friendlyName>media</friendlyName><UDN>uuid:5c1d7e0a-3a43-4a0e-9d3f-0b6f2f6b1a01</UDN>"
                   "<serviceList><service><serviceType>urn:schemas-upnp-org:service:ContentDirectory:1</serviceType>"
                   "<serviceId>urn:upnp-org:serviceId:ContentDirectory</serviceId><controlURL>/ctl/CD</controlURL>"
                   "<eventSubURL>/evt/CD</eventSubURL><SCPDURL>/CD.xml</SCPDURL></service></serviceList></device></root>";
        // The services sit at two depths: the link properties in the WAN device, the port mappings
        // in the connection device inside it. The service types must match the names that Answer
        // puts into its responses. The control URLs differ, but Handle goes by the SOAP action and
        // ignores the path.
        return "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion><major>1</major>"
               "<minor>0</minor></specVersion><device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1"
               "</deviceType><friendlyName>gw</friendlyName><UDN>uuid:5c1d7e0a-3a43-4a0e-9d3f-0b6f2f6b1a01</UDN>"
               "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>"
               "<UDN>uuid:5c1d7e0a-3a43-4a0e-9d3f-0b6f2f6b1a02</UDN><serviceList><service>"
               "<serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>"
               "<serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId><controlURL>/ctl/CmnIfCfg</controlURL>"
               "<eventSubURL>/evt/CmnIfCfg</eventSubURL><SCPDURL>/WANCfg.xml</SCPDURL></service></serviceList>"
               "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>"
               "<UDN>uuid:5c1d7e0a-3a43-4a0e-9d3f-0b6f2f6b1a03</UDN><serviceList><service>"
               "<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
               "<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId><controlURL>/ctl/IPConn</controlURL>"
               "<eventSubURL>/evt/IPConn</eventSubURL><SCPDURL>/WANIPCn.xml</SCPDURL></service></serviceList>"
               "</device></deviceList></device></deviceList></device></root>";
    }

    void Handle(int c)
    {
        std::string req;
        if (!ReadRequest(c, req)) {
            close(c);
            return;
        }
        // The blank line is known to be there, because ReadRequest succeeds only after finding it.
        std::string body = req.substr(req.find("\r\n\r\n") + 4);
        // A GET for a different path gets the same device description.
        if (req.rfind("GET ", 0) == 0) {
            Bump("GET");
            Send(c, 200, Description());
            close(c);
            return;
        }
        // The header looks like "urn:...:WANIPConnection:1#AddPortMapping" with its quotes. The
        // part behind '#' is taken, and the closing quote and blanks are then stripped. Without a
        // '#' the action is empty, is counted under the empty name and gets error 401.
        std::string soapAction = Header(req, "soapaction");
        size_t hash = soapAction.find('#');
        std::string action = hash == std::string::npos ? "" : soapAction.substr(hash + 1);
        while (!action.empty() && (action.back() == '"' || action.back() == ' '))
            action.pop_back();
        // Counted before the vanishing case, so the test can see that the request arrived. Bump
        // also releases lock_ before Answer takes it, which matters because the mutex cannot be
        // locked twice by one thread.
        Bump(action);
        if (action == "AddPortMapping" && script_.vanishOnAdd) {
            // Gone in the middle of the check: no answer and no server.
            close(c);
            close(tcp_);
            // Tells Serve to poll the search socket alone and keeps CloseAll from closing the same
            // number again.
            tcp_ = -1;
            return;
        }
        // Answer changes this only when it returns a fault.
        int status = 200;
        std::string answer = Answer(action, body, &status);
        Send(c, status, answer);
        close(c);
    }

    void Bump(const std::string& action)
    {
        std::lock_guard<std::mutex> g(lock_);
        ++counts_[action];
    }

    std::string Answer(const std::string& action, const std::string& body, int* status)
    {
        const std::string ip = "urn:schemas-upnp-org:service:WANIPConnection:1";
        const std::string cif = "urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1";
        // Held for the whole answer, so finding an entry and changing it is one step for a test
        // that reads the table. The helpers called from here do not take the lock.
        std::lock_guard<std::mutex> g(lock_);
        if (action == "GetStatusInfo")
            return Response(action, ip, {{"NewConnectionStatus", script_.status},
                                         {"NewLastConnectionError", "ERROR_NONE"},
                                         {"NewUptime", "100"}});
        if (action == "GetExternalIPAddress")
            return Response(action, ip, {{"NewExternalIPAddress", "11.22.33.44"}});
        if (action == "GetConnectionTypeInfo")
            return Response(action, ip, {{"NewConnectionType", "IP_Routed"}, {"NewPossibleConnectionTypes", "IP_Routed"}});
        if (action == "GetCommonLinkProperties")
            return Response(action, cif, {{"NewWANAccessType", "Cable"},
                                          {"NewLayer1UpstreamMaxBitRate", "1000000"},
                                          {"NewLayer1DownstreamMaxBitRate", "8000000"},
                                          {"NewPhysicalLinkStatus", "Up"}});
        if (action == "GetGenericPortMappingEntry") {
            // Clients count up from 0 until they get error 713. With two mappings the indexes 0
            // and 1 give entries and 2 gives the fault.
            size_t index = static_cast<size_t>(atol(Arg(body, "NewPortMappingIndex").c_str()));
            Mapping m;
            if (script_.endlessList) {
                // The external ports go round from 20000 to 39999: index 5 gives 20005, and index
                // 20000 gives 20000 again. The list therefore has no end, but its port numbers
                // stay valid.
                m = Mapping{std::to_string(20000 + index % 20000), "10.77.0.9", "1", "TCP", "endless"};
            } else if (index < mappings_.size()) {
                m = mappings_[index];
            } else {
                *status = 500;
                return Fault(713, "SpecifiedArrayIndexInvalid");
            }
            return Response(action, ip, {{"NewRemoteHost", ""},
                                         {"NewExternalPort", m.extPort},
                                         {"NewProtocol", m.proto},
                                         {"NewInternalPort", m.intPort},
                                         {"NewInternalClient", m.client},
                                         {"NewEnabled", "1"},
                                         {"NewPortMappingDescription", m.desc},
                                         {"NewLeaseDuration", "0"}});
        }
        std::string ext = Arg(body, "NewExternalPort");
        std::string proto = Arg(body, "NewProtocol");
        // A mapping is identified by external port and protocol, so TCP and UDP on the same port
        // are two entries. The iterator it returns holds until the table is changed.
        auto find = [&] {
            return std::find_if(mappings_.begin(), mappings_.end(),
                                [&](const Mapping& m) { return m.extPort == ext && m.proto == proto; });
        };
        if (action == "AddPortMapping") {
            if (script_.addError != 0) {
                *status = 500;
                return Fault(script_.addError, "ActionFailed");
            }
            if (script_.conflictPorts.count(ext) != 0) {
                *status = 500;
                return Fault(718, "ConflictInMappingEntry");
            }
            Mapping m{ext, Arg(body, "NewInternalClient"), Arg(body, "NewInternalPort"), proto,
                      Arg(body, "NewPortMappingDescription")};
            // Adding an existing entry replaces it, even when it belongs to another client. A
            // conflict is reported only for the ports that the script names.
            auto it = find();
            if (it != mappings_.end())
                *it = m;
            else
                mappings_.push_back(m);
            return Response(action, ip, {});
        }
        if (action == "GetSpecificPortMappingEntry" || action == "DeletePortMapping") {
            auto it = find();
            // Looking up and deleting share this test, so a second delete of the same mapping gets
            // error 714.
            if (it == mappings_.end()) {
                *status = 500;
                return Fault(714, "NoSuchEntryInArray");
            }
            if (action == "DeletePortMapping") {
                // The later entries move down by one, so a client that deletes while it lists by
                // index would skip one.
                mappings_.erase(it);
                return Response(action, ip, {});
            }
            return Response(action, ip, {{"NewInternalPort", it->intPort},
                                         {"NewInternalClient", it->client},
                                         {"NewEnabled", "1"},
                                         {"NewPortMappingDescription", it->desc},
                                         {"NewLeaseDuration", "0"}});
        }
        *status = 500;
        // Also reached when the request named no action.
        return Fault(401, "Invalid Action");
    }

    Script script_;
    std::thread thread_;
    // Atomic because the thread that calls Stop sets it while the serving thread reads it.
    std::atomic<bool> stop_{false};
    int udp_ = -1;
    int tcp_ = -1;  // owned by the serving thread while it runs
    std::mutex lock_;
    std::vector<Mapping> mappings_;        // guarded by lock_
    std::map<std::string, int> counts_;    // guarded by lock_
};

}  // namespace upnptest
