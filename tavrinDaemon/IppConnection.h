#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/http/HttpConnection.h"
#include "tavrinDaemon/IppJobRunner.h"
#include "tavrinDaemon/IppOperations.h"

namespace tavrin {

class IppDestination;

/// The handler of one accepted connection of the IppServer: accepts POST besides the embedded
/// server's GET and HEAD, collects the whole body, and answers a POST to a routed path with the
/// bytes its destination computes (200), anything else with 404.
///
/// Threads: created on the server's I/O thread; the body is collected there, and the route lookup,
/// the destination's work and the header hooks run on the server's single request-handling thread
/// (see platform::HttpConnection), except a Print-Job's conversion and delivery: they run on a job
/// thread of the server's IppJobRunner, whose bounds (one job per client address, at most half of the
/// slots per host, a few in all, see IppJobRunner) answer a job beyond them server-error-busy (0x0507) at
/// once; the reply goes out when the job ends and its slot is free. The request's body is dropped once
/// decoded: the job holds the document.
class IppConnection : public platform::HttpConnection {
public:
    /// What a connection asks of the server that accepted it (IppServer): the destination routed
    /// under a path, and the runner of Print-Jobs.
    class Routes {
    public:
        virtual ~Routes() = default;
        /// The destination routed under a decoded request path, or null. Any thread.
        virtual std::shared_ptr<IppDestination> destinationForRouteKey(const std::string& key) const = 0;
        /// Runs Print-Jobs apart from the request handler.
        virtual IppJobRunner& jobRunner() = 0;
    };

    /// The most bytes of log messages the handling of one request writes (log::OutputBudget), so that
    /// no request, however large or odd, floods the log.
    static constexpr std::size_t kMaxLogBytesPerRequest = 64 * 1024;

    /// `server` must also be the connection's Routes (an IppServer; an internal consistency check).
    IppConnection(platform::HttpServer& server, Socket socket);

    /// Sets "Connection" by the connection rule unless the reply has one already.
    void setHeadersForResponse(const platform::HttpRequest* request, platform::HttpResponse& response,
                               bool isError);

protected:
    bool supportsMethod(const std::string& method) override;
    void processBodyData(const std::uint8_t* data, std::size_t size) override;
    std::optional<platform::HttpResponse> responseForRequest(platform::HttpRequest& request) override;
    void prepareResponseHeaders(const platform::HttpRequest& request,
                                platform::HttpResponse& response) override;
    void prepareErrorResponseHeaders(const platform::HttpRequest* request,
                                     platform::HttpResponse& response) override;

private:
    std::optional<platform::HttpResponse> deliverApart(platform::HttpRequest& request,
                                                       const std::string& path,
                                                       IppOperations::DeferredBytes delivery,
                                                       IppJobRunner::Category category);

    Routes* routes_;  // the server, which outlives its connections
};

}  // namespace tavrin
