/*
 * Finds a UPnP gateway, forwards a block of four TCP ports to this machine and remembers which of
 * them the gateway confirms. DoCheck runs the whole path: search, list, obtain a base port from
 * portMap_, add the mappings, list again and keep the matches. checkLock_ guards the gateway, the
 * local address and the mapping list, and lock_ guards the confirmed ports; where both are needed,
 * checkLock_ is taken first. Methods that hold checkLock_ call others that take it again, so the
 * code relies on CMoxMutex being re-entrant.
 */
#include "CUPnPWrapper.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "CMoxLog.h"
#include "CMoxMutex.h"
#include "CMoxUtility.h"
#include "CPortBlockTable.h"
#include "CUPnPGateway.h"

namespace {

constexpr const char* kDescription = "ZorvQRX";
// No expiry.
constexpr const char* kLeaseDuration = "0";
// Time the gateway gets to take the new mappings before they are listed again.
constexpr unsigned int kConfirmDelayMs = 1000;

// Null until Instance() creates the object. The acquire loads pair with its release store, so a
// thread that sees the pointer also sees the finished object.
std::atomic<CUPnPWrapper*> s_instance{nullptr};
// Guards s_settings and the creation of the process-wide object.
std::mutex s_instanceLock;
// Null means the object is created with default settings.
CUPnPWrapper::Settings* s_settings = nullptr;

// "TCP" or "UDP" in any letter case, in upper case; false for anything else.
bool CheckProtocol(const wchar_t* protocol, std::string& out)
{
    if (protocol == nullptr)
        return false;
    std::string upper;
    for (const wchar_t* p = protocol; *p != L'\0'; ++p) {
        // Both accepted names have three letters, so a fourth character ends the check however
        // long the input is.
        if (upper.size() >= 3)
            return false;
        wchar_t c = *p;
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
        // Past this test the character is A to Z, so the narrowing cast below loses nothing.
        if (c < L'A' || c > L'Z')
            return false;
        upper.push_back(static_cast<char>(c));
    }
    if (upper != "TCP" && upper != "UDP")
        return false;
    out = upper;
    return true;
}

std::string Narrow(const wchar_t* text)
{
    // A null text gives an empty string, and the conversion stops at the first character above
    // 255.
    CStdStr<char> out(text);
    return out;
}

// A gateway answer buffer as text, whether or not the library ended it.
template <size_t N>
std::string Answer(const char (&buf)[N])
{
    // strnlen stops at N, so a buffer filled to its last byte is not read beyond its end.
    return std::string(buf, strnlen(buf, N));
}

std::string PortText(unsigned short port)
{
    return std::to_string(port);
}

}  // namespace

CUPnPWrapper* CUPnPWrapper::Instance()
{
    CUPnPWrapper* w = s_instance.load(std::memory_order_acquire);
    if (w != nullptr)
        return w;
    std::lock_guard<std::mutex> g(s_instanceLock);
    // Another thread may have created the object between the first load and the lock. The mutex
    // already orders this load, so relaxed is enough.
    w = s_instance.load(std::memory_order_relaxed);
    if (w == nullptr) {
        w = s_settings != nullptr ? new CUPnPWrapper(*s_settings) : new CUPnPWrapper();
        s_instance.store(w, std::memory_order_release);
    }
    return w;
}

// Works only before the object exists, because Instance() reads the settings once, at creation.
// Repeated calls before that overwrite each other and the last one counts; afterwards the result
// is false and nothing changes.
bool CUPnPWrapper::SetInstanceSettings(const Settings& settings)
{
    std::lock_guard<std::mutex> g(s_instanceLock);
    if (s_instance.load(std::memory_order_relaxed) != nullptr)
        return false;
    if (s_settings == nullptr)
        s_settings = new Settings(settings);
    else
        *s_settings = settings;
    return true;
}

// Unlike Instance(), this creates nothing and may return null.
CUPnPWrapper* CUPnPWrapper::Created()
{
    return s_instance.load(std::memory_order_acquire);
}

CUPnPWrapper::CUPnPWrapper() : CUPnPWrapper(Settings()) {}

