#include "tavrinDaemon/IppConnection.h"

#include <stdexcept>

#include "common/Log.h"
#include "tavrinDaemon/IppDestination.h"
#include "tavrinDaemon/IppServer.h"

namespace tavrin {

using platform::HttpRequest;
using platform::HttpResponse;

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
    auto bytes = destination->computeResponseForPost(request.body(), &delay);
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
