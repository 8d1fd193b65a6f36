// Print-Job to a save-to-folder printer of the print daemon, against ippeveprinter spooling the same
// documents to a folder (-d), in one run: wall time per job (median of ipptool runs), the ratio, and
// the peak memory of both servers; for the URF document also the converter's own time (the urftopdf
// filter on the same file). Needs root (the Avahi test network that ippeveprinter requires).
// ippeveprinter runs /bin/true on each spooled document, so that it is ready for the next job at once.
//
// Inputs, made here by Ghostscript: the converter benchmark's 3-page photo URF (300 dpi sRGB) and a
// 3-page PDF of about 5 MB (grainy photo-like images that compress little).
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/ChildProcess.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRuns = 21;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

using tavrin::platform::ChildProcess;
using Environment = std::vector<std::pair<std::string, std::string>>;

// Standard input from /dev/null; standard output and error go to the end of `outputPath`.
ChildProcess::Setup withOutput(const std::string& outputPath, const Environment& env = {}) {
    return {.environment = env,
            .input = "/dev/null",
            .output = outputPath,
            .appendOutput = true,
            .errorToOutput = true};
}

// Runs a program to its end; answers its wall time in seconds, or nothing when it failed.
std::optional<double> timed(const std::vector<std::string>& args, const std::string& log) {
    const auto start = std::chrono::steady_clock::now();
    const int status = ChildProcess::run(args, withOutput(log));
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (status != 0) {
        return std::nullopt;
    }
    return elapsed.count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Peak resident memory of a running process, in MiB.
double peakMiB(pid_t pid) {
    std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0;
}

std::uint16_t freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

const char* kGetAttributesTest = R"({
  NAME "Get-Printer-Attributes"
  OPERATION Get-Printer-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
}
)";

void append16(std::string& out, unsigned value) {
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value & 0xFF);
}

void appendAttribute(std::string& out, unsigned tag, const std::string& name, const std::string& value) {
    out += static_cast<char>(tag);
    append16(out, static_cast<unsigned>(name.size()));
    out += name;
    append16(out, static_cast<unsigned>(value.size()));
    out += value;
}

// The attributes of a Print-Job request as ipptool sends them, without the document.
std::string printJobBody(const std::string& uri, const std::string& format, const std::string& jobName) {
    std::string out;
    append16(out, 0x0200);
    append16(out, 0x0002);
    out += std::string("\0\0\0\1", 4);
    out += '\x01';
    appendAttribute(out, 0x47, "attributes-charset", "utf-8");
    appendAttribute(out, 0x48, "attributes-natural-language", "en");
    appendAttribute(out, 0x45, "printer-uri", uri);
    appendAttribute(out, 0x42, "requesting-user-name", "bench");
    appendAttribute(out, 0x42, "job-name", jobName);
    appendAttribute(out, 0x49, "document-format", format);
    out += '\x03';
    return out;
}

struct Document {
    std::string label;
    std::string path;
    std::string format;
};

}  // namespace

