#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavrin {

namespace platform {
class DnssdService;
}

/// The Bonjour advertisement of one destination: an IPP printer service ("_ipp._tcp" with the
/// "_universal" subtype, in "local.") under an advertised name and port, with a TXT record, and the
/// rules for the entries of that record. The destination decides when and what to advertise, and
/// logs it; this class holds the service.
///
/// Threads: advertise() and withdraw() run on the main thread (the Bonjour service lives there);
/// service() may be called from any thread.
class IppAdvertiser {
public:
    static constexpr const char* kServiceType = "_ipp._tcp,_universal";
    static constexpr const char* kServiceDomain = "local.";
    static constexpr const char* kPdl = "application/pdf,application/postscript,image/urf";
    static constexpr const char* kUrf = "W8,CP1,RS300-600,DM3,SRGB24";

    /// A TXT record: key to UTF-8 value.
    using TxtRecord = std::map<std::string, std::string>;

    /// Adds what the printer `name` can do: "Duplex" and "Color" ("T") when it supports them, and
    /// "Color" for a name that holds "color" in any letter case.
    static void addCapabilities(TxtRecord& record, const std::string& name, bool duplex, bool color);
    /// Adds the document formats ("pdl", "URF") and the note (setNote()).
    static void addFormatsAndNote(TxtRecord& record, const std::string& note);
    /// Sets "note", cut by whole characters to fit one TXT entry.
    static void setNote(TxtRecord& record, const std::string& note);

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
