/*
 * Connects Avahi's service browser and service resolver, which call back through plain C function
 * pointers, to the DnssdBrowser and DnssdResolver objects. A DnssdBrowser joins the shared
 * DnssdClient as a listener and opens an Avahi browser once the client runs. It keeps a list of
 * the instances it has reported, and when the client stops it frees the browser and reports every
 * instance lost. A DnssdResolver makes one Avahi resolver plus a main-loop time-out, and whichever
 * of the resolve callback or the time-out comes first goes through finish(), which hands the
 * completion over once per start. The shared_ptr tokens alive_ and timer_ are replaced or reset to
 * cancel lambdas already posted to the main loop, which hold only weak references to them.
 */
#include "platform/dnssd/DnssdBrowser.h"

#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "platform/diagnostics/Diagnostics.h"
#include "platform/loop/MainLoop.h"
#include "platform/text/Utf8.h"

namespace tavrin::platform {

// Static functions handed to Avahi as callbacks. The userdata pointer is the DnssdBrowser or
// DnssdResolver passed when the Avahi object was made, and being a friend lets these functions
// reach that object's private members.
struct DnssdBrowserCallbacks {
    // No exception may cross Avahi's C code: a failure (an allocation under memory pressure) drops
    // this one event.
    static void browse(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                       AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                       AvahiLookupResultFlags flags, void* userdata) {
        try {
            browsed(browser, interface, protocol, event, name, type, domain, flags, userdata);
        } catch (...) {
            Diagnostics::reportCurrentException("DnssdBrowser browse event");
        }
    }

    static void resolve(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol protocol,
                        AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                        const char* hostName, const AvahiAddress* address, uint16_t port,
                        AvahiStringList* txt, AvahiLookupResultFlags flags, void* userdata) {
        try {
            resolved(resolver, interface, protocol, event, name, type, domain, hostName, address, port, txt,
                     flags, userdata);
        } catch (...) {
            Diagnostics::reportCurrentException("DnssdBrowser resolve event");
        }
    }

    // Only NEW and REMOVE change the list of seen instances, and other events such as ALL_FOR_NOW
    // and CACHE_EXHAUSTED are ignored. A FAILURE stops the browser and reports through onFailure.
    static void browsed(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                        AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                        AvahiLookupResultFlags, void* userdata) {
        auto* self = static_cast<DnssdBrowser*>(userdata);
        if (event == AVAHI_BROWSER_FAILURE) {
            self->failed();
            return;
        }
        if (event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) {
            return;
        }
        // Null strings become empty so that the NEW and the REMOVE of one instance compare equal.
        // Interface and protocol are part of the ref, so one instance seen over IPv4 and over IPv6
        // gives two entries.
        const DnssdServiceRef ref{name ? name : "", type ? type : "", domain ? domain : "", interface,
                                  protocol};
        if (event == AVAHI_BROWSER_NEW) {
            self->found(ref);
        } else {
            self->lost(ref);
        }
    }

