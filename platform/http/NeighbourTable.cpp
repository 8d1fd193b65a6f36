/*
 * Finds the link-layer address the kernel's neighbour table holds for an IP address. The peer is
 * first reduced to a Target holding its family, raw bytes and optional interface. A single
 * RTM_GETNEIGH dump for that family is then requested over a new rtnetlink socket. The replies are
 * read until NLMSG_DONE, and each neighbour message is handed to a Finding. The Finding keeps the
 * matching link-layer address and notes when two matches disagree. A failed send, an error reply,
 * truncation, an oversize dump or an expired wait all answer nothing.
 */
#include "platform/http/NeighbourTable.h"

#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tavrin::platform {

namespace {

// The states in which an entry holds the neighbour's link-layer address; an incomplete or failed
// resolution holds none worth trusting, and a no-ARP entry (a point-to-point link) names no host.
constexpr std::uint16_t kKnownStates = NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE | NUD_PERMANENT;
constexpr std::uint32_t kSequence = 1;

// The IP address looked up, as the kernel's entries carry it.
struct Target {
    int family = AF_INET;
    std::array<unsigned char, 16> bytes{};
    std::size_t size = 4;
    int interfaceIndex = 0;  // 0: any interface
};

Target targetFor(const boost::asio::ip::address& peer) {
    Target target;
    // An IPv4-mapped IPv6 peer is looked up as plain IPv4, under AF_INET. Because of the
    // short-circuit, to_v6() is never called on a v4 address.
    if (peer.is_v4() || peer.to_v6().is_v4_mapped()) {
        const auto v4 = peer.is_v4()
                            ? peer.to_v4()
                            : boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, peer.to_v6());
        const auto bytes = v4.to_bytes();
        std::copy(bytes.begin(), bytes.end(), target.bytes.begin());
        return target;
    }
    const auto v6 = peer.to_v6();
    target.family = AF_INET6;
    target.bytes = v6.to_bytes();
    target.size = 16;
    // A link-local address carries its interface as a scope id. A scope id of zero leaves
    // interfaceIndex at 0, which consider() treats as any interface.
    target.interfaceIndex = static_cast<int>(v6.scope_id());
    return target;
}

// Writes two lower-case hex digits per byte, separated by colons: the bytes 0x02 0x00 0x5e give
// "02:00:5e".
std::string hexText(const unsigned char* data, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        if (i > 0) {
            text += ':';
        }
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0xf];
    }
    return text;
}

// Closes the socket on every return from linkLayerAddress. A negative descriptor from a failed
// socket() is not closed. Copying is deleted, so the descriptor is closed exactly once.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// What the dump has found so far.
struct Finding {
    std::optional<std::string> address;
    bool ambiguous = false;

    // Takes one entry of the dump into account.
    void consider(const Target& target, const nlmsghdr& message) {
        if (message.nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg))) {
            return;
        }
        const auto* entry = static_cast<const ndmsg*>(NLMSG_DATA(&message));
        // Skips entries of another family, entries in a state without a usable address, proxy
        // entries, and, for a scoped target, entries on other interfaces.
        if (entry->ndm_family != target.family || (entry->ndm_state & kKnownStates) == 0 ||
            (entry->ndm_flags & NTF_PROXY) != 0 ||
            (target.interfaceIndex != 0 && entry->ndm_ifindex != target.interfaceIndex)) {
            return;
        }
        bool matches = false;
        std::optional<std::string> linkLayer;
        // Holds the bytes left after the ndmsg. RTA_OK and RTA_NEXT use it up, so the attribute
        // walk stops at the end of the message.
        auto length = static_cast<int>(NLMSG_PAYLOAD(&message, sizeof(ndmsg)));
        for (auto* attribute = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(entry) +
                                                               NLMSG_ALIGN(sizeof(ndmsg)));
             RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
            const auto* data = static_cast<const unsigned char*>(RTA_DATA(attribute));
            const std::size_t size = RTA_PAYLOAD(attribute);
            if (attribute->rta_type == NDA_DST) {
                // Both the size and the bytes must match, so a 4-byte target never matches a
                // 16-byte destination.
                matches = size == target.size && std::memcmp(data, target.bytes.data(), size) == 0;
            } else if (attribute->rta_type == NDA_LLADDR && size > 0 &&
                       std::any_of(data, data + size, [](unsigned char byte) { return byte != 0; })) {
                linkLayer = hexText(data, size);
            }
        }
        if (!matches || !linkLayer) {
            return;
        }
        // A second match with a different address, for instance on another interface, marks the
        // result ambiguous. The same address seen again does not.
        if (address && *address != *linkLayer) {
            ambiguous = true;
        }
        address = std::move(linkLayer);
    }
};

}  // namespace

std::optional<std::string> NeighbourTable::linkLayerAddress(const boost::asio::ip::address& peer) {
    const Target target = targetFor(peer);
    const Descriptor socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (socket.get() < 0) {
        return std::nullopt;
    }
    // With kTimeoutMs at 500 this gives 0 s and 500000 µs, a limit on each single recvmsg.
    const timeval timeout{kTimeoutMs / 1000, (kTimeoutMs % 1000) * 1000};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    struct {
        nlmsghdr header;
        ndmsg body;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg));
    request.header.nlmsg_type = RTM_GETNEIGH;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = kSequence;
    request.body.ndm_family = static_cast<unsigned char>(target.family);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket.get(), &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(request.header.nlmsg_len)) {
        return std::nullopt;
    }

    // The kernel fills each part of the dump as the previous one is read: no read waits on anything
    // but the kernel, and the time-out and byte count only guard against the unforeseen. (A thread
    // that is merely descheduled meanwhile still gets its answer.)
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    // Holds 64 KiB as uint32 words, so it starts aligned. A datagram larger than this sets
    // MSG_TRUNC, and the lookup then answers nothing.
    std::vector<std::uint32_t> buffer(64 * 1024 / sizeof(std::uint32_t));  // aligned for nlmsghdr
    std::size_t received = 0;
    Finding finding;
    for (;;) {
        iovec piece{buffer.data(), buffer.size() * sizeof(std::uint32_t)};
        msghdr message{};
        message.msg_iov = &piece;
        message.msg_iovlen = 1;
        const ssize_t got = ::recvmsg(socket.get(), &message, 0);
        // A read interrupted by a signal is retried only before the deadline. After the deadline,
        // or on a time-out, got is negative and the lookup fails.
        if (got < 0 && errno == EINTR && std::chrono::steady_clock::now() < deadline) {
            continue;
        }
        if (got <= 0 || (message.msg_flags & MSG_TRUNC) != 0) {
            return std::nullopt;
        }
        received += static_cast<std::size_t>(got);
        // Sums the bytes over all reads, so a dump that keeps coming is cut off at kMaxDumpBytes.
        if (received > kMaxDumpBytes) {
            return std::nullopt;
        }
        auto left = static_cast<unsigned int>(got);
        for (auto* header = reinterpret_cast<const nlmsghdr*>(buffer.data()); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_seq != kSequence) {
                continue;
            }
            if (header->nlmsg_type == NLMSG_DONE) {
                // The dump is complete here. The answer is nothing if the result is ambiguous,
                // otherwise the address found, which is itself nothing when no entry matched.
                return finding.ambiguous ? std::nullopt : finding.address;
            }
            if (header->nlmsg_type == NLMSG_ERROR) {
                return std::nullopt;
            }
            if (header->nlmsg_type == RTM_NEWNEIGH) {
                finding.consider(target, *header);
            }
        }
    }
}

}  // namespace tavrin::platform
