// Preloaded into the load client (wrk) by bench/http/run-bench: every TCP connection to a loopback
// address leaves from a source address of its own in 127.0.0.0/8, so that the server under test sees
// as many clients as connections rather than one client holding them all (it counts connections per
// client address). The sources are TAVRIN_BENCH_SOURCES addresses (1000 unless set) from 127.1.0.1
// on, taken in turn; a connection made again after an error takes the next one.
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>

namespace {

using ConnectFunction = int (*)(int, const sockaddr*, socklen_t);

constexpr unsigned kFirstSource = (127u << 24) | (1u << 16) | 1u;   // 127.1.0.1
constexpr unsigned long kMaxSources = (1u << 24) - (1u << 16) - 2;  // up to 127.255.255.254

unsigned long sourceCount() {
    static const unsigned long count = [] {
        const char* text = std::getenv("TAVRIN_BENCH_SOURCES");  // NOLINT(concurrency-mt-unsafe): read only
        const unsigned long value = text != nullptr ? std::strtoul(text, nullptr, 10) : 0;
        return value > 0 && value <= kMaxSources ? value : 1000;
    }();
    return count;
}

std::atomic<unsigned long> nextSource{0};

bool isTcp(int fd) {
    int type = 0;
    socklen_t length = sizeof type;
    return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM;
}

}  // namespace

extern "C" int connect(int fd, const sockaddr* address, socklen_t length) {
    static const auto realConnect = reinterpret_cast<ConnectFunction>(::dlsym(RTLD_NEXT, "connect"));
    if (address != nullptr && address->sa_family == AF_INET && length >= sizeof(sockaddr_in) && isTcp(fd) &&
        ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr) >> 24 == 127) {
        const int one = 1;
        ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);  // the port at connect
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_addr.s_addr = htonl(kFirstSource + static_cast<unsigned>(nextSource++ % sourceCount()));
        // A socket bound already keeps its address (bind fails with EINVAL).
        (void)::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source);
    }
    return realConnect(fd, address, length);
}