    // Builds a socket address with the port in network byte order. An address of any other
    // protocol leaves the storage zeroed, with family AF_UNSPEC.
    static sockaddr_storage socketAddress(const AvahiAddress& address, uint16_t port,
                                          AvahiIfIndex interface) {
        sockaddr_storage storage{};
        if (address.proto == AVAHI_PROTO_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(&storage);
            in->sin_family = AF_INET;
            in->sin_port = htons(port);
            // Avahi's IPv4 address is already in network byte order, so it is copied as it is.
            in->sin_addr.s_addr = address.data.ipv4.address;
        } else if (address.proto == AVAHI_PROTO_INET6) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(port);
            std::memcpy(&in6->sin6_addr, address.data.ipv6.address, sizeof in6->sin6_addr);
            // A link-local IPv6 address is only usable together with its interface, so the
            // interface index becomes the scope id. For example, fe80::1 found on interface 2 gets
            // sin6_scope_id 2, while AVAHI_IF_UNSPEC (negative) leaves it at zero.
            if (IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr) && interface >= 0) {
                in6->sin6_scope_id = static_cast<uint32_t>(interface);
            }
        }
        return storage;
    }

    // Any event other than FOUND ends the resolve with no result. On FOUND, the single address
    // Avahi gives is stored both as text and as a socket address, and the TXT strings are rebuilt
    // into wire form and then decoded.
    static void resolved(AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol,
                         AvahiResolverEvent event, const char*, const char*, const char*,
                         const char* hostName, const AvahiAddress* address, uint16_t port,
                         AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
        auto* self = static_cast<DnssdResolver*>(userdata);
        if (event != AVAHI_RESOLVER_FOUND) {
            self->finish(std::nullopt);
            return;
        }
        DnssdResolvedService result;
        result.service = self->service_;
        result.hostName = hostName ? hostName : "";
        result.port = port;
        if (address) {
            char text[AVAHI_ADDRESS_STR_MAX] = {};
            // Writes the numeric form into a buffer sized for the longest address text.
            avahi_address_snprint(text, sizeof text, address);
            result.addresses.emplace_back(text);
            result.socketAddresses.push_back(socketAddress(*address, port, interface));
        }
        // Avahi keeps the entries in reverse order of the wire form.
        std::vector<AvahiStringList*> entries;
        for (AvahiStringList* entry = txt; entry; entry = avahi_string_list_get_next(entry)) {
            entries.push_back(entry);
        }
        // Each entry becomes a length byte followed by its bytes. For example, Avahi's list b=2,
        // a=1, walked in reverse, gives 03 'a=1' 03 'b=2'.
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            const std::size_t size = avahi_string_list_get_size(*it);
            result.txtData.push_back(static_cast<std::uint8_t>(size));
            const auto* bytes = avahi_string_list_get_text(*it);
            result.txtData.insert(result.txtData.end(), bytes, bytes + size);
        }
        result.txtRecord = TxtRecord::decode(result.txtData);
        self->finish(std::move(result));
    }
};

DnssdBrowser::DnssdBrowser(std::string type, std::string domain)
    : type_(std::move(type)), domain_(std::move(domain)) {}

DnssdBrowser::~DnssdBrowser() {
    stop();
}

// A second start is a no-op. The browser registers as a listener before connecting, because a new
// connection may report the running client at once through dnssdClientDidStart, which browses. The
// browser_ check afterwards keeps that case from making a second browser.
void DnssdBrowser::start() {
    if (started_) {
        return;
    }
    started_ = true;
    auto& client = DnssdClient::shared();
    client.addListener(this);
    client.connect();
    if (!browser_ && client.isRunning()) {
        browseNow();
    }
}

// Replacing alive_ cancels any failure that browseNow has posted, since that lambda holds only a
// weak reference to the old token. The seen instances are dropped without any onLost call.
void DnssdBrowser::stop() {
    if (!started_) {
        return;
    }
    started_ = false;
    alive_ = std::make_shared<int>(0);
    DnssdClient::shared().removeListener(this);
    if (browser_) {
        avahi_service_browser_free(browser_);
        browser_ = nullptr;
    }
    seen_.clear();
}

// Does nothing while the client is not running or while a browser already exists. When no browser
// can be made, the failure is posted to the main loop rather than reported here, so onFailure
// never runs from inside start().
void DnssdBrowser::browseNow() {
    auto& client = DnssdClient::shared();
    AvahiClient* avahi = client.avahiClient();
    if (!avahi || browser_) {
        return;
    }
    if (!Utf8::isValid(type_) || !Utf8::isValid(domain_)) {
        client.log("Cannot browse for a type or domain that is not valid UTF-8");  // D-Bus would abort
    } else {
        browser_ =
            avahi_service_browser_new(avahi, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type_.c_str(),
                                      domain_.empty() ? nullptr : domain_.c_str(),
                                      static_cast<AvahiLookupFlags>(0), &DnssdBrowserCallbacks::browse, this);
    }
    if (!browser_) {
        client.log("Cannot browse for " + type_ + ": " + avahi_strerror(avahi_client_errno(avahi)));
        std::weak_ptr<int> alive = alive_;
        // The lambda checks the token rather than this. If the browser has been stopped, or
        // destroyed (its destructor calls stop), the old token has expired and the lambda does
        // nothing.
        MainLoop::shared().post([this, alive] {
            if (alive.lock()) {
                failed();
            }
        });
    }
}

// stop() runs before the report, so the browser is already idle when its owner hears of the
// failure and may restart it or destroy it. A browser that was not started reports nothing.
void DnssdBrowser::failed() {
    const bool wasStarted = started_;
    const auto report = onFailure;  // the owner may destroy this browser while it is told
    stop();
    if (wasStarted && report) {
        report();
    }
}

