#include "tavrinDaemon/IppConnection.h"

#include <algorithm>
#include <stdexcept>

#include "common/Log.h"
#include "platform/http/HttpServer.h"
#include "platform/http/NeighbourTable.h"
#include "tavrinDaemon/IppDestination.h"
#include "tavrinDaemon/IppJobRunner.h"
#include "tavrinDaemon/IppRoutePath.h"
#include "tavrinDaemon/IppStatus.h"

namespace tavrin {

using platform::HttpRequest;
using platform::HttpResponse;

namespace {

std::optional<std::vector<std::uint8_t>> internalErrorResponse(std::span<const std::uint8_t> header) {
    return IppOperations::errorResponseData(header, IppStatus::kInternalError,
                                            "The request could not be handled");
}

const char* busyMessage(IppJobRunner::Refusal refusal) {
    switch (refusal) {
        case IppJobRunner::Refusal::peerBusy:
            return "A job of this client is still being printed; try again when it has ended";
        case IppJobRunner::Refusal::shutDown:
            return "The printer is stopping";
        case IppJobRunner::Refusal::noThread:
            return "The printer cannot start a job now; try again shortly";
        default:
            return "The printer is busy with other jobs; try again shortly";
    }
}

// The host behind a client's address, so that one host holds no more job slots with several
// addresses: its link-layer address when it is on one of this computer's links; empty (counted by
// its address and network alone) when it is not, as behind a router. One netlink dump, on the request
// handler, only for a Print-Job.
std::string hostOf(const std::string& peerAddress) {
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address(peerAddress, error);
    return error ? std::string()
                 : platform::NeighbourTable::linkLayerAddress(address).value_or(std::string());
}

}  // namespace

IppConnection::IppConnection(platform::HttpServer& server, Socket socket)
    : HttpConnection(server, std::move(socket)), routes_(dynamic_cast<Routes*>(&server)) {
    if (routes_ == nullptr) {
        throw std::logic_error("IppConnection needs an IppServer");
    }
}

bool IppConnection::supportsMethod(const std::string& method) {
    return method == "POST" || HttpConnection::supportsMethod(method);
}

void IppConnection::processBodyData(const std::uint8_t* data, std::size_t size) {
    currentRequest().appendBody(data, size);
}

std::optional<HttpResponse> IppConnection::responseForRequest(HttpRequest& request) {
    log::OutputBudget logBudget(kMaxLogBytesPerRequest);
    if (request.method() != "POST") {
        TLOG_INFO("Invalid method called: {}", request.method());
        return std::nullopt;
    }
    const auto path = IppRoutePath::decode(request.target());
    const auto destination = path ? routes_->destinationForRouteKey(*path) : nullptr;
    if (!destination) {
        TLOG_INFO("Unsupported path: {}", path.value_or("(null)"));
        return std::nullopt;
    }
    std::chrono::milliseconds delay{0};
    std::optional<std::vector<std::uint8_t>> bytes;
    IppOperations::DeferredBytes delivery;
    try {
        bytes = IppOperations::respondToPost(destination, request.body(), &delay, &delivery);
    } catch (const std::exception& error) {
        // Out of memory, or any other failure of the handling: this request fails, the daemon goes on.
        TLOG_ERROR("The request to {} failed: {}", *path, error.what());
        bytes = internalErrorResponse(request.body());
        if (!bytes) {
            throw;  // no IPP header to answer to: the HTTP layer answers 500
        }
        delivery = nullptr;
    }
    if (delivery) {
        const auto category = destination->deliversToCupsQueue()
                                  ? IppJobRunner::Category::cupsQueue
                                  : IppJobRunner::Category::folderOrApplication;
        return deliverApart(request, *path, std::move(delivery), category);
    }
    HttpResponse response(200, bytes ? std::move(*bytes) : HttpResponse::Bytes());
    response.setSendDelay(delay);
    return response;
}

// A job's conversion and delivery run on a job thread of their own: the request handler goes on with
// other clients' requests meanwhile, and this connection's reply is sent when the job ends.
// The job has its own copy of the document, so the request's body is dropped before the job runs.
// The job's slot is freed before its reply goes out, so that the client's next job finds it free.
std::optional<HttpResponse> IppConnection::deliverApart(HttpRequest& request, const std::string& path,
                                                        IppOperations::DeferredBytes delivery,
                                                        IppJobRunner::Category category) {
    const auto headerBytes = static_cast<std::ptrdiff_t>(std::min<std::size_t>(8, request.body().size()));
    const std::vector<std::uint8_t> header(request.body().begin(), request.body().begin() + headerBytes);
    request.dropBody();
    auto completion = deferReply();
    auto job = [completion, delivery = std::move(delivery), header,
                path](const IppJobRunner::ReleaseSlot& releaseSlot) {
        // Nothing may leave a job thread: the client is answered whatever happened.
        try {
            std::optional<std::vector<std::uint8_t>> bytes;
            try {
                bytes = delivery();
            } catch (const std::exception& error) {
                TLOG_ERROR("The request to {} failed: {}", path, error.what());
                bytes = internalErrorResponse(header);
            }
            releaseSlot();
            completion(HttpResponse(200, bytes ? std::move(*bytes) : HttpResponse::Bytes()));
        } catch (...) {
            try {
                releaseSlot();
                completion(HttpResponse(500));
            } catch (...) {
            }
        }
    };
    const auto refusal =
        routes_->jobRunner().run(peerAddress(), std::move(job), category, hostOf(peerAddress()));
    if (refusal != IppJobRunner::Refusal::none) {
        const char* message = busyMessage(refusal);
        TLOG_INFO("The job to {} is refused: {}", path, message);
        const auto bytes = IppOperations::errorResponseData(header, IppStatus::kBusy, message);
        completion(HttpResponse(200, bytes.value_or(HttpResponse::Bytes())));
    }
    return std::nullopt;  // the completion answers
}

void IppConnection::setHeadersForResponse(const HttpRequest* request, HttpResponse& response, bool) {
    setConnectionHeader(request, response);
}

void IppConnection::prepareResponseHeaders(const HttpRequest& request, HttpResponse& response) {
    setHeadersForResponse(&request, response, false);
}

void IppConnection::prepareErrorResponseHeaders(const HttpRequest* request, HttpResponse& response) {
    setHeadersForResponse(request, response, true);
}

}  // namespace tavrin