CUPnPWrapper::CUPnPWrapper(const Settings& settings)
    : portMap_(settings.portMap),
      available_(false),
      gateway_(new CUPnPGateway),
      lock_(new CMoxMutex),
      checkLock_(new CMoxMutex),
      settings_(settings)
{
    // Has to wait for the initialiser list, since it locks both mutexes and resets gateway_.
    _InitMembers();
}

CUPnPWrapper::~CUPnPWrapper()
{
    // Must precede the deletes, because it takes both locks and uses the gateway.
    Uninit();
    delete gateway_;
    delete checkLock_;
    delete lock_;
}

void CUPnPWrapper::_InitMembers()
{
    CMoxAutoLock check(*checkLock_);
    available_.store(false);
    localAddress_.clear();
    mapped_.clear();
    {
        // The inner scope releases lock_ before the gateway is reset. Taking lock_ first and
        // checkLock_ second anywhere else could deadlock against this order.
        CMoxAutoLock ports(*lock_);
        availPorts_.clear();
    }
    gateway_->Reset();
}

// Clears local state and sends nothing to the gateway, so existing mappings remain there.
// ReleaseAvailPortList has to run before this if they are to go, as it returns at once when
// available_ is false.
void CUPnPWrapper::Uninit()
{
    CMoxAutoLock check(*checkLock_);
    gateway_->Reset();
    _InitMembers();
}

uint32_t CUPnPWrapper::FindIGD()
{
    CMoxAutoLock check(*checkLock_);
    // IsAvailable reads this without a lock, so it is false for the whole search and turns true
    // only once the gateway and the local address are both in place.
    available_.store(false);
    if (gateway_->Discover(settings_.discoverDelayMs, settings_.multicastIf) == 0) {
        MOX_LOGA(MOX_LOG_EOPR, "error:no available IGD");
        return kNotFound;
    }
    for (UPNPDev* d = gateway_->Devices(); d != nullptr; d = d->pNext)
        MOX_LOGA(MOX_LOG_INFO, "UPNP devices found:desc=%s,st=%s", d->descURL ? d->descURL : "",
                 d->st ? d->st : "");
    std::string lan;
    int rc = gateway_->SelectIGD(lan);
    // A gateway that is not connected, or a device that is no gateway at
    // all, has no ports to forward.
    if (rc != CUPnPGateway::kConnected) {
        if (rc != CUPnPGateway::kNone)
            MOX_LOGA(MOX_LOG_WARN, "no connected IGD(%d)", rc);
        return kNotFound;
    }
    MOX_LOGA(MOX_LOG_INFO, "valid IGD(%s):%s", lan.c_str(), gateway_->ControlURL() ? gateway_->ControlURL() : "");
    localAddress_ = CStdStr<wchar_t>(lan.c_str());
    available_.store(true);
    return 0;
}

// The caller holds checkLock_, which keeps the selection from changing between this test and the
// gateway call that follows.
bool CUPnPWrapper::GatewaySelected(const char* what)
{
    if (gateway_->IsSelected())
        return true;
    MOX_LOGA(MOX_LOG_EOPR, "error:no IGD(%s)", what);
    return false;
}

// Returns 0 on every path, including a bad protocol, a missing gateway and a refused mapping.
// Success shows only in a later listing, which is why DoCheck lists the mappings again after
// adding.
uint32_t CUPnPWrapper::AddMappedPort(const wchar_t* client, const wchar_t* internalPort, const wchar_t* externalPort,
                                     const wchar_t* protocol)
{
    std::string proto;
    if (!CheckProtocol(protocol, proto)) {
        MOX_LOGA(MOX_LOG_EOPR, "error:invalid protocol");
        return 0;
    }
    CMoxAutoLock check(*checkLock_);
    if (GatewaySelected("add"))
        SetRedirectAndTest(Narrow(client), Narrow(internalPort), Narrow(externalPort), proto);
    return 0;
}

