// The print daemon under load and hostile input, from its bundle, in a private network namespace of its
// own (only its loopback; no Avahi, so nothing is advertised anywhere). Prints, in one run:
//
//  1. A second client served while the first uploads the largest job the limits allow (a PDF just
//     under the 256 MiB body limit, sent at phone Wi-Fi speed): the second client's worst wait for a
//     reply during the upload, and the daemon's peak memory.
//  2. 120 Get-Job-Attributes requests on 120 connections, then another client: its wait.
//  3. A page range over a PDF of 32,000 pages: the time to the answer.
//  4. A PDF of 1,000,000 tiny pages: the time to the answer (refused), and the daemon's memory.
//  5. Connections that send a head and one body byte and hold, from one peer, 1,010 of them: another
//     client's wait.
//  6. A slow job (a URF of 40 pages of 10000 x 10000 pixels in 24-bit colour, a few KB): other clients'
//     waits while it is converted (another peer's request, and its own Print-Job), and the job's time.
//  7. A Print-Job of N operation attributes with 32,767-byte names and values (N = 512, a 32 MiB body,
//     and N = 4,090, just under the 256 MiB limit), each to a daemon of its own: the answer, the
//     daemon's peak memory and the bytes it wrote to standard error and to its rolling log; and a body
//     of 255 MiB of group delimiters, each of which the decoder logs.
//  8. One host holding 20 IPv6 addresses of one /64, each holding 30 partial request heads and
//     reopening each as soon as it closes: how often, and how fast, another client is served meanwhile,
//     and another host of the same /64.
//  9. Memory per job: two jobs just under the body limit sent at once from two peers to a daemon of
//     their own: its peak memory over its memory at rest, per job.
//
// Run by hand as root: build the targets daemon_load_bench and tavrinProDaemon_bundle, then
//   build/bench/daemon/daemon_load_bench            (all of it)
//   build/bench/daemon/daemon_load_bench memory     (9 only)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/ChildProcess.h"

namespace fs = std::filesystem;
using tavrin::platform::ChildProcess;
using Clock = std::chrono::steady_clock;

namespace {

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

double memoryMiB(pid_t pid, const char* field) {
    std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0) {
            return std::stod(line.substr(std::strlen(field))) / 1024.0;
        }
    }
    return 0;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// --- IPP requests ---

void attribute(std::string& body, char tag, const std::string& name, const std::string& value) {
    body += tag;
    body += static_cast<char>(name.size() >> 8);
    body += static_cast<char>(name.size() & 0xff);
    body += name;
    body += static_cast<char>(value.size() >> 8);
    body += static_cast<char>(value.size() & 0xff);
    body += value;
}

std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// The IPP part of a request: version 1.1, the operation, request id 1, the usual operation attributes,
// then job attributes for a page range when `first` is not 0.
std::string ippHead(std::uint16_t operation, int first = 0, int last = 0) {
    std::string body("\x01\x01", 2);
    body += static_cast<char>(operation >> 8);
    body += static_cast<char>(operation & 0xff);
    body += be32(1);
    body += '\x01';
    attribute(body, '\x47', "attributes-charset", "utf-8");
    attribute(body, '\x48', "attributes-natural-language", "en");
    attribute(body, '\x45', "printer-uri", "ipp://127.0.0.1/printers/Bench");
    if (operation == 0x0002) {
        attribute(body, '\x42', "job-name", "load");
    }
    if (operation == 0x0009) {
        attribute(body, '\x21', "job-id", be32(42));
    }
    if (first != 0) {
        body += '\x02';
        attribute(body, '\x33', "page-ranges", be32(first) + be32(last));
    }
    body += '\x03';
    return body;
}

std::string httpHead(std::size_t length) {
    return "POST /printers/Bench HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(length) +
           "\r\n\r\n";
}

// A connection to the daemon, from 127.0.0.1, or from 127.0.0.2 (another peer) when `otherPeer`.
int connectTo(std::uint16_t port, bool otherPeer = false) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (otherPeer) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_addr.s_addr = htonl(0x7F000002);
        (void)bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads until the reply's head and `Content-Length` body are in, or `timeout`; answers the status line