int main() {
    if (geteuid() != 0) {
        std::fprintf(stderr, "daemon_bench needs root (the Avahi test network for ippeveprinter)\n");
        return 0;
    }
    const fs::path daemon = fs::path(TAVRIN_BUNDLE_DIR) / "tavrinProDaemon.app/Contents/tavrinProDaemon";
    const fs::path urftopdf = fs::path(TAVRIN_BINARY_DIR) / "urftopdf/urftopdf";
    if (!fs::exists(daemon)) {
        std::fprintf(stderr, "build the daemon bundle first: %s is missing\n", daemon.c_str());
        return 0;
    }
    char folderTemplate[] = "/tmp/tavrin-daemon-bench-XXXXXX";
    const fs::path work = mkdtemp(folderTemplate);
    const std::string log = (work / "bench.log").string();
    std::printf("Working folder: %s\n", work.c_str());

    // Inputs.
    const std::string photo = TAVRIN_SOURCE_DIR "/bench/urftopdf/photo.ps";
    const std::string urf = (work / "photo.urf").string();
    const std::string pdf = (work / "photo.pdf").string();
    const std::string grainy =
        "/W 720 def /H 960 def /row W 3 mul string def 1 1 3 { 7919 mul srand gsave 612 792 scale"
        " W H 8 [W 0 0 H neg 0 H] { 0 1 row length 1 sub { dup 3 idiv 255 mul W idiv rand 64 mod add"
        " dup 255 gt { pop 255 } if row 3 1 roll put } for row } false 3 colorimage grestore showpage } for";
    if (!timed({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=urf", "-dcupsColorSpace=19",
                "-dcupsBitsPerColor=8", "-dcupsInteger0=3", "-r300", "-sPAPERSIZE=letter",
                "-sOutputFile=" + urf, photo},
               log) ||
        !timed({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", "-sPAPERSIZE=letter",
                "-dAutoFilterColorImages=false", "-sColorImageFilter=FlateEncode",
                "-dDownsampleColorImages=false", "-sOutputFile=" + pdf, "-c", grainy},
               log)) {
        std::fprintf(stderr, "could not make the inputs; see %s\n", log.c_str());
        return 0;
    }
    const std::vector<Document> documents = {{"PDF", pdf, "application/pdf"}, {"URF", urf, "image/urf"}};
    std::printf("Inputs: %s %.1f MB, %s %.1f MB\n", pdf.c_str(), fs::file_size(pdf) / 1e6, urf.c_str(),
                fs::file_size(urf) / 1e6);
    std::ofstream(work / "get-attributes.test") << kGetAttributesTest;

    // The Avahi test network (ippeveprinter refuses to run without DNS-SD); both servers publish there.
    std::string net;
    {
        const std::string out = (work / "testnet.out").string();
        ChildProcess::run(
            {TAVRIN_SOURCE_DIR "/scripts/testnet", "start", "--owner", std::to_string(getpid())},
            withOutput(out));
        std::smatch match;
        const std::string text = readFile(out);
        if (std::regex_search(text, match, std::regex("TESTNET_DIR=(\\S+)"))) {
            net = match[1];
        }
    }
    if (net.empty()) {
        std::fprintf(stderr, "could not start the Avahi test network; see %s/testnet.out\n", work.c_str());
        return 0;
    }
    const Environment busEnv = {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + net + "/system_bus_socket"}};

    // The print daemon from its bundle, with one shared save-to-folder printer.
    const fs::path root = work / "root", home = work / "home", saved = work / "saved";
    fs::create_directories(root / "Library/Application Support/tavrinPro");
    fs::create_directories(home);
    fs::create_directories(saved);
    std::ofstream(root / "Library/Application Support/tavrinPro/printers.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist "
           "version=\"1.0\">\n<dict>\n<key>Bench</key>\n<dict>\n"
           "<key>NAME</key><string>Bench</string>\n<key>TYPE</key><string>STF</string>\n"
           "<key>FOLDER</key><string>"
        << saved.string() << "</string>\n<key>SHARING</key><true/>\n</dict>\n</dict>\n</plist>\n";
    auto daemonEnv = busEnv;
    daemonEnv.emplace_back("TAVRIN_ROOT", root.string());
    daemonEnv.emplace_back("HOME", home.string());
    const std::string daemonLog = (work / "daemon.log").string();
    ChildProcess daemonProcess;
    daemonProcess.start({daemon.string()}, withOutput(daemonLog, daemonEnv));
    int daemonPort = 0;
    for (int i = 0; i < 300 && daemonPort == 0; ++i) {
        std::smatch match;
        const std::string text = readFile(daemonLog);
        if (std::regex_search(text, match,
                              std::regex("Caching suggested port for next restart of: (\\d+)"))) {
            daemonPort = std::stoi(match[1]);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    // The peer: ippeveprinter keeping each document in a spool folder.
    const fs::path spool = work / "spool";
    fs::create_directories(spool);
    const int evePort = freePort();
    ChildProcess eve;
    eve.start({"ippeveprinter", "-p", std::to_string(evePort), "-d", spool.string(), "-f",
               "application/pdf,image/urf", "-c", "/bin/true", "BenchPeer"},
              withOutput((work / "ippeveprinter.log").string(), busEnv));

    const std::string daemonUri = "ipp://127.0.0.1:" + std::to_string(daemonPort) + "/printers/Bench";
    const std::string eveUri = "ipp://127.0.0.1:" + std::to_string(evePort) + "/ipp/print";
    bool eveReady = false;
    for (int i = 0; i < 100 && !eveReady; ++i) {
        eveReady =
            timed({"ipptool", "-T", "2", eveUri, (work / "get-attributes.test").string()}, log).has_value();
        if (!eveReady) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    if (daemonPort == 0 || !eveReady) {
        std::fprintf(stderr, "a server did not start (daemon port %d, ippeveprinter %s); see %s\n",
                     daemonPort, eveReady ? "ready" : "not ready", work.c_str());
        daemonProcess.stop();
        eve.stop();
        ChildProcess::run({TAVRIN_SOURCE_DIR "/scripts/testnet", "stop", net}, withOutput(log));
        return 0;
    }

    // The client is curl posting a ready Print-Job body without "Expect: 100-continue": libcups clients
    // such as ipptool ask for 100 Continue, which the daemon's HTTP server never sends, and then wait
    // a second before sending the body; that wait says nothing about the job's handling.
    const std::string response = (work / "response.bin").string();
    auto printJob = [&](const std::string& uri, const Document& document) -> std::optional<double> {
        const std::string body = (work / "body.ipp").string();
        // Each job its own name, as clients name their documents: every job makes a new file.
        static int jobNumber = 0;
        const std::string jobName = "bench " + std::to_string(++jobNumber);
        std::ofstream(body, std::ios::binary)
            << printJobBody(uri, document.format, jobName) << readFile(document.path);
        fs::remove(response);
        std::string url = uri;
        url.replace(0, 3, "http");
        // curl's own measure, from connecting to the last byte of the answer: the process start of the
        // client is no part of the job.
        const std::string timing = (work / "timing.txt").string();
        fs::remove(timing);
        const int status = ChildProcess::run(
            {"curl", "-sS", "-o", response, "-w", "%{time_total}\\n", "-H", "Content-Type: application/ipp",
             "-H", "Expect:", "--data-binary", "@" + body, url},
            withOutput(timing));
        const std::string answer = readFile(response);
        if (status != 0 || answer.size() < 8 || answer[2] != 0 || answer[3] != 0) {
            return std::nullopt;  // no successful-ok
        }
        return std::stod(readFile(timing));
    };
    std::printf("\nPrint-Job, median of %d runs each (request time measured by curl, one job at a time)\n",
                kRuns);
    std::printf("%-5s %14s %16s %8s\n", "doc", "daemon (ms)", "ippeveprinter", "ratio");
    std::map<std::string, double> daemonTimes;
    // The converter alone on the same URF file, as a process of its own (urftopdf filter), timed in
    // turn with the jobs so that both see the same load.
    const bool haveConverter = fs::exists(urftopdf);
    std::vector<double> converter;
    auto convertAlone = [&] {
        if (auto t = timed(
                {urftopdf.string(), "1", "bench", "bench", "1", (work / "alone.pdf").string(), urf}, log)) {
            converter.push_back(*t);
        }
    };
    for (const auto& document : documents) {
        printJob(daemonUri, document);  // warm up both
        printJob(eveUri, document);
        std::vector<double> ours, theirs;
        for (int run = 0; run < kRuns; ++run) {
            if (auto t = printJob(daemonUri, document)) {
                ours.push_back(*t);
            }
            if (auto t = printJob(eveUri, document)) {
                theirs.push_back(*t);
            }
            if (haveConverter && document.label == "URF") {
                convertAlone();
            }
        }
        if (ours.size() != kRuns || theirs.size() != kRuns) {
            std::printf("%-5s failed runs: daemon %zu/%d, ippeveprinter %zu/%d (see %s)\n",
                        document.label.c_str(), ours.size(), kRuns, theirs.size(), kRuns, log.c_str());
        }
        daemonTimes[document.label] = median(ours);
        std::printf("%-5s %14.1f %16.1f %8.2f\n", document.label.c_str(), median(ours) * 1e3,
                    median(theirs) * 1e3, median(theirs) > 0 ? median(ours) / median(theirs) : 0.0);
    }

    if (haveConverter) {
        const double alone = median(converter);
        std::printf(
            "\nURF: converter alone (urftopdf filter) %.1f ms; daemon job %.1f ms = %.2fx the converter\n",
            alone * 1e3, daemonTimes["URF"] * 1e3, alone > 0 ? daemonTimes["URF"] / alone : 0.0);
    }

    std::printf("\nPeak memory: daemon %.1f MiB, ippeveprinter %.1f MiB\n", peakMiB(daemonProcess.pid()),
                peakMiB(eve.pid()));
    std::size_t savedCount = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(saved)) {
        ++savedCount;
    }
    std::printf("Files saved by the daemon: %zu\n", savedCount);

    daemonProcess.stop();
    eve.stop();
    ChildProcess::run({TAVRIN_SOURCE_DIR "/scripts/testnet", "stop", net}, withOutput(log));
    std::error_code ignored;
    if (std::getenv("KEEP") == nullptr) {  // KEEP=1 keeps the working folder and its logs
        fs::remove_all(work, ignored);
    }
    return 0;
}