void CUPnPWrapper::SetRedirectAndTest(const std::string& client, const std::string& intPort,
                                      const std::string& extPort, const std::string& proto)
{
    char extIP[64] = {};
    // The external address serves the log alone; the mapping is attempted even when this query
    // fails.
    if (UPNP_GetExternalIPAddress(gateway_->ControlURL(), gateway_->ServiceType(), extIP) == UPNPCOMMAND_SUCCESS)
        MOX_LOGA(MOX_LOG_INFO, "extIP:%s", Answer(extIP).c_str());
    else
        MOX_LOGA(MOX_LOG_EOPR, "error:GetExternalIPAddress failed");

    int rc = UPNP_AddPortMapping(gateway_->ControlURL(), gateway_->ServiceType(), extPort.c_str(), intPort.c_str(),
                                 client.c_str(), kDescription, proto.c_str(), nullptr, kLeaseDuration);
    if (rc != UPNPCOMMAND_SUCCESS)
        MOX_LOGA(MOX_LOG_EOPR, "error:port mapping failed(%s:%s===>%s)", client.c_str(), intPort.c_str(),
                 extPort.c_str());

    char intClient[64] = {};
    char gotPort[16] = {};
    char desc[96] = {};
    char enabled[16] = {};
    char lease[32] = {};
    // Reads the entry back to log what the gateway really holds for this port. The buffers start
    // zeroed, so an intClient that is still empty means that no entry was delivered.
    UPNP_GetSpecificPortMappingEntry(gateway_->ControlURL(), gateway_->ServiceType(), extPort.c_str(), proto.c_str(),
                                     nullptr, intClient, gotPort, desc, enabled, lease);
    if (intClient[0] == '\0')
        MOX_LOGA(MOX_LOG_EOPR, "error:GetSpecificPortMappingEntry failed");
    else
        MOX_LOGA(MOX_LOG_INFO, "port redirection:%s:%s===>%s:%s", Answer(intClient).c_str(), Answer(gotPort).c_str(),
                 Answer(extIP).c_str(), extPort.c_str());
}

// Returns 0 whatever happens; the gateway's answer to the deletion goes to the log.
uint32_t CUPnPWrapper::DelMappedPort(const wchar_t* externalPort, const wchar_t* protocol)
{
    std::string proto;
    if (!CheckProtocol(protocol, proto)) {
        MOX_LOGA(MOX_LOG_EOPR, "error:invalid protocol");
        return 0;
    }
    CMoxAutoLock check(*checkLock_);
    if (GatewaySelected("delete"))
        RemoveRedirect(Narrow(externalPort), proto);
    return 0;
}

void CUPnPWrapper::RemoveRedirect(const std::string& extPort, const std::string& proto)
{
    int rc = UPNP_DeletePortMapping(gateway_->ControlURL(), gateway_->ServiceType(), extPort.c_str(), proto.c_str(),
                                    nullptr);
    MOX_LOGA(MOX_LOG_DBGX, "delete(%s,%s)=%d", extPort.c_str(), proto.c_str(), rc);
}

// Appends to out, so a caller that wants a fresh list clears it first. Without a selected gateway
// out stays as it was.
uint32_t CUPnPWrapper::GetMappedPort(std::vector<CMappedPortInfo>& out)
{
    CMoxAutoLock check(*checkLock_);
    if (!GatewaySelected("list"))
        return 0;
    DisplayInfos();
    ListRedirections(out);
    return 0;
}

