// The daemon's IPP server with one destination, for load tests: listens on the static port 9631 (in
// the private namespace the benchmark script makes), logs as the daemon does, and runs until SIGTERM
// or SIGINT. Destinations advertise nothing here: the benchmark measures HTTP and IPP handling.
//
//   ipp_bench_server [NAME]            the IppServer with one destination routed as /printers/NAME
//   ipp_bench_server --transport       the bare HTTP server answering every POST with a fixed IPP
//                                      response: the HTTP layer's own share of the cost
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "common/Log.h"
#include "common/PrinterConfig.h"
#include "common/TavrinPreferences.h"
#include "tavrinDaemon/IppDestination.h"
#include "tavrinDaemon/IppServer.h"

namespace {

// Answers every POST with a successful IPP response carrying the request's id, without decoding.
class TransportConnection : public tavrin::platform::HttpConnection {
public:
    using HttpConnection::HttpConnection;

protected:
    bool supportsMethod(const std::string& method) override { return method == "POST"; }
    void processBodyData(const std::uint8_t* data, std::size_t size) override {
        currentRequest().appendBody(data, size);
    }
    std::optional<tavrin::platform::HttpResponse> responseForRequest(
        tavrin::platform::HttpRequest& request) override {
        static const std::string fixed(
            "\x01\x01\x00\x00\x00\x00\x00\x00\x01\x47\x00\x12"
            "attributes-charset\x00\x05utf-8\x48\x00\x1b"
            "attributes-natural-language\x00\x02"
            "en\x03",
            72);
        tavrin::platform::HttpResponse::Bytes body(fixed.begin(), fixed.end());
        for (std::size_t i = 4; i < 8 && i < request.body().size(); ++i) {
            body[i] = request.body()[i];
        }
        return tavrin::platform::HttpResponse(200, std::move(body));
    }
};

class QuietDestination : public tavrin::IppDestination {
public:
    QuietDestination(const std::string& name, std::shared_ptr<const tavrin::TavrinPreferences> preferences)
        : IppDestination(name, tavrin::PrinterConfig::createSaveToFileWithName(name, std::nullopt), "bench",
                         std::move(preferences)) {}
    void startOnPort(std::uint16_t) override {}
    void stop() override {}
};

}  // namespace

int main(int argc, char** argv) {
    const std::string name = argc > 1 ? argv[1] : "Bench";
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the server's threads inherit the mask

    if (name == "--transport") {
        tavrin::platform::HttpServer server;
        server.setConnectionClass<TransportConnection>();
        server.setPort(tavrin::IppServer::kStaticPort);
        if (!server.start()) {
            std::fprintf(stderr, "the HTTP server did not start\n");
            return 1;
        }
        std::printf("pid %d listening on %u\n", static_cast<int>(getpid()), server.port());
        std::fflush(stdout);
        int received = 0;
        sigwait(&signals, &received);
        return 0;
    }
    tavrin::log::setUp("tavrinProDaemon");
    auto preferences = tavrin::TavrinPreferences::sharedInstance();
    preferences->setUseStaticTCPPort(true);
    tavrin::IppServer server(preferences);
    auto destination = std::make_shared<QuietDestination>(name, preferences);
    destination->updateTXTData({}, "virtual");
    server.addDestination(destination);
    server.start();
    if (!server.isRunning()) {
        std::fprintf(stderr, "the IPP server did not start\n");
        return 1;
    }
    std::printf("pid %d listening on %u at %s\n", static_cast<int>(getpid()), server.port(),
                destination->ippUrlPath().c_str());
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
    server.stop();
    tavrin::log::shutDown();
    return 0;
}
