#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavrin {

namespace platform {
class DnssdService;
}

/// The Bonjour advertisement of one destination: an IPP printer service ("_ipp._tcp" with the
/// "_universal" subtype, in "local.") under an advertised name and port, with a TXT record. The
/// destination decides when and what to advertise, and logs it; this class holds the service.
///
/// Threads: advertise() and withdraw() run on the main thread (the Bonjour service lives there);
/// service() may be called from any thread.
class IppAdvertiser {
public:
    static constexpr const char* kServiceType = "_ipp._tcp,_universal";
    static constexpr const char* kServiceDomain = "local.";

    IppAdvertiser();
    ~IppAdvertiser();
    IppAdvertiser(const IppAdvertiser&) = delete;
    IppAdvertiser& operator=(const IppAdvertiser&) = delete;

    /// Publishes `name` on `port` with the encoded TXT record `txt`, in place of any earlier service
    /// (withdraw that first, so that the new one does not meet it as a name conflict).
    void advertise(const std::string& name, std::uint16_t port, std::vector<std::uint8_t> txt);

    /// Withdraws the advertisement; nothing happens when there is none.
    void withdraw();

    /// The Bonjour service while advertised, else nullptr.
    std::shared_ptr<platform::DnssdService> service() const;

private:
    mutable std::mutex mutex_;  // guards service_
    std::shared_ptr<platform::DnssdService> service_;
};

}  // namespace tavrin