void CUPnPWrapper::DisplayInfos()
{
    char type[64] = {};
    if (UPNP_GetConnectionTypeInfo(gateway_->ControlURL(), gateway_->ServiceType(), type) == UPNPCOMMAND_SUCCESS)
        MOX_LOGA(MOX_LOG_INFO, "connection type:%s", Answer(type).c_str());
    else
        MOX_LOGA(MOX_LOG_EOPR, "error:GetConnectionTypeInfo failed");

    char status[64] = {};
    char lastError[64] = {};
    unsigned int uptime = 0;
    UPNP_GetStatusInfo(gateway_->ControlURL(), gateway_->ServiceType(), status, &uptime, lastError);
    MOX_LOGA(MOX_LOG_INFO, "status:%s,uptime:%u", Answer(status).c_str(), uptime);

    unsigned int down = 0;
    unsigned int up = 0;
    // Link rates come from the gateway's common interface service, hence a different URL and
    // service type from the other queries here. The values stay 0 if the call fills nothing in.
    UPNP_GetLinkLayerMaxBitRates(gateway_->CommonControlURL(), gateway_->CommonServiceType(), &down, &up);
    MOX_LOGA(MOX_LOG_INFO, "max_bitrate_down:%u[bps],max_bitrate_up:%u[bps]", down, up);

    char extIP[64] = {};
    if (UPNP_GetExternalIPAddress(gateway_->ControlURL(), gateway_->ServiceType(), extIP) == UPNPCOMMAND_SUCCESS)
        MOX_LOGA(MOX_LOG_INFO, "extIP:%s", Answer(extIP).c_str());
    else
        MOX_LOGA(MOX_LOG_EOPR, "error:GetExternalIPAddress failed");
}

void CUPnPWrapper::ListRedirections(std::vector<CMappedPortInfo>& out)
{
    // The gateway's table is read by index from 0 upward until an index gives no entry. The limit
    // keeps a gateway that answers every index from holding the loop forever.
    for (int i = 0; i < kMaxListedMappings; ++i) {
        std::string index = std::to_string(i);
        char extPort[16] = {};
        char intClient[64] = {};
        char intPort[16] = {};
        char protocol[16] = {};
        char desc[96] = {};
        char enabled[16] = {};
        char rHost[80] = {};
        char duration[32] = {};
        int rc = UPNP_GetGenericPortMappingEntry(gateway_->ControlURL(), gateway_->ServiceType(), index.c_str(),
                                                 extPort, intClient, intPort, protocol, desc, enabled, rHost,
                                                 duration);
        // A failed call is the normal end of the list. A successful answer with neither port nor
        // client is taken as the end too.
        if (rc != UPNPCOMMAND_SUCCESS || (extPort[0] == '\0' && intClient[0] == '\0'))
            return;
        char extIP[64] = {};
        UPNP_GetExternalIPAddress(gateway_->ControlURL(), gateway_->ServiceType(), extIP);
        MOX_LOGA(MOX_LOG_INFO, "mapping info:%s:%s===>%s:%s(%s)(%s),duration=%s,rHost=%s", Answer(extIP).c_str(),
                 Answer(extPort).c_str(), Answer(intClient).c_str(), Answer(intPort).c_str(), Answer(protocol).c_str(),
                 Answer(desc).c_str(), Answer(duration).c_str(), Answer(rHost).c_str());
        CMappedPortInfo m;
        m.extIP = CStdStr<wchar_t>(Answer(extIP).c_str());
        m.extPort = CStdStr<wchar_t>(Answer(extPort).c_str());
        m.intPort = CStdStr<wchar_t>(Answer(intPort).c_str());
        m.protocol = CStdStr<wchar_t>(Answer(protocol).c_str());
        m.intClient = CStdStr<wchar_t>(Answer(intClient).c_str());
        m.enabled = CStdStr<wchar_t>(Answer(enabled).c_str());
        m.description = CStdStr<wchar_t>(Answer(desc).c_str());
        out.push_back(m);
    }
    // Reached only when every index up to the limit gave an entry.
    MOX_LOGA(MOX_LOG_WARN, "mapping list cut at %d entries", kMaxListedMappings);
}

