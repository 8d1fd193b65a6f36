/*
 * Runs a private cupsd from a fresh temporary folder. start() writes two configuration files and a
 * ServerBin folder that links the system's filters beside a shell backend of its own. It points
 * CUPS_SERVER and libcups at the folder's socket, and launch() waits until cupsd answers. The
 * backend copies each job's document and a key=value info file into the jobs folder; jobs() reads
 * these back sorted by job id. Queues are made and removed with lpadmin through runTool().
 * freeze() and thaw() stop and continue the process by signal, while pause() and resume() end it
 * and launch it again with the same arguments.
 */
#include "tests/support/TestCups.h"

#include <cups/cups.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

#include "tests/support/TestFiles.h"
#include "tests/support/Wait.h"

namespace fs = std::filesystem;

namespace tavrin::test {

namespace {

// Names both the backend's file and the scheme of every queue's device URI, "tavrintest:<jobs
// folder>". The backend strips everything up to the first colon to find the folder.
constexpr const char* kBackendName = "tavrintest";

// Permissions are set explicitly after writing, because the stream creates the file under the
// process's umask.
void writeFile(const fs::path& path, const std::string& text, fs::perms perms = fs::perms(0644)) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    fs::permissions(path, perms);
}

// The backend: without arguments it lists its device; with a job it keeps the document and the job's
// details in the folder its device URI names ("tavrintest:/folder").
const char* kBackend = R"(#!/bin/sh
if [ $# -eq 0 ]; then
  echo 'direct tavrintest "Unknown" "Test backend"'
  exit 0
fi
dir="${DEVICE_URI#*:}"
if [ -n "$6" ]; then cp "$6" "$dir/job-$1.pdf.tmp"; else cat > "$dir/job-$1.pdf.tmp"; fi
printf 'job-id=%s\nuser=%s\ntitle=%s\ncopies=%s\nqueue=%s\noptions=%s\n' \
  "$1" "$2" "$3" "$4" "$PRINTER" "$5" > "$dir/job-$1.info.tmp"
mv "$dir/job-$1.pdf.tmp" "$dir/job-$1.pdf"
mv "$dir/job-$1.info.tmp" "$dir/job-$1.info"
exit 0
)";

}  // namespace

// CUPS_SERVER is recorded before start() overwrites it, so the destructor can restore or unset it.
TestCups::TestCups() {
    if (const char* server = std::getenv("CUPS_SERVER")) {
        hadServer_ = true;
        previousServer_ = server;
    }
    running_ = start();
}