void DnssdBrowser::dnssdClientDidStart() {
    if (started_) {
        browseNow();
    }
}

// The Avahi browser must be freed inside this call. seen_ is cleared before any onLost runs, so a
// handler that reads services() already sees the instances gone. The loop walks a copy, so a
// handler that changes the browser does not disturb the walk.
void DnssdBrowser::dnssdClientDidStop() {
    if (browser_) {
        avahi_service_browser_free(browser_);
        browser_ = nullptr;
    }
    const auto gone = seen_;
    seen_.clear();
    for (const auto& ref : gone) {
        if (onLost) {
            onLost(ref);
        }
    }
}

// Repeated NEW events for the same name, type, domain, interface and protocol are reported once.
void DnssdBrowser::found(const DnssdServiceRef& ref) {
    if (std::find(seen_.begin(), seen_.end(), ref) != seen_.end()) {
        return;
    }
    seen_.push_back(ref);
    if (onFound) {
        onFound(ref);
    }
}

// A REMOVE for an instance that was never reported, or that dnssdClientDidStop has already
// dropped, is ignored.
void DnssdBrowser::lost(const DnssdServiceRef& ref) {
    const auto it = std::find(seen_.begin(), seen_.end(), ref);
    if (it == seen_.end()) {
        return;
    }
    seen_.erase(it);
    if (onLost) {
        onLost(ref);
    }
}

DnssdResolver::DnssdResolver(DnssdServiceRef service) : service_(std::move(service)) {}

DnssdResolver::~DnssdResolver() {
    done_ = nullptr;
    stop();
}

// Restarting first stops any earlier resolve, and that earlier completion is replaced without
// being called. When the client is not running or the text is not UTF-8, no resolver is made.
void DnssdResolver::start(std::chrono::milliseconds timeout, Completion done) {
    stop();
    done_ = std::move(done);
    auto& client = DnssdClient::shared();
    client.addListener(this);
    client.connect();
    AvahiClient* avahi = client.avahiClient();
    const bool validText = Utf8::isValid(service_.name) && Utf8::isValid(service_.type) &&
                           Utf8::isValid(service_.domain);  // D-Bus aborts the process on any other
    if (avahi && validText) {
        resolver_ = avahi_service_resolver_new(
            avahi, service_.interfaceIndex, service_.protocol, service_.name.c_str(), service_.type.c_str(),
            service_.domain.empty() ? nullptr : service_.domain.c_str(), AVAHI_PROTO_UNSPEC,
            static_cast<AvahiLookupFlags>(0), &DnssdBrowserCallbacks::resolve, this);
    }
    // Each start gets a fresh token, so a time-out left over from an earlier start finds its weak
    // reference expired and does nothing.
    timer_ = std::make_shared<int>(0);
    std::weak_ptr<int> alive = timer_;
    if (!resolver_) {
        timeout = std::chrono::milliseconds(0);  // answered through the loop, never from inside start()
    }
    // For example, start(5000 ms, done) with a resolver in place calls finish(nullopt) after 5 s,
    // unless the resolve callback finished first and so reset timer_.
    MainLoop::shared().postAfter(timeout, [this, alive] {
        if (alive.lock()) {
            finish(std::nullopt);
        }
    });
}

// Cancels without calling the completion: the resolver is freed and the time-out token is dropped,
// so nothing is left that could call finish.
void DnssdResolver::stop() {
    DnssdClient::shared().removeListener(this);
    if (resolver_) {
        avahi_service_resolver_free(resolver_);
        resolver_ = nullptr;
    }
    timer_.reset();
}

// Only the resolver is freed here; the listener registration and the time-out token stay in place.
void DnssdResolver::dnssdClientDidStop() {
    if (resolver_) {
        avahi_service_resolver_free(resolver_);
        resolver_ = nullptr;
        // The daemon went away: the time-out answers.
    }
}

// done_ is moved out and stop() runs before the completion is called, so the completion may
// restart or destroy this resolver without getting a second call. done_ is cleared explicitly
// because a moved-from std::function is left in an unspecified state.
void DnssdResolver::finish(std::optional<DnssdResolvedService> result) {
    Completion done = std::move(done_);
    done_ = nullptr;
    stop();
    if (done) {
        done(std::move(result));
    }
}

}  // namespace tavrin::platform
