#include "tavrinDaemon/IppConnection.h"

#include <stdexcept>

#include "common/Log.h"
#include "tavrinDaemon/IppAttribute.h"
#include "tavrinDaemon/IppDestination.h"
#include "tavrinDaemon/IppResponse.h"
#include "tavrinDaemon/IppServer.h"

namespace tavrin {

using platform::HttpRequest;
using platform::HttpResponse;

namespace {

constexpr std::int16_t kStatusServerErrorInternalError = 0x0500;

// server-error-internal-error for the request in `body` (its version and request-id), with the
// operation group every error response carries; nothing when the body holds no IPP header.
std::optional<std::vector<std::uint8_t>> internalErrorResponse(const std::vector<std::uint8_t>& body) {
    if (body.size() < 8) {
        return std::nullopt;
    }
    IppResponse response;
    response.setVersion(static_cast<std::int16_t>(body[0] << 8 | body[1]));
    response.setRequestId(static_cast<std::int32_t>(static_cast<std::uint32_t>(body[4]) << 24 |
                                                    static_cast<std::uint32_t>(body[5]) << 16 |
                                                    static_cast<std::uint32_t>(body[6]) << 8 | body[7]));
    response.setStatusCode(kStatusServerErrorInternalError);
    response.addAttribute(std::make_shared<IppAttribute>(0x47, "attributes-charset", std::string("utf-8")),
                          1);
    response.addAttribute(
        std::make_shared<IppAttribute>(0x48, "attributes-natural-language", std::string("en")), 1);
    response.addAttribute(std::make_shared<IppAttribute>(0x41, "status-message",
                                                         std::string("The request could not be handled")),
                          1);
    return response.responseData();
}

}  // namespace

IppConnection::IppConnection(platform::HttpServer& server, Socket socket)
    : HttpConnection(server, std::move(socket)), ippServer_(dynamic_cast<IppServer*>(&server)) {
    if (ippServer_ == nullptr) {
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
    const auto path = IppServer::decodePercentEscapes(request.target());
    const auto destination = path ? ippServer_->destinationForRouteKey(*path) : nullptr;
    if (!destination) {
        TLOG_INFO("Unsupported path: {}", path.value_or("(null)"));
        return std::nullopt;
    }
    std::chrono::milliseconds delay{0};
    std::optional<std::vector<std::uint8_t>> bytes;
    try {
        bytes = destination->computeResponseForPost(request.body(), &delay);
    } catch (const std::exception& error) {
        // Out of memory, or any other failure of the handling: this request fails, the daemon goes on.
        TLOG_ERROR("The request to {} failed: {}", *path, error.what());
        bytes = internalErrorResponse(request.body());
        if (!bytes) {
            throw;  // no IPP header to answer to: the HTTP layer answers 500
        }
    }
    HttpResponse response(200, bytes ? std::move(*bytes) : HttpResponse::Bytes());
    response.setSendDelay(delay);
    return response;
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