TestCups::~TestCups() {
    // cupsd is stopped before the environment and the folder change beneath it.
    stop();
    if (hadServer_) {
        setenv("CUPS_SERVER", previousServer_.c_str(), 1);
    } else {
        unsetenv("CUPS_SERVER");
    }
    // Passing null returns libcups in this process to its default server.
    cupsSetServer(nullptr);
    if (!folder_.empty()) {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
}

bool TestCups::start() {
    char folderTemplate[] = "/tmp/tavrin-cups-XXXXXX";
    if (mkdtemp(folderTemplate) == nullptr) {
        // On failure folder_ stays empty, so the logs answer empty and the destructor removes
        // nothing.
        return false;
    }
    folder_ = folderTemplate;
    const fs::path root(folder_);
    // Filters and backends run as the scheduler's unprivileged user and must reach the spool.
    fs::permissions(root, fs::perms(0755));
    for (const char* sub : {"conf", "spool", "spool/tmp", "state", "cache", "log", "jobs", "ppd", "serverbin",
                            "serverbin/backend"}) {
        fs::create_directories(root / sub);
    }
    // The jobs folder is open to every user, so the backend can write there whichever user it runs
    // as.
    fs::permissions(root / "jobs", fs::perms(0777));
    // ServerBin: the system's filters and helpers, and a backend folder with only the test backend.
    for (const char* sub : {"filter", "cgi-bin", "daemon", "driver", "monitor", "notifier"}) {
        const fs::path system = fs::path("/usr/lib/cups") / sub;
        // Only folders the system has are linked. The backend folder is not linked, so this test
        // backend is the only backend cupsd finds.
        if (fs::exists(system)) {
            fs::create_directory_symlink(system, root / "serverbin" / sub);
        }
    }
    // Mode 0700: CUPS runs such a backend as root, so it may write into the job folder.
    writeFile(root / "serverbin/backend" / kBackendName, kBackend, fs::perms(0700));
    socket_ = (root / "cups.sock").string();
    jobFolder_ = (root / "jobs").string();

    // cupsd listens only on the folder's socket, with browsing and sharing off. A failing job is
    // aborted rather than retried, and job history is kept. The default policy lets any client see
    // jobs and their values.
    writeFile(root / "conf/cupsd.conf",
              "LogLevel debug\n"
              "AccessLogLevel all\n"
              "Listen " +
                  socket_ +
                  "\n"
                  "Browsing Off\n"
                  "BrowseLocalProtocols none\n"
                  "DefaultShared No\n"
                  "WebInterface No\n"
                  "DefaultAuthType None\n"
                  "PreserveJobHistory Yes\n"
                  "JobRetryLimit 0\n"
                  "ErrorPolicy abort-job\n"
                  "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                  "<Policy default>\n"
                  "  JobPrivateAccess all\n  JobPrivateValues none\n"
                  "  SubscriptionPrivateAccess all\n  SubscriptionPrivateValues none\n"
                  "  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                  "</Policy>\n");
    // Every folder and log that cupsd writes lies inside the temporary folder. FatalErrors none
    // keeps cupsd running through errors it could otherwise stop on.
    writeFile(root / "conf/cups-files.conf", "ServerRoot " + (root / "conf").string() +
                                                 "\n"
                                                 "RequestRoot " +
                                                 (root / "spool").string() +
                                                 "\n"
                                                 "TempDir " +
                                                 (root / "spool/tmp").string() +
                                                 "\n"
                                                 "StateDir " +
                                                 (root / "state").string() +
                                                 "\n"
                                                 "CacheDir " +
                                                 (root / "cache").string() +
                                                 "\n"
                                                 "ServerBin " +
                                                 (root / "serverbin").string() +
                                                 "\n"
                                                 "AccessLog " +
                                                 (root / "log/access_log").string() +
                                                 "\n"
                                                 "ErrorLog " +
                                                 (root / "log/error_log").string() +
                                                 "\n"
                                                 "PageLog " +
                                                 (root / "log/page_log").string() +
                                                 "\n"
                                                 "Printcap " +
                                                 (root / "printcap").string() +
                                                 "\n"
                                                 "FileDevice No\n"
                                                 "Sandboxing relaxed\n"
                                                 "SystemGroup root\n"
                                                 "FatalErrors none\n");

    // -f keeps cupsd in the foreground, so the child process handle tracks it. The arguments are
    // kept so resume() launches it the same way.
    arguments_ = {"/usr/sbin/cupsd",
                  "-f",
                  "-c",
                  (root / "conf/cupsd.conf").string(),
                  "-s",
                  (root / "conf/cups-files.conf").string()};
    // The variable reaches tools started later, such as lpadmin. cupsSetServer updates this
    // process's own libcups, which may already have picked a server.
    setenv("CUPS_SERVER", socket_.c_str(), 1);
    cupsSetServer(socket_.c_str());
    return launch();
}

bool TestCups::freeze() {
    // frozen_ is set only when the signal was delivered, so thaw() never continues a process it
    // did not stop.
    frozen_ = cupsd_.isRunning() && ::kill(cupsd_.pid(), SIGSTOP) == 0;
    return frozen_;
}

void TestCups::thaw() {
    if (frozen_) {
        ::kill(cupsd_.pid(), SIGCONT);
        frozen_ = false;
    }
}

// A stopped process does not act on a termination signal until it is continued, so thaw() comes
// first.
void TestCups::pause() {
    thaw();
    cupsd_.stop();
    running_ = false;
}

bool TestCups::resume() {
    thaw();
    running_ = launch();
    return running_;
}

bool TestCups::launch() {
    const platform::ChildProcess::Setup setup{
        .input = "/dev/null", .output = folder_ + "/log/stdout", .appendOutput = true};
    if (!cupsd_.start(arguments_, setup)) {
        return false;
    }

    // Up once its socket takes a connection; a cupsd that ended will not come up.
    bool reachable = false;
    // Answering true once cupsd has ended stops the wait early, with reachable still false.
    waitUntil([&] {
        if (!cupsd_.isRunning()) {
            return true;
        }
        if (fs::exists(socket_)) {
            // Only a real connection shows cupsd is accepting, not just the socket file; each try
            // is limited to 1000 ms.
            http_t* http =
                httpConnect2(socket_.c_str(), 0, nullptr, AF_LOCAL, HTTP_ENCRYPTION_NEVER, 1, 1000, nullptr);
            if (http != nullptr) {
                httpClose(http);
                reachable = true;
            }
        }
        return reachable;
    });
    return reachable;
}

void TestCups::stop() {
    thaw();
    cupsd_.stop();
    running_ = false;
}

// Builds a PPD whose only filter passes PDF through unchanged. US Letter is always offered and is
// the default; A4 and A5 are added only with isoSizes. The duplex, ColorModel and Color options
// each follow their flag.
std::string TestCups::writePpd(const std::string& name, const Ppd& ppd) const {
    std::string text =
        "*PPD-Adobe: \"4.3\"\n"
        "*FormatVersion: \"4.3\"\n"
        "*FileVersion: \"1.0\"\n"
        "*LanguageVersion: English\n"
        "*LanguageEncoding: ISOLatin1\n"
        "*PCFileName: \"TAVRINT.PPD\"\n"
        "*Manufacturer: \"Tavrin\"\n"
        "*Product: \"(Test Printer)\"\n"
        "*ModelName: \"Tavrin Test Printer\"\n"
        "*ShortNickName: \"Tavrin Test Printer\"\n"
        "*NickName: \"Tavrin Test Printer\"\n"
        "*PSVersion: \"(3010.000) 0\"\n"
        "*LanguageLevel: \"3\"\n"
        "*ColorDevice: True\n"
        "*DefaultColorSpace: RGB\n"
        "*FileSystem: False\n"
        "*Throughput: \"1\"\n"
        "*LandscapeOrientation: Plus90\n"
        "*TTRasterizer: Type42\n"
        "*cupsFilter2: \"application/pdf application/pdf 0 -\"\n"
        "*OpenUI *PageSize/Media Size: PickOne\n"
        "*OrderDependency: 10 AnySetup *PageSize\n"
        "*DefaultPageSize: Letter\n";
    // Each paper size: its PPD name, its shown name and its size in points.
    std::vector<std::tuple<std::string, std::string, std::string>> sizes = {
        {"Letter", "US Letter", "612 792"}};
    if (ppd.isoSizes) {
        sizes.push_back({"A4", "A4", "595 842"});
        sizes.push_back({"A5", "A5", "420 595"});
    }
    // Writes one line per size. For A4 under PageSize it writes *PageSize A4/A4: "<</PageSize[595
    // 842]>>setpagedevice".
    auto each = [&](const char* keyword, auto line) {
        for (const auto& [size, shown, points] : sizes) {
            text += "*" + std::string(keyword) + " " + size + "/" + shown + ": \"" + line(points) + "\"\n";
        }
    };
    auto setPageDevice = [](const std::string& points) {
        return "<</PageSize[" + points + "]>>setpagedevice";
    };
    each("PageSize", setPageDevice);
    text +=
        "*CloseUI: *PageSize\n"
        "*OpenUI *PageRegion/Media Size: PickOne\n"
        "*OrderDependency: 10 AnySetup *PageRegion\n"
        "*DefaultPageRegion: Letter\n";
    each("PageRegion", setPageDevice);
    text +=
        "*CloseUI: *PageRegion\n"
        "*DefaultImageableArea: Letter\n";
    // The imageable area spans the whole sheet, e.g. "0 0 612 792" for Letter.
    each("ImageableArea", [](const std::string& points) { return "0 0 " + points; });
    text += "*DefaultPaperDimension: Letter\n";
    each("PaperDimension", [](const std::string& points) { return points; });
    if (ppd.duplex) {
        text +=
            "*OpenUI *Duplex/2-Sided Printing: PickOne\n"
            "*OrderDependency: 10 AnySetup *Duplex\n"
            "*DefaultDuplex: None\n"
            "*Duplex None/Off: \"<</Duplex false>>setpagedevice\"\n"
            "*Duplex DuplexNoTumble/Long Edge: \"<</Duplex true/Tumble false>>setpagedevice\"\n"
            "*Duplex DuplexTumble/Short Edge: \"<</Duplex true/Tumble true>>setpagedevice\"\n"
            "*CloseUI: *Duplex\n";
    }
    if (ppd.colorModel) {
        text +=
            "*OpenUI *ColorModel/Color Mode: PickOne\n"
            "*OrderDependency: 10 AnySetup *ColorModel\n"
            "*DefaultColorModel: RGB\n"
            "*ColorModel Gray/Grayscale: \"<</ProcessColorModel /DeviceGray>>setpagedevice\"\n"
            "*ColorModel RGB/Color: \"<</ProcessColorModel /DeviceRGB>>setpagedevice\"\n"
            "*CloseUI: *ColorModel\n";
    }
    if (ppd.color) {
        text +=
            "*OpenUI *Color/Color: Boolean\n"
            "*OrderDependency: 10 AnySetup *Color\n"
            "*DefaultColor: True\n"
            "*Color True/On: \"\"\n"
            "*Color False/Off: \"\"\n"
            "*CloseUI: *Color\n";
    }
    // Written as <folder>/ppd/<name>.ppd; a second call with the same name replaces the file.
    const fs::path path = fs::path(folder_) / "ppd" / (name + ".ppd");
    writeFile(path, text);
    return path.string();
}

int TestCups::runTool(const std::vector<std::string>& argv) const {
    if (argv.empty()) {
        return -1;
    }
    std::vector<std::string> args = argv;
    // A bare tool name is taken from /usr/sbin when it is there. Other names and paths pass on
    // unchanged.
    if (args[0].find('/') == std::string::npos && fs::exists("/usr/sbin/" + args[0])) {
        args[0] = "/usr/sbin/" + args[0];
    }
    return platform::ChildProcess::run(args);
}

bool TestCups::addQueue(const std::string& name) {
    return addQueue(name, Ppd{});
}

bool TestCups::addQueue(const std::string& name, const Ppd& ppd, bool acceptingJobs) {
    const std::string uri = std::string(kBackendName) + ":" + jobFolder_;
    // -E both enables the queue and makes it accept jobs. The PPD is written first so lpadmin can
    // read it.
    if (runTool({"lpadmin", "-p", name, "-v", uri, "-P", writePpd(name, ppd), "-E"}) != 0) {
        return false;
    }
    if (!acceptingJobs) {
        // Rejecting comes after creation, leaving the queue enabled but turning jobs away.
        return runTool({"cupsreject", name}) == 0;
    }
    return true;
}

bool TestCups::addRawQueue(const std::string& name) {
    const std::string uri = std::string(kBackendName) + ":" + jobFolder_;
    // -m raw attaches no PPD, so documents reach the backend without filtering.
    return runTool({"lpadmin", "-p", name, "-v", uri, "-m", "raw", "-E"}) == 0;
}

bool TestCups::removeQueue(const std::string& name) {
    return runTool({"lpadmin", "-x", name}) == 0;
}

std::vector<TestCups::Job> TestCups::jobs() const {
    std::map<int, Job> byId;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(jobFolder_, error)) {
        // Only .info files count. The backend renames the document into place before its info
        // file, so any job listed here has a complete document.
        if (entry.path().extension() != ".info") {
            continue;
        }
        Job job;
        std::istringstream lines(fileContents(entry.path()));
        std::string line;
        while (std::getline(lines, line)) {
            const auto equals = line.find('=');
            if (equals == std::string::npos) {
                continue;
            }
            const std::string key = line.substr(0, equals);
            const std::string value = line.substr(equals + 1);
            if (key == "job-id") {
                // atoi answers 0 for text that is not a number.
                job.id = std::atoi(value.c_str());
            } else if (key == "user") {
                job.user = value;
            } else if (key == "title") {
                job.title = value;
            } else if (key == "queue") {
                job.queue = value;
            } else if (key == "options") {
                cups_option_t* options = nullptr;
                // The options line uses the CUPS option syntax; "sides=two-sided-long-edge
                // media=A4", for example, gives two entries.
                const int count = cupsParseOptions(value.c_str(), 0, &options);
                for (int i = 0; i < count; ++i) {
                    job.options[options[i].name] = options[i].value;
                }
                cupsFreeOptions(count, options);
            }
        }
        job.documentPath = (fs::path(jobFolder_) / ("job-" + std::to_string(job.id) + ".pdf")).string();
        // Keyed by id, so the result comes out in ascending id order, and a repeated id keeps the
        // last file read.
        byId[job.id] = std::move(job);
    }
    std::vector<Job> result;
    result.reserve(byId.size());
    for (auto& [id, job] : byId) {
        result.push_back(std::move(job));
    }
    return result;
}

std::vector<TestCups::Job> TestCups::waitForJobs(size_t count, int timeoutMs) const {
    std::vector<Job> result;
    // `result` keeps the last listing read, so on timeout the caller gets the jobs seen so far
    // rather than nothing.
    waitUntil([&] { return (result = jobs()).size() >= count; }, timeoutMs, std::chrono::milliseconds(50));
    return result;
}

std::string TestCups::accessLog() const {
    // Empty when start() never made the folder.
    return folder_.empty() ? std::string() : fileContents(fs::path(folder_) / "log/access_log");
}

std::string TestCups::errorLog() const {
    return folder_.empty() ? std::string() : fileContents(fs::path(folder_) / "log/error_log");
}

}  // namespace tavrin::test