// (empty on none).
std::string readReply(int fd, std::chrono::seconds timeout) {
    std::string data;
    const auto deadline = Clock::now() + timeout;
    std::size_t needed = std::string::npos;
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (poll(&p, 1, std::max(left, 1)) <= 0) {
            break;
        }
        char buffer[65536];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        data.append(buffer, static_cast<std::size_t>(n));
        const auto end = data.find("\r\n\r\n");
        if (end != std::string::npos && needed == std::string::npos) {
            std::smatch match;
            const std::string head = data.substr(0, end);
            needed = end + 4 +
                     (std::regex_search(head, match, std::regex("Content-Length: (\\d+)", std::regex::icase))
                          ? std::stoul(match[1])
                          : 0);
        }
        if (needed != std::string::npos && data.size() >= needed) {
            break;
        }
    }
    // The status line, and the IPP status of the reply body when there is one.
    std::string status = data.substr(0, data.find("\r\n"));
    const auto body = data.find("\r\n\r\n");
    if (body != std::string::npos && data.size() >= body + 8) {
        char ipp[32];
        std::snprintf(ipp, sizeof ipp, ", IPP status 0x%02x%02x", static_cast<unsigned char>(data[body + 6]),
                      static_cast<unsigned char>(data[body + 7]));
        status += ipp;
    }
    return status;
}

// One request on a new connection from another peer; answers the wait for its reply, and its status line.
std::pair<double, std::string> ask(std::uint16_t port, const std::string& request,
                                   std::chrono::seconds timeout = std::chrono::seconds(300),
                                   bool otherPeer = true) {
    const auto start = Clock::now();
    const int fd = connectTo(port, otherPeer);
    if (fd < 0) {
        return {0, "(no connection)"};
    }
    sendAll(fd, request.data(), request.size());
    const std::string status = readReply(fd, timeout);
    close(fd);
    return {seconds(Clock::now() - start), status.empty() ? "(no reply)" : status};
}

// --- Documents, written by hand so that their size and page count are exact ---