// Returns kNotFound when no connected gateway is found and 0 otherwise, even if no port could be
// mapped; GetAvailPortList shows what was obtained. checkLock_ is held throughout, including the
// wait, so other methods that need it block for that time.
uint32_t CUPnPWrapper::DoCheck()
{
    CMoxAutoLock check(*checkLock_);
    Uninit();
    if (FindIGD() != 0)
        return kNotFound;

    mapped_.clear();
    GetMappedPort(mapped_);

    // The existing mappings and this machine's address go into the choice of block. A base of 0
    // means there is none.
    unsigned short base = portMap_.GetInitLocalPort(mapped_, localAddress_);
    MOX_LOGA(MOX_LOG_INFO, "init port=%d", base);
    if (base == 0) {
        // No block of our own: mapping ports 0 to 3 would serve nobody.
        MOX_LOGA(MOX_LOG_WARN, "no port block claimed: no port mapping");
    } else {
        // Each port keeps its number on both sides: base 12008 maps 12008, 12009, 12010 and 12011.
        for (int i = 0; i < CPortBlockTable::kBlockPorts; ++i) {
            CStdStr<wchar_t> port(PortText(static_cast<unsigned short>(base + i)).c_str());
            AddMappedPort(localAddress_.c_str(), port.c_str(), port.c_str(), L"TCP");
        }
        CMoxUtility::Sleep(kConfirmDelayMs);
        // GetMappedPort appends, so without this the entries from before the additions would be
        // counted along with the new ones.
        mapped_.clear();
        GetMappedPort(mapped_);
    }

    // Held while the list is rebuilt, so GetAvailPortList cannot copy a half-filled one.
    CMoxAutoLock ports(*lock_);
    availPorts_.clear();
    for (int i = 0; base != 0 && i < CPortBlockTable::kBlockPorts; ++i) {
        unsigned short port = static_cast<unsigned short>(base + i);
        for (const CMappedPortInfo& m : mapped_) {
            // A port counts only if the gateway forwards it to this machine. With base 12008,
            // entries for 12008 and 12009 here and 12010 on another client leave 12008 and 12009.
            if (m.HasExtPort(port) && m.intClient == localAddress_)
                availPorts_.push_back(port);
        }
    }
    // One confirmed port is enough to keep the block, and the base is recorded even if the base
    // port itself is not among the confirmed ones.
    if (!availPorts_.empty())
        portMap_.SetInitLocalPort(base);
    else
        portMap_.RemoveInitLocalPort();
    return 0;
}

// Says that a connected gateway was found, not that a port is mapped. It takes no lock and so
// never waits for a running DoCheck.
bool CUPnPWrapper::IsAvailable() const
{
    return available_.load();
}

// Appends a copy to out and takes lock_ alone, so it need not wait for gateway traffic.
void CUPnPWrapper::GetAvailPortList(std::vector<unsigned short>& out)
{
    CMoxAutoLock ports(*lock_);
    out.insert(out.end(), availPorts_.begin(), availPorts_.end());
}

void CUPnPWrapper::ReleaseAvailPortList(bool force)
{
    if (!available_.load())
        return;
    CMoxAutoLock check(*checkLock_);
    // Working on a copy means lock_ is not held during the deletions, which talk to the gateway.
    std::vector<unsigned short> own;
    GetAvailPortList(own);
    if (own.empty())
        return;

    // Starts at the largest port number so that any parsed port can lower it; it ends as the
    // lowest external port that the last listing shows for this machine.
    unsigned short minDevice = 65535;
    for (const CMappedPortInfo& m : mapped_) {
        unsigned short port = 0;
        if (m.intClient == localAddress_ && CMappedPortInfo::ParsePort(m.extPort, &port))
            minDevice = std::min(minDevice, port);
    }
    MOX_LOGA(MOX_LOG_INFO, "min mapped port(device)=%d", minDevice);
    unsigned short minProcess = *std::min_element(own.begin(), own.end());
    MOX_LOGA(MOX_LOG_INFO, "min mapped port(process)=%d", minProcess);
    // The process that holds the machine's lowest mapped port keeps its mappings unless forced.
    // With blocks at 12000 and 12004 mapped here, the owner of 12004 deletes its ports, while the
    // owner of 12000 returns at this point.
    if (minDevice == minProcess && !force)
        return;

    for (unsigned short port : own) {
        CStdStr<wchar_t> text(PortText(port).c_str());
        DelMappedPort(text.c_str(), L"TCP");
        MOX_LOGA(MOX_LOG_INFO, "delete mapped port=%d", port);
    }
}

// Returns a copy made under the lock; it is empty until FindIGD has succeeded.
CStdStr<wchar_t> CUPnPWrapper::GetLocalAddress()
{
    CMoxAutoLock check(*checkLock_);
    return localAddress_;
}
