/*
 * Keeps one avahi-client connection for the process and turns its state callbacks into a single
 * running flag that listeners follow. Impl owns the client handle, that flag, the listener list
 * and the logger. connect() makes the client with NO_FAIL so that a missing daemon is waited for,
 * and when even that creation fails it retries on a main-loop timer. Every state passes through
 * setRunning, which tells listeners only on a real change between running and not running. A
 * FAILURE state frees the client later on the main loop and then connects anew.
 */
#include "platform/dnssd/DnssdClient.h"

#include <avahi-client/client.h>
#include <avahi-common/error.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/diagnostics/Diagnostics.h"
#include "platform/dnssd/AvahiLoopPoll.h"
#include "platform/loop/MainLoop.h"

namespace tavrin::platform {

namespace {
// Without a reachable system bus avahi-client cannot even wait for the daemon: try again this often.
constexpr auto busRetryInterval = std::chrono::seconds(3);
}  // namespace

// lastError keeps the last failing code for unavailableReason. unavailableLogged limits the
// not-available log line to once per outage. retryPending keeps at most one bus retry queued.
struct DnssdClient::Impl {
    AvahiClient* client = nullptr;
    bool running = false;
    int lastError = 0;
    bool unavailableLogged = false;
    Logger logger;
    std::vector<Listener*> listeners;
    bool retryPending = false;

    void log(const std::string& message) const {
        if (logger) {
            logger(message);
        } else {
            std::fprintf(stderr, "%s\n", message.c_str());
        }
    }

    // Walks a copy, but skips any listener that an earlier one removed during this pass, so a
    // listener that has removed itself is not called.
    void tellStarted() {
        const auto copy = listeners;  // listeners may remove themselves while told
        for (auto* listener : copy) {
            if (std::find(listeners.begin(), listeners.end(), listener) != listeners.end()) {
                listener->dnssdClientDidStart();
            }
        }
    }

    void tellStopped() {
        const auto copy = listeners;
        for (auto* listener : copy) {
            if (std::find(listeners.begin(), listeners.end(), listener) != listeners.end()) {
                listener->dnssdClientDidStop();
            }
        }
    }

    // Listeners are told only on a change. For example, the states RUNNING, COLLISION,
    // REGISTERING, RUNNING give start, stop, then start, because REGISTERING after COLLISION
    // changes nothing.
    void setRunning(bool nowRunning) {
        if (nowRunning == running) {
            return;
        }
        running = nowRunning;
        if (running) {
            if (unavailableLogged) {
                log("Avahi daemon is available again: registering Bonjour services");
            }
            unavailableLogged = false;
            tellStarted();
        } else {
            tellStopped();
        }
    }

    // Logged once per outage; setRunning(true) clears the flag so that the next outage is logged
    // again.
    void logUnavailable(const std::string& why) {
        if (!unavailableLogged) {
            unavailableLogged = true;
            log("Avahi daemon is not available (" + why +
                "): Bonjour services are not registered until it comes back");
        }
    }

    // No exception may cross Avahi's C code: a failure (an allocation under memory pressure) drops
    // this one event.
    static void callback(AvahiClient* c, AvahiClientState state, void* userdata) {
        try {
            handle(c, state, userdata);
        } catch (...) {
            Diagnostics::reportCurrentException("DnssdClient state event");
        }
    }

    static void handle(AvahiClient* c, AvahiClientState state, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        // The handle has to be stored before setRunning runs, since avahi_client_new has not
        // returned yet and listeners told of S_RUNNING read avahiClient().
        if (!self->client) {
            self->client = c;  // the first call comes from inside avahi_client_new
        }
        switch (state) {
            case AVAHI_CLIENT_S_RUNNING:
                self->setRunning(true);
                break;
            case AVAHI_CLIENT_S_REGISTERING:
            case AVAHI_CLIENT_S_COLLISION:
                // The daemon (re)establishes its host name: our records go, and come back with S_RUNNING.
                self->setRunning(false);
                break;
            case AVAHI_CLIENT_CONNECTING:
                self->setRunning(false);
                self->logUnavailable("not running");
                break;
            case AVAHI_CLIENT_FAILURE: {
                self->lastError = avahi_client_errno(c);
                self->setRunning(false);
                self->logUnavailable(avahi_strerror(self->lastError));
                // Free the broken client outside its own callback, then wait for the daemon again.
                MainLoop::shared().post([self, c] {
                    if (self->client == c) {
                        avahi_client_free(c);
                        self->client = nullptr;
                        self->connect();
                    }
                });
                break;
            }
        }
    }

    // A present client, even one still waiting for the daemon, makes this a no-op.
    void connect() {
        if (client) {
            return;
        }
        int error = 0;
        // NO_FAIL: when the daemon is missing the client waits for it (CONNECTING) instead of failing.
        AvahiClient* made =
            avahi_client_new(AvahiLoopPoll::api(), AVAHI_CLIENT_NO_FAIL, &Impl::callback, this, &error);
        if (made) {
            client = made;
            return;
        }
        client = nullptr;  // a callback made during the failed creation must not keep it
        setRunning(false);
        lastError = error;
        logUnavailable(avahi_strerror(error));
        // At most one retry is queued however often connect fails. After busRetryInterval (3 s) it
        // clears the flag and tries again, and queues another retry if that attempt fails too.
        if (!retryPending) {
            retryPending = true;
            MainLoop::shared().postAfter(busRetryInterval, [this] {
                retryPending = false;
                connect();
            });
        }
    }
};

DnssdClient& DnssdClient::shared() {
    static DnssdClient* client = new DnssdClient();  // lives as long as the main loop
    return *client;
}

// Impl is made on first use by the mutating calls; the const members test impl_ instead, so
// reading state never creates it.
DnssdClient::Impl& DnssdClient::impl() {
    if (!impl_) {
        impl_ = std::make_shared<Impl>();
    }
    return *impl_;
}

void DnssdClient::setLogger(Logger logger) {
    impl().logger = std::move(logger);
}

void DnssdClient::log(const std::string& message) const {
    if (impl_) {
        impl_->log(message);
    } else {
        std::fprintf(stderr, "%s\n", message.c_str());
    }
}

void DnssdClient::connect() {
    impl().connect();
}

bool DnssdClient::isRunning() const {
    return impl_ && impl_->running;
}

AvahiClient* DnssdClient::avahiClient() const {
    return isRunning() ? impl_->client : nullptr;
}

std::string DnssdClient::hostNameFqdn() const {
    if (!isRunning()) {
        return {};
    }
    const char* name = avahi_client_get_host_name_fqdn(impl_->client);
    return name ? name : "";
}

void DnssdClient::addListener(Listener* listener) {
    auto& listeners = impl().listeners;
    if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end()) {
        listeners.push_back(listener);
    }
}

void DnssdClient::removeListener(Listener* listener) {
    if (!impl_) {
        return;
    }
    auto& listeners = impl_->listeners;
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

// With no client it answers the recorded error text, or "not connected" when no error was
// recorded. With a client that is not running it separates waiting for the daemon from host-name
// establishment. While running it answers an empty string.
std::string DnssdClient::unavailableReason() const {
    if (!impl_ || !impl_->client) {
        return impl_ && impl_->lastError ? avahi_strerror(impl_->lastError) : "not connected";
    }
    if (!impl_->running) {
        return avahi_client_get_state(impl_->client) == AVAHI_CLIENT_CONNECTING
                   ? "the Avahi daemon is not running"
                   : "the Avahi daemon is establishing its host name";
    }
    return {};
}

}  // namespace tavrin::platform