// A PDF of `pages` pages; each page shows `imageBytes` bytes of random RGB pixels (none when 0).
std::string makePdf(int pages, std::size_t imageBytes) {
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    auto object = [&](const std::string& text) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(offsets.size()) + " 0 obj\n" + text + "\nendobj\n";
    };
    object("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    const int first = 3;
    const int perPage = imageBytes > 0 ? 3 : 1;
    for (int i = 0; i < pages; ++i) {
        kids += std::to_string(first + i * perPage) + " 0 R ";
    }
    object("<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [" + kids + "] >>");
    std::mt19937_64 random(7);
    const std::size_t side = imageBytes > 0 ? static_cast<std::size_t>(std::sqrt(imageBytes / 3.0)) : 0;
    for (int i = 0; i < pages; ++i) {
        const int page = first + i * perPage;
        if (imageBytes == 0) {
            object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
            continue;
        }
        object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /I " +
               std::to_string(page + 2) + " 0 R >> >> /Contents " + std::to_string(page + 1) + " 0 R >>");
        const std::string content = "q 612 0 0 792 0 0 cm /I Do Q";
        object("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
        std::string pixels(side * side * 3, '\0');
        for (std::size_t k = 0; k + 8 <= pixels.size(); k += 8) {
            const std::uint64_t r = random();
            std::memcpy(&pixels[k], &r, 8);
        }
        object("<< /Type /XObject /Subtype /Image /Width " + std::to_string(side) + " /Height " +
               std::to_string(side) + " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length " +
               std::to_string(pixels.size()) + " >>\nstream\n" + pixels + "\nendstream");
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    char entry[32];
    for (const auto offset : offsets) {
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// A connection from `source` (an IPv6 address of this namespace) to the daemon on ::1.
int connectFrom6(const std::string& source, std::uint16_t port) {
    const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 from{};
    from.sin6_family = AF_INET6;
    inet_pton(AF_INET6, source.c_str(), &from.sin6_addr);
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(port);
    to.sin6_addr = in6addr_loopback;
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::uintmax_t folderBytes(const fs::path& folder) {
    std::uintmax_t total = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file(error)) {
            total += it->file_size(error);
        }
    }
    return total;
}

// 6. Print-Jobs of N attributes with 32,767-byte names and values, each to a fresh daemon.
template <typename StartDaemon>
void benchBigAttributes(StartDaemon& startDaemon, const fs::path& work, const fs::path& home) {
    for (const int count : {512, 4090}) {
        std::string body = ippHead(0x0002);
        body.pop_back();  // the end-of-attributes tag comes after the big ones
        const std::string name(0x7FFF, 'n');
        const std::string value(0x7FFF, 'v');
        for (int i = 0; i < count; ++i) {
            attribute(body, '\x42', name, value);
        }
        body += '\x03';
        body += makePdf(1, 0);
        ChildProcess process;
        const std::string log = (work / ("daemon-attributes-" + std::to_string(count) + ".log")).string();
        const std::uint16_t port = startDaemon(process, log, {});
        const auto logsBefore = folderBytes(home / "Library/Logs");
        const auto errorBefore = fs::file_size(log);
        const auto [wait, status] = ask(port, httpHead(body.size()) + body);
        std::this_thread::sleep_for(std::chrono::seconds(1));  // the log queues drain
        std::printf(
            "7. %d attributes of 32,767-byte names and values (%.1f MiB body): %s after %.2f s;\n"
            "   daemon peak memory %.0f MiB; wrote %.1f KiB to standard error, %.1f KiB to its rolling log\n",
            count, body.size() / 1048576.0, status.c_str(), wait, memoryMiB(process.pid(), "VmHWM:"),
            (fs::file_size(log) - errorBefore) / 1024.0,
            (static_cast<double>(folderBytes(home / "Library/Logs")) - static_cast<double>(logsBefore)) /
                1024.0);
        process.stop();
    }
    // And a body of nothing but group delimiters, each of which the decoder logs.
    std::string body = ippHead(0x0002);
    body.pop_back();
    body.append(255u << 20, '\x02');
    body += '\x03';
    ChildProcess process;
    const std::string log = (work / "daemon-delimiters.log").string();
    const std::uint16_t port = startDaemon(process, log, {});
    const auto errorBefore = fs::file_size(log);
    const auto [wait, status] = ask(port, httpHead(body.size()) + body);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::printf(
        "   %.0f MiB of group delimiters: %s after %.2f s; peak memory %.0f MiB; %.1f KiB to standard "
        "error\n",
        body.size() / 1048576.0, status.c_str(), wait, memoryMiB(process.pid(), "VmHWM:"),
        (fs::file_size(log) - errorBefore) / 1024.0);
    process.stop();
}

// 7. One host with 20 IPv6 addresses of one /64, 30 partial heads from each, reopened as they close.
void benchManyAddresses(std::uint16_t port) {
    std::vector<std::string> sources;
    for (int i = 0; i < 20; ++i) {
        sources.push_back("fd79::" + std::to_string(100 + i));
        ChildProcess::run({"ip", "addr", "add", sources.back() + "/64", "dev", "lo", "nodad"});
    }
    const std::string partial = "POST /printers/Bench HTTP/1.1\r\nHost: x\r\n";
    std::atomic<bool> holding{true};
    std::atomic<int> opened{0};
    std::vector<std::thread> host;
    host.reserve(sources.size());
    for (const auto& source : sources) {
        host.emplace_back([&, source] {
            std::vector<pollfd> held;
            while (holding) {
                while (held.size() < 30 && holding) {
                    const int fd = connectFrom6(source, port);
                    if (fd < 0) {
                        break;
                    }
                    sendAll(fd, partial.data(), partial.size());
                    held.push_back({fd, POLLIN, 0});
                    ++opened;
                }
                poll(held.data(), held.size(), 50);
                for (auto it = held.begin(); it != held.end();) {
                    if (it->revents != 0) {  // closed by the daemon: open another at once
                        close(it->fd);
                        it = held.erase(it);
                    } else {
                        ++it;
                    }
                }
            }
            for (const auto& p : held) {
                close(p.fd);
            }
        });
    }
    // Another host of the same /64 (a phone on the same LAN), which counts as the same peer.
    const std::string neighbour = "fd79::200";
    ChildProcess::run({"ip", "addr", "add", neighbour + "/64", "dev", "lo", "nodad"});
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::string validate = ippHead(0x0004);
    const std::string small = httpHead(validate.size()) + validate;
    int served = 0;
    int neighbourServed = 0;
    double worst = 0;
    double neighbourWorst = 0;
    constexpr int kAsks = 20;
    for (int i = 0; i < kAsks; ++i) {
        const auto [wait, status] = ask(port, small, std::chrono::seconds(10));
        if (status.rfind("HTTP/1.1 200", 0) == 0) {
            ++served;
            worst = std::max(worst, wait);
        }
        const auto start = Clock::now();
        const int fd = connectFrom6(neighbour, port);
        if (fd >= 0) {
            sendAll(fd, small.data(), small.size());
            if (readReply(fd, std::chrono::seconds(10)).rfind("HTTP/1.1 200", 0) == 0) {
                ++neighbourServed;
                neighbourWorst = std::max(neighbourWorst, seconds(Clock::now() - start));
            }
            close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    holding = false;
    for (auto& thread : host) {
        thread.join();
    }
    std::printf(
        "8. One host with 20 IPv6 addresses holding 30 partial heads each (%d connections opened):\n"
        "   another client served %d of %d times, worst wait %.3f s; another host of the same /64 served "
        "%d of %d times, worst wait %.3f s\n",
        opened.load(), served, kAsks, worst, neighbourServed, kAsks, neighbourWorst);
}

}  // namespace

// 6. A slow job from one client while another peer asks and prints: their waits, and the job's time.
void slowJobBench(std::uint16_t port, const std::string& small) {
    constexpr int kPages = 40;
    constexpr std::uint32_t kSide = 10000;
    std::string urf = std::string("UNIRAST\0", 8) + be32(kPages);
    for (int page = 0; page < kPages; ++page) {
        urf += std::string{24, 1, 0, 4} + std::string(8, '\0') + be32(kSide) + be32(kSide) + be32(300) +
               std::string(8, '\0');
        for (std::uint32_t left = kSide; left > 0; left -= std::min(left, 256u)) {
            urf += static_cast<char>(std::min(left, 256u) - 1);
            urf += '\x80';  // a white line
        }
    }
    const std::string body = ippHead(0x0002) + urf;
    const std::string request = httpHead(body.size()) + body;
    const auto start = Clock::now();
    const int fd = connectTo(port);
    sendAll(fd, request.data(), request.size());
    std::atomic<bool> running{true};
    double jobTime = 0;
    std::string jobStatus;
    std::thread job([&] {
        jobStatus = readReply(fd, std::chrono::seconds(600));
        jobTime = seconds(Clock::now() - start);
        running = false;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    double worst = 0;
    int asked = 0;
    while (running && asked < 20) {
        const auto [wait, status] = ask(port, small, std::chrono::seconds(600));
        worst = std::max(worst, wait);
        ++asked;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const std::string other = ippHead(0x0002) + makePdf(1, 0);
    const auto [printWait, printStatus] =
        ask(port, httpHead(other.size()) + other, std::chrono::seconds(600));
    const bool overlapped = running;
    job.join();
    close(fd);
    std::printf("6. Slow job (URF, %d pages of %ux%u, %.1f KB): answered %s after %.1f s\n", kPages, kSide,
                kSide, urf.size() / 1024.0, jobStatus.c_str(), jobTime);
    std::printf(
        "   another peer meanwhile: %d requests, worst wait %.3f s; its Print-Job %s after %.3f s%s\n", asked,
        worst, printStatus.c_str(), printWait, overlapped ? " (while the slow job ran)" : "");
}

// 9. Two of the largest jobs at once, each from a peer of its own, to a fresh daemon.
template <typename StartDaemon>
void benchMemoryPerJob(StartDaemon& startDaemon, const fs::path& work) {
    ChildProcess process;
    const std::uint16_t port = startDaemon(process, (work / "daemon-memory.log").string(), {});
    if (port == 0) {
        std::printf("9. Memory per job: the daemon did not start\n");
        return;
    }
    const std::string body = ippHead(0x0002) + makePdf(5, 50'000'000);
    const std::string request = httpHead(body.size()) + body;
    const double rest = memoryMiB(process.pid(), "VmRSS:");
    std::string statuses[2];
    std::vector<std::thread> clients;
    clients.reserve(2);
    for (int i = 0; i < 2; ++i) {
        clients.emplace_back([&, i] {
            statuses[i] = ask(port, request, std::chrono::seconds(600), /*otherPeer=*/i == 1).second;
        });
    }
    for (auto& client : clients) {
        client.join();
    }
    const double peak = memoryMiB(process.pid(), "VmHWM:");
    std::printf(
        "9. Two jobs of %.1f MiB at once: answered %s and %s;\n"
        "   daemon %.0f MiB at rest, peak %.0f MiB: %.0f MiB per job\n",
        body.size() / 1048576.0, statuses[0].c_str(), statuses[1].c_str(), rest, peak, (peak - rest) / 2);
    process.stop();
}

int main(int argc, char** argv) {
    const bool memoryOnly = argc > 1 && std::string(argv[1]) == "memory";
    if (geteuid() != 0) {
        std::fprintf(stderr, "daemon_load_bench needs root (a private network namespace)\n");
        return 0;
    }
    const fs::path daemon = fs::path(TAVRIN_BUNDLE_DIR) / "tavrinProDaemon.app/Contents/tavrinProDaemon";
    if (!fs::exists(daemon)) {
        std::fprintf(stderr, "build the daemon bundle first: %s is missing\n", daemon.c_str());
        return 0;
    }
    // A network namespace of this process alone: the daemon and every client below live on its loopback.
    if (unshare(CLONE_NEWNET) != 0 || ChildProcess::run({"ip", "link", "set", "lo", "up"}) != 0) {
        std::fprintf(stderr, "cannot make a private network namespace\n");
        return 0;
    }
    char folderTemplate[] = "/tmp/tavrin-load-bench-XXXXXX";
    const fs::path work = mkdtemp(folderTemplate);
    const fs::path root = work / "root", home = work / "home", saved = work / "saved";
    for (const auto& folder : {root / "Library/Application Support/tavrinPro", home, saved, root / "tmp"}) {
        fs::create_directories(folder);
    }
    std::ofstream(root / "Library/Application Support/tavrinPro/printers.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n<key>Bench</key>\n"
           "<dict>\n<key>NAME</key><string>Bench</string>\n<key>TYPE</key><string>STF</string>\n"
           "<key>FOLDER</key><string>"
        << saved.string() << "</string>\n<key>SHARING</key><true/>\n</dict>\n</dict>\n</plist>\n";
    // The daemon, with extra settings in its environment; answers its port, or 0.
    const auto startDaemon = [&](ChildProcess& process, const std::string& log,
                                 std::vector<std::pair<std::string, std::string>> env) -> std::uint16_t {
        env.insert(env.end(), {{"TAVRIN_ROOT", root.string()},
                               {"HOME", home.string()},
                               // No system bus here: nothing is advertised.
                               {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (work / "no-bus").string()}});
        process.start({daemon.string()},
                      {.environment = env, .input = "/dev/null", .output = log, .errorToOutput = true});
        for (int i = 0; i < 300; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::smatch match;
            const std::string text = readFile(log);
            if (std::regex_search(text, match,
                                  std::regex("Caching suggested port for next restart of: (\\d+)")) &&
                text.find("Adding path: /printers/Bench") != std::string::npos) {
                return static_cast<std::uint16_t>(std::stoi(match[1]));
            }
        }
        return 0;
    };
    if (memoryOnly) {
        benchMemoryPerJob(startDaemon, work);
        return 0;
    }
    const std::string daemonLog = (work / "daemon.log").string();
    ChildProcess daemonProcess;
    const std::uint16_t port = startDaemon(daemonProcess, daemonLog, {});
    if (port == 0) {
        std::fprintf(stderr, "the daemon did not start; see %s\n", daemonLog.c_str());
        return 0;
    }
    std::printf("Working folder: %s, daemon pid %d port %u\n\n", work.c_str(), daemonProcess.pid(), port);
    const std::string validate = ippHead(0x0004);
    const std::string small = httpHead(validate.size()) + validate;

    // 1. The largest job the limits allow, uploaded at 25 MB/s, while a second client asks every 200 ms.
    {
        const std::string document = makePdf(5, 50'000'000);  // five pages of 50 MB of random pixels
        const std::string body = ippHead(0x0002) + document;
        const std::string request = httpHead(body.size()) + body;
        std::atomic<bool> uploading{true};
        double worst = 0;
        int asked = 0;
        std::thread second([&] {
            while (uploading) {
                const auto [wait, status] = ask(port, small, std::chrono::seconds(60));
                worst = std::max(worst, wait);
                ++asked;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
        const auto start = Clock::now();
        const int fd = connectTo(port);
        constexpr std::size_t kPiece = 256 * 1024;
        constexpr double kBytesPerSecond = 25e6;
        for (std::size_t at = 0; at < request.size(); at += kPiece) {
            sendAll(fd, request.data() + at, std::min(kPiece, request.size() - at));
            const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>((at + kPiece) / kBytesPerSecond));
            std::this_thread::sleep_until(due);
        }
        const double uploaded = seconds(Clock::now() - start);
        uploading = false;
        second.join();
        const std::string status = readReply(fd, std::chrono::seconds(600));
        close(fd);
        std::printf(
            "1. Largest job: %.1f MiB body (limit 256 MiB), uploaded in %.1f s, answered %s after %.1f s\n",
            body.size() / 1048576.0, uploaded, status.c_str(), seconds(Clock::now() - start));
        std::printf("   second client during the upload: %d requests, worst wait %.3f s\n", asked, worst);
        std::printf("   daemon peak memory %.0f MiB\n", memoryMiB(daemonProcess.pid(), "VmHWM:"));
    }

    // 2. Get-Job-Attributes on 120 connections at once, then another client.
    {
        const std::string query = ippHead(0x0009);
        std::vector<int> waiting;
        for (int i = 0; i < 120; ++i) {
            const int fd = connectTo(port);
            const std::string request = httpHead(query.size()) + query;
            sendAll(fd, request.data(), request.size());
            waiting.push_back(fd);
        }
        const auto [wait, status] = ask(port, small);
        std::printf("2. 120 Get-Job-Attributes waiting: another client answered %s after %.3f s\n",
                    status.c_str(), wait);
        for (const int fd : waiting) {
            readReply(fd, std::chrono::seconds(300));
            close(fd);
        }
    }

    // 3. A page range over every page of a PDF: of 5,000 pages (the most the default limit allows), and
    //    of 32,000 pages to a daemon whose page limit is raised to take it.
    {
        const std::string body = ippHead(0x0002, 1, 5000) + makePdf(5000, 0);
        const auto [wait, status] = ask(port, httpHead(body.size()) + body);
        std::printf("3. Page range 1-5000 of a 5,000-page PDF (%.1f MB): %s after %.2f s\n",
                    body.size() / 1e6, status.c_str(), wait);
        ChildProcess raised;
        const std::uint16_t raisedPort =
            startDaemon(raised, (work / "daemon-pages.log").string(), {{"TAVRIN_MAX_PDF_PAGES", "40000"}});
        const std::string large = ippHead(0x0002, 1, 32000) + makePdf(32000, 0);
        const auto [largeWait, largeStatus] = ask(raisedPort, httpHead(large.size()) + large);
        std::printf(
            "   page range 1-32000 of a 32,000-page PDF (%.1f MB, TAVRIN_MAX_PDF_PAGES=40000): %s after %.2f "
            "s\n",
            large.size() / 1e6, largeStatus.c_str(), largeWait);
        raised.stop();
    }

    // 4. A PDF of 1,000,000 tiny pages.
    {
        const std::string body = ippHead(0x0002) + makePdf(1'000'000, 0);
        const auto [wait, status] = ask(port, httpHead(body.size()) + body);
        std::printf("4. PDF of 1,000,000 pages (%.0f MB): %s after %.2f s; daemon now %.0f MiB resident\n",
                    body.size() / 1e6, status.c_str(), wait, memoryMiB(daemonProcess.pid(), "VmRSS:"));
    }

    // 5. 1,010 connections from one peer that send a head and one body byte, then hold.
    {
        const std::string opening = httpHead(1000) + "x";
        std::vector<int> held;
        for (int i = 0; i < 1010; ++i) {
            const int fd = connectTo(port);
            if (fd >= 0) {
                sendAll(fd, opening.data(), opening.size());
                held.push_back(fd);
            }
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const auto [wait, status] = ask(port, small, std::chrono::seconds(180));
        std::printf("5. 1,010 held connections from one peer: another request answered %s after %.3f s\n",
                    status.c_str(), wait);
        for (const int fd : held) {
            close(fd);
        }
    }

    slowJobBench(port, small);
    benchBigAttributes(startDaemon, work, home);
    benchManyAddresses(port);
    benchMemoryPerJob(startDaemon, work);

    std::printf("\nDaemon peak memory over the run: %.0f MiB; its log: %s\n",
                memoryMiB(daemonProcess.pid(), "VmHWM:"), daemonLog.c_str());
    daemonProcess.stop();
    return 0;
}
