/*
 * Publishes one named service through an Avahi entry group and keeps it published across daemon
 * restarts and name conflicts. publish() checks the text, joins the shared DnssdClient as a
 * listener, and registers at once when the client runs; otherwise it waits for
 * dnssdClientDidStart. registerNow() adds the service, its subtypes and its TXT record to the
 * group and commits them. The group callback then reports establishment, renames on collision or
 * marks failure. Every state change goes through setState, which calls onStateChange only when the
 * state actually differs.
 */
#include "platform/dnssd/DnssdService.h"

#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include <cstdio>

#include "platform/diagnostics/Diagnostics.h"
#include "platform/text/Utf8.h"

namespace tavrin::platform {

// Trampoline for entry-group state changes; userdata is the DnssdService passed to
// avahi_entry_group_new.
struct DnssdServiceCallbacks {
    // No exception may cross Avahi's C code: a failure (an allocation under memory pressure) drops
    // this one event.
    static void group(AvahiEntryGroup*, AvahiEntryGroupState state, void* userdata) {
        try {
            static_cast<DnssdService*>(userdata)->groupChanged(state);
        } catch (...) {
            Diagnostics::reportCurrentException("DnssdService entry group event");
        }
    }
};

namespace {

// "_ipp._tcp,_universal" -> "_ipp._tcp" and {"_universal"}.
void splitType(const std::string& written, std::string& type, std::vector<std::string>& subtypes) {
    // The first piece, even an empty one, becomes the type, and later empty pieces are skipped.
    // The condition start <= size makes a trailing comma yield one empty piece, which is dropped,
    // so "_ipp._tcp,,_print," gives type "_ipp._tcp" and subtypes {"_print"}.
    std::size_t start = 0;
    bool first = true;
    while (start <= written.size()) {
        std::size_t comma = written.find(',', start);
        if (comma == std::string::npos) {
            comma = written.size();
        }
        std::string piece = written.substr(start, comma - start);
        if (first) {
            type = piece;
            first = false;
        } else if (!piece.empty()) {
            subtypes.push_back(piece);
        }
        start = comma + 1;
    }
}

// The TXT wire form as Avahi's string list (one arbitrary byte string per entry).
AvahiStringList* toStringList(const std::vector<std::uint8_t>& wire) {
    // Each entry is a length byte followed by that many bytes. Zero-length entries are skipped,
    // and a length that runs past the end stops the parse, keeping the entries read before it.
    // Avahi's add places each entry at the front, so the list is reversed at the end: 03 'a=1' 03
    // 'b=2' becomes a=1, b=2. Empty input gives a null list.
    AvahiStringList* list = nullptr;
    std::size_t at = 0;
    while (at < wire.size()) {
        const std::size_t length = wire[at++];
        if (length > wire.size() - at) {
            break;
        }
        if (length > 0) {
            list = avahi_string_list_add_arbitrary(list, wire.data() + at, length);
        }
        at += length;
    }
    return avahi_string_list_reverse(list);
}

}  // namespace

DnssdService::DnssdService(std::string name, const std::string& type, std::string domain, std::uint16_t port,
                           std::vector<std::uint8_t> txtRecord)
    : name_(std::move(name)), domain_(std::move(domain)), port_(port), txt_(std::move(txtRecord)) {
    splitType(type, type_, subtypes_);
    currentName_ = name_;
}

DnssdService::~DnssdService() {
    stop();
}

void DnssdService::publish() {
    if (published_) {
        return;
    }
    // Avahi hands these to D-Bus, whose library aborts the whole process on text that is not UTF-8.
    bool validText = Utf8::isValid(name_) && Utf8::isValid(type_) && Utf8::isValid(domain_);
    for (const auto& subtype : subtypes_) {
        validText = validText && Utf8::isValid(subtype);
    }
    if (!validText) {
        DnssdClient::shared().log(
            "Cannot register a Bonjour service whose name, type or domain is not valid UTF-8");
        setState(State::failed);
        return;
    }
    // published_ is set before connect so that a dnssdClientDidStart called from inside connect
    // registers the service. currentName_ goes back to the configured name, dropping any rename
    // left from an earlier publish.
    published_ = true;
    currentName_ = name_;
    auto& client = DnssdClient::shared();
    client.addListener(this);
    client.connect();  // a new connection may call dnssdClientDidStart() at once
    if (!group_ && client.isRunning()) {
        registerNow();
    }
    // If registerNow failed, the state is already failed and stays that way; any other case
    // without a group waits for the daemon.
    if (!group_ && state_ != State::failed) {
        setState(State::waiting);
        client.log("Bonjour service \"" + name_ + "\" not registered yet: " + client.unavailableReason() +
                   "; it is registered when the Avahi daemon is available");
    }
}

void DnssdService::stop() {
    if (!published_) {
        return;
    }
    published_ = false;
    DnssdClient::shared().removeListener(this);
    dropGroup();
    setState(State::stopped);
}

// Starts again from the configured name, so a name found taken during an earlier run is tried
// again.
void DnssdService::dnssdClientDidStart() {
    if (published_ && !group_) {
        currentName_ = name_;
        registerNow();
    }
}

// The group must be freed inside this call. The service stays published, so it registers again on
// the next start.
void DnssdService::dnssdClientDidStop() {
    dropGroup();
    if (published_) {
        setState(State::waiting);
    }
}

void DnssdService::dropGroup() {
    if (group_) {
        avahi_entry_group_free(group_);  // withdraws the records
        group_ = nullptr;
    }
}

void DnssdService::setState(State state) {
    if (state_ == state) {
        return;
    }
    state_ = state;
    if (onStateChange) {
        onStateChange(state);
    }
}

// An existing group is reused, which after a collision has already been reset by groupChanged. The
// string list built for the call is freed right after the add.
void DnssdService::registerNow() {
    auto& client = DnssdClient::shared();
    AvahiClient* avahi = client.avahiClient();
    if (!avahi) {
        return;
    }
    if (!group_) {
        group_ = avahi_entry_group_new(avahi, &DnssdServiceCallbacks::group, this);
        if (!group_) {
            client.log("Cannot register Bonjour service \"" + currentName_ +
                       "\": " + avahi_strerror(avahi_client_errno(avahi)));
            setState(State::failed);
            return;
        }
    }
    AvahiStringList* txt = toStringList(txt_);
    const char* domain = domain_.empty() ? nullptr : domain_.c_str();
    int error = avahi_entry_group_add_service_strlst(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                     static_cast<AvahiPublishFlags>(0), currentName_.c_str(),
                                                     type_.c_str(), domain, nullptr, port_, txt);
    avahi_string_list_free(txt);
    // A collision reported at add time is handled as the group callback would handle it: rename,
    // then call registerNow again.
    if (error == AVAHI_ERR_COLLISION) {
        groupChanged(AVAHI_ENTRY_GROUP_COLLISION);  // a local clash: rename at once
        return;
    }
    // Each subtype is written as "<subtype>._sub.<type>", for example "_universal._sub._ipp._tcp".
    // The loop stops at the first error.
    for (std::size_t i = 0; error >= 0 && i < subtypes_.size(); ++i) {
        const std::string subtype = subtypes_[i] + "._sub." + type_;
        error = avahi_entry_group_add_service_subtype(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                      static_cast<AvahiPublishFlags>(0), currentName_.c_str(),
                                                      type_.c_str(), domain, subtype.c_str());
    }
    if (error >= 0) {
        error = avahi_entry_group_commit(group_);
    }
    // Any add or commit error drops the group, which withdraws whatever was added, and marks the
    // service failed. The next dnssdClientDidStart tries again, since the group is gone.
    if (error < 0) {
        client.log("Cannot register Bonjour service \"" + currentName_ + "\": " + avahi_strerror(error));
        dropGroup();
        setState(State::failed);
        return;
    }
    // Committed but not yet established; the ESTABLISHED state in groupChanged moves the service
    // to registered.
    setState(State::registering);
}

void DnssdService::groupChanged(int state) {
    switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            setState(State::registered);
            break;
        case AVAHI_ENTRY_GROUP_COLLISION: {
            // Another service holds the name: take the next alternative ("Name #2") and try again.
            char* next = avahi_alternative_service_name(currentName_.c_str());
            DnssdClient::shared().log("Bonjour service name \"" + currentName_ +
                                      "\" is taken, renaming to \"" + next + "\"");
            currentName_ = next;
            // The alternative name is memory allocated by Avahi, so it is copied into currentName_
            // before avahi_free.
            avahi_free(next);
            if (group_) {
                avahi_entry_group_reset(group_);
            }
            registerNow();
            break;
        }
        // The group is kept, so the service stays failed until the client stops or it is stopped
        // and published again.
        case AVAHI_ENTRY_GROUP_FAILURE:
            DnssdClient::shared().log(
                "Bonjour service \"" + currentName_ +
                "\" failed: " + avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group_))));
            setState(State::failed);
            break;
        default:
            break;
    }
}

}  // namespace tavrin::platform
