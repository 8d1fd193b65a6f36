#pragma once

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/http/HttpServer.h"
#include "tavrinDaemon/IppConnection.h"
#include "tavrinDaemon/IppJobRunner.h"

namespace tavrin {

class IppDestination;
class TavrinPreferences;

/// The print daemon's IPP server: the embedded HTTP server with IppConnection for every accepted
/// connection, the table of destinations by name and the table of HTTP routes by decoded path. It
/// serves only this computer's local networks (platform::LocalNetworkPolicy, set as the HTTP server's
/// peer filter).
///
/// Threads. Every public operation but destinationForRouteKey() is called on the main thread; the
/// destinations' startOnPort() and stop() run there too. destinationForRouteKey() is called by
/// IppConnection on the server's request-handling thread while the main thread may change the
/// tables, so both tables are guarded by one mutex; no destination call is made while it is held.
class IppServer : public platform::HttpServer, public IppConnection::Routes {
public:
    static constexpr std::uint16_t kStaticPort = 9631;
    static constexpr int kStartAttempts = 2;
    static constexpr std::chrono::seconds kRetryPause{5};  // after each failed attempt to listen

    /// A server that does not listen yet, with empty tables, reading `preferences` (the daemon's
    /// product settings; never null) for the static-port setting.
    explicit IppServer(std::shared_ptr<const TavrinPreferences> preferences);
    ~IppServer() override;

    /// Starts listening under the port policy (9631 when the static-port setting is on, else the
    /// port of the previous start of this process, at first one the system chooses), with at most
    /// two attempts; once listening, advertises every destination. A failed first attempt is tried
    /// again after kRetryPause from a timer of the main loop, so start() never blocks the main
    /// thread; a server that cannot listen advertises nothing. A failure is only logged. The
    /// request-body limit is read afresh from the environment (DaemonLimits::maxBodyBytes) at each
    /// start. Main thread, which must run the main loop for the second attempt.
    void start();
    /// Withdraws every advertisement, then stops listening and closes every connection but those
    /// whose request is still being handled (a job in flight): they get their reply, then close. An
    /// attempt to listen still waiting is given up. The tables stay as they are.
    void stop();
    void restart();

    /// Registers, routes and, while listening, advertises a destination; a name already registered
    /// changes nothing.
    void addDestination(const std::shared_ptr<IppDestination>& destination);
    /// Puts `destination` in the place of the one registered under its name, if any, in one step: its
    /// route never goes missing meanwhile. The old one is withdrawn, the new one advertised while
    /// listening. Without a destination of that name, addDestination().
    void replaceDestination(const std::shared_ptr<IppDestination>& destination);
    /// Unroutes, withdraws and forgets the destination of that name, if any.
    void removeDestination(const std::string& name);
    /// Unroutes, withdraws and forgets every destination.
    void removeAllDestination();
    /// Whether a destination of that name is registered (advertised or not at the moment).
    bool hasDestination(const std::string& name) const;
    /// The destination registered under that name, or null.
    std::shared_ptr<IppDestination> destinationNamed(const std::string& name) const;
    /// The names of every registered destination, sorted.
    std::vector<std::string> destinationNames() const;

    /// The destination routed under a decoded request path, or null. Any thread.
    std::shared_ptr<IppDestination> destinationForRouteKey(const std::string& key) const override;

    /// Runs Print-Jobs apart from the request handler; its bound is read afresh from the environment
    /// (DaemonLimits::maxJobs) at each start.
    IppJobRunner& jobRunner() override { return jobRunner_; }

    /// The port the last start() under the system-chosen policy listened on (0 before).
    std::uint16_t previousPort() const { return previousPort_; }

protected:
    void connectionRefused(const std::string& peerAddress) override;
    void connectionsLimited(const std::string& peerAddress, std::size_t closed) override;

private:
    void attemptToListen(int attempt);
    // Caches the port and advertises every destination, when listening.
    void finishStart();
    std::vector<std::shared_ptr<IppDestination>> registeredDestinations() const;
    // Takes `destination`, kept under `name` and routed at `path`, off the routes, stops it and forgets it.
    void withdrawDestination(const std::string& name, const std::shared_ptr<IppDestination>& destination,
                             const std::string& path);
    // The key of urlMapping_ for a destination's route path: the path decoded, or as it stands when it
    // does not decode.
    static std::string routeKeyOf(const std::string& path);

    std::shared_ptr<const TavrinPreferences> tavrinPreferences_;
    std::uint16_t previousPort_ = 0;
    boost::asio::steady_timer retryTimer_;  // on the main loop
    std::uint64_t startGeneration_ = 0;     // each start() and stop() ends the attempts of the one before

    IppJobRunner jobRunner_;  // joined before the HTTP server's threads end (see ~IppServer)

    mutable std::mutex tablesMutex_;
    std::map<std::string, std::shared_ptr<IppDestination>> ippDestinations_;
    std::map<std::string, std::shared_ptr<IppDestination>> urlMapping_;
};

}  // namespace tavrin
