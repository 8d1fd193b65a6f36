/*
 * Runs the daemon's IPP server on the embedded HTTP server and keeps its two tables: destinations
 * by name, and routes keyed by decoded request path. start() chooses the port and calls
 * attemptToListen(), which retries after a pause on a main-loop timer; finishStart() then caches
 * the chosen port and advertises every destination. stop() and each new start() bump
 * startGeneration_, so a retry queued by an earlier start gives up. Every table access holds
 * tablesMutex_, and the lock is always released before a destination's startOnPort() or stop()
 * runs, because those calls go outside this class.
 */
#include "tavrinDaemon/IppServer.h"

#include "common/Log.h"
#include "common/TavrinPreferences.h"
#include "platform/http/LocalNetworkPolicy.h"
#include "platform/loop/MainLoop.h"
#include "tavrinDaemon/DaemonLimits.h"
#include "tavrinDaemon/IppConnection.h"
#include "tavrinDaemon/IppDestination.h"
#include "tavrinDaemon/IppRoutePath.h"

namespace tavrin {

IppServer::IppServer(std::shared_ptr<const TavrinPreferences> preferences)
    : tavrinPreferences_(std::move(preferences)), retryTimer_(platform::MainLoop::shared().context()) {
    setConnectionClass<IppConnection>();
    // Only this computer's local networks are served, as CUPS's "Allow @LOCAL" does.
    setPeerFilter(platform::LocalNetworkPolicy::isLocalPeer);
    // start() sets the port again under the same policy; this only gives the server a port before
    // its first start.
    if (tavrinPreferences_->useStaticTCPPort()) {
        TLOG_INFO("Enabling static port {}", kStaticPort);
        setPort(kStaticPort);
    } else {
        setPort(0);
    }
}

IppServer::~IppServer() {
    jobRunner_.shutDown();  // a job's reply is posted to the HTTP server's threads: they must still run
    shutDown();             // no connection may reach the tables once they go
}

void IppServer::start() {
    TLOG_INFO("IppServer started");
    const bool staticPort = tavrinPreferences_->useStaticTCPPort();
    if (staticPort) {
        TLOG_INFO("Enabling static port {}", kStaticPort);
        setPort(kStaticPort);
    } else {
        // At the first start previousPort_ is 0, so the system picks the port; finishStart()
        // stores it, so a restart asks for that same port again.
        TLOG_INFO("Starting with suggested port of: {}", previousPort_);
        setPort(previousPort_);
    }
    setConnectionLimits(DaemonLimits::connectionLimits());
    setMaxBodyBytes(DaemonLimits::maxBodyBytes());
    jobRunner_.setMaxJobs(DaemonLimits::maxJobs());
    retryTimer_.cancel();
    // cancel() alone cannot stop a wait whose completion is already queued, since it then runs
    // without an error; the new generation makes that handler do nothing.
    ++startGeneration_;
    attemptToListen(1);
}

// The pause after a failed attempt is a timer on the main loop, which goes on meanwhile.
void IppServer::attemptToListen(int attempt) {
    std::string error;
    if (platform::HttpServer::start(&error)) {
        finishStart();
        return;
    }
    TCONSOLE("Error starting ipp server requesting port {}: {}", requestedPort(), error);
    TLOG_INFO("Waiting 5 seconds to try starting on port {} again", requestedPort());
    // With kStartAttempts of 2, attempt 1 arms the timer and a failed attempt 2 ends here;
    // finishStart() still runs and advertises nothing when port() reports 0.
    if (attempt >= kStartAttempts) {
        finishStart();
        return;
    }
    retryTimer_.expires_after(kRetryPause);
    // A wait that stop() or a new start() replaced gives up, even when its end was already queued.
    retryTimer_.async_wait(
        [this, attempt, generation = startGeneration_](const boost::system::error_code& waitError) {
            if (!waitError && generation == startGeneration_) {
                attemptToListen(attempt + 1);
            }
        });
}

void IppServer::finishStart() {
    const std::uint16_t listening = port();
    // Under the static policy the cache is left untouched, so it keeps the last port the system
    // chose.
    if (!tavrinPreferences_->useStaticTCPPort()) {
        previousPort_ = listening;
        TLOG_INFO("Caching suggested port for next restart of: {}", previousPort_);
    }
    if (listening == 0) {
        // Clients could reach no advertised printer: advertise none until a start succeeds.
        TLOG_INFO("The IPP server is not listening: no printer is advertised");
        return;
    }
    // registeredDestinations() copies the table under the lock, so startOnPort() runs without
    // holding it.
    for (const auto& destination : registeredDestinations()) {
        destination->refreshTXTDataWithNoteText();
        TLOG_INFO("Starting {} ippDestination in ippServer", destination->name());
        destination->startOnPort(listening);
    }
}

void IppServer::stop() {
    TLOG_INFO("IppServer stopped");
    retryTimer_.cancel();
    ++startGeneration_;
    for (const auto& destination : registeredDestinations()) {
        TLOG_INFO("Stopping {} ippDestination in ippServer", destination->name());
        destination->stop();
    }
    // The advertisements are withdrawn before listening stops, so clients stop finding printers
    // that can no longer be reached.
    platform::HttpServer::stop();
}

void IppServer::restart() {
    stop();
    start();
}

void IppServer::addDestination(const std::shared_ptr<IppDestination>& destination) {
    if (!destination) {
        return;
    }
    const std::string& name = destination->name();
    const std::string path = destination->ippUrlPath();
    {
        std::lock_guard lock(tablesMutex_);
        if (ippDestinations_.count(name) > 0) {
            return;
        }
    }
    TLOG_INFO("IppServer: adding destination: {}", name);
    TLOG_INFO("Adding path: {} to http routes", path);
    {
        std::lock_guard lock(tablesMutex_);
        // The route exists before the destination is advertised, so a client acting on the
        // advertisement finds its path.
        urlMapping_[routeKeyOf(path)] = destination;
    }
    if (isRunning()) {
        destination->startOnPort(port());
    }
    std::lock_guard lock(tablesMutex_);
    ippDestinations_[name] = destination;
}

void IppServer::replaceDestination(const std::shared_ptr<IppDestination>& destination) {
    if (!destination) {
        return;
    }
    const std::string& name = destination->name();
    std::shared_ptr<IppDestination> previous;
    {
        std::lock_guard lock(tablesMutex_);
        const auto found = ippDestinations_.find(name);
        if (found != ippDestinations_.end()) {
            previous = found->second;
            // The same name gives the same route path: one entry changes hands.
            const std::string path = destination->ippUrlPath();
            // Both entries change under one lock, so a request-handling thread sees either the old
            // destination or the new one, never neither.
            urlMapping_[routeKeyOf(path)] = destination;
            found->second = destination;
        }
    }
    // No destination of that name was registered, so nothing was changed above and the plain add
    // path applies.
    if (!previous) {
        addDestination(destination);
        return;
    }
    TLOG_INFO("IppServer: replacing destination: {}", name);
    previous->stop();  // the old advertisement goes first, so that the new one meets no name conflict
    if (isRunning()) {
        destination->startOnPort(port());
    }
}

void IppServer::removeDestination(const std::string& name) {
    TLOG_INFO("IppServer: removing destination: {}", name);
    std::shared_ptr<IppDestination> destination;
    {
        std::lock_guard lock(tablesMutex_);
        const auto found = ippDestinations_.find(name);
        if (found == ippDestinations_.end()) {
            return;
        }
        destination = found->second;
    }
    const std::string path = destination->ippUrlPath();
    TLOG_INFO("Removing path: {} from http routes", path);
    withdrawDestination(name, destination, path);
}

void IppServer::removeAllDestination() {
    TLOG_INFO("IppServer removing all printer advertisements");
    // Iterates over a copy, so erasing entries inside withdrawDestination() does not disturb the
    // loop.
    for (const auto& destination : registeredDestinations()) {
        TLOG_INFO("Stopping {} ippDestination in ippServer", destination->name());
        withdrawDestination(destination->name(), destination, destination->ippUrlPath());
    }
}

std::string IppServer::routeKeyOf(const std::string& path) {
    // For example "/printers/Office%20Jet" becomes "/printers/Office Jet"; a path with a malformed
    // escape such as "%zz" is kept as it is, so adding and removing still use the same key.
    return IppRoutePath::decode(path).value_or(path);
}

void IppServer::withdrawDestination(const std::string& name,
                                    const std::shared_ptr<IppDestination>& destination,
                                    const std::string& path) {
    {
        std::lock_guard lock(tablesMutex_);
        // The route goes first, so no new request reaches a destination while it stops; the name
        // is forgotten only after stop() returns.
        urlMapping_.erase(routeKeyOf(path));
    }
    destination->stop();
    std::lock_guard lock(tablesMutex_);
    ippDestinations_.erase(name);
}

bool IppServer::hasDestination(const std::string& name) const {
    std::lock_guard lock(tablesMutex_);
    return ippDestinations_.count(name) > 0;
}

std::shared_ptr<IppDestination> IppServer::destinationNamed(const std::string& name) const {
    std::lock_guard lock(tablesMutex_);
    const auto found = ippDestinations_.find(name);
    return found == ippDestinations_.end() ? nullptr : found->second;
}

std::vector<std::string> IppServer::destinationNames() const {
    std::lock_guard lock(tablesMutex_);
    std::vector<std::string> names;
    // std::map keeps its keys in ascending order, which gives the sorted result.
    names.reserve(ippDestinations_.size());
    for (const auto& entry : ippDestinations_) {
        names.push_back(entry.first);
    }
    return names;
}

std::shared_ptr<IppDestination> IppServer::destinationForRouteKey(const std::string& key) const {
    std::lock_guard lock(tablesMutex_);
    const auto found = urlMapping_.find(key);
    return found == urlMapping_.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<IppDestination>> IppServer::registeredDestinations() const {
    std::lock_guard lock(tablesMutex_);
    std::vector<std::shared_ptr<IppDestination>> destinations;
    destinations.reserve(ippDestinations_.size());
    for (const auto& entry : ippDestinations_) {
        destinations.push_back(entry.second);
    }
    return destinations;
}

void IppServer::connectionRefused(const std::string& peerAddress) {
    TLOG_INFO("Refused connection from {}: not on a local network", peerAddress);
}

void IppServer::connectionsLimited(const std::string& peerAddress, std::size_t closed) {
    TLOG_INFO("Closed {} connections over the connection limits ({}, {}), the latest from {}", closed,
              DaemonLimits::kMaxConnectionsVariable, DaemonLimits::kMaxConnectionsPerPeerVariable,
              peerAddress);
}

}  // namespace tavrin
