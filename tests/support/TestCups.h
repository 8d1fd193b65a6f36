#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/process/ChildProcess.h"

namespace tavrin::test {

/// A private CUPS scheduler for tests: a real cupsd started in the foreground with its own
/// configuration, state, spool, cache and log folders below one temporary folder, listening only on a
/// unix socket in that folder, with browsing and DNS-SD sharing off. It never reads or changes the
/// machine's own CUPS configuration. Needs root (as the tests run in CI) and the cups package.
///
///   tavrin::test::TestCups cups;                 // starts cupsd, sets CUPS_SERVER to its socket
///   ASSERT_TRUE(cups.isRunning()) << cups.errorLog();
///   cups.addQueue("Laser", {.duplex = true});    // a queue whose backend keeps each job
///   ... print on "Laser" through libcups, lp, or the program under test ...
///   auto jobs = cups.waitForJobs(1);             // what the backend received
///   EXPECT_EQ(jobs[0].options["sides"], "two-sided-long-edge");
///
/// Queues take PDF as it comes (no filter runs): the test backend writes each job's document to
/// "<folder>/job-<id>.pdf" and its details to "<folder>/job-<id>.info" (job id, user, title, copies,
/// options, queue), the latter last, so a job counts as received once its ".info" file exists.
///
/// The constructor sets CUPS_SERVER in this process's environment, so libcups calls of the test (and
/// of child processes started afterwards, such as the daemon) reach this scheduler; the destructor
/// stops cupsd, removes the folder and restores the earlier CUPS_SERVER. One instance at a time per
/// process; tests running in parallel processes each get their own scheduler.
class TestCups {
public:
    /// The PPD keywords a test queue declares. Every queue's PPD also declares "*ColorDevice", so a
    /// test can see that a keyword that merely begins with "Color" does not count.
    struct Ppd {
        bool duplex = false;      // a "Duplex" option (None, DuplexNoTumble, DuplexTumble)
        bool colorModel = false;  // a "ColorModel" option (Gray, RGB)
        bool color = false;       // a "Color" option (True, False)
        bool isoSizes = false;    // A4 and A5 paper besides US Letter
    };

    /// One job as the test backend received it.
    struct Job {
        int id = 0;
        std::string queue;
        std::string user;
        std::string title;
        std::map<std::string, std::string> options;  // the job's options as CUPS passed them
        std::string documentPath;                    // the document as received (a PDF file)
    };

    TestCups();
    ~TestCups();
    TestCups(const TestCups&) = delete;
    TestCups& operator=(const TestCups&) = delete;

    /// Whether cupsd started and answers on its socket.
    bool isRunning() const { return running_; }

    /// Stops the scheduler alone (its folders, queues and CUPS_SERVER stay), as a restart or upgrade
    /// of CUPS does for a moment; resume() starts it again on the same configuration.
    void pause();
    bool resume();

    /// Stops the scheduler in its tracks (SIGSTOP), as a hung or overloaded cupsd is: it keeps its socket
    /// and takes connections but answers nothing until thaw() (SIGCONT), which pause(), resume() and the
    /// destructor do first.
    bool freeze();
    void thaw();

    /// The unix socket path that CUPS_SERVER names.
    const std::string& serverSocket() const { return socket_; }

    /// The temporary folder holding everything of this scheduler.
    const std::string& folder() const { return folder_; }

    /// Adds an enabled queue named `name` with a PPD declaring `ppd`'s keywords and the test backend.
    /// A queue made with acceptingJobs false refuses every job (as after "cupsreject").
    bool addQueue(const std::string& name, const Ppd& ppd, bool acceptingJobs = true);
    bool addQueue(const std::string& name);

    /// Adds a queue without any PPD (a raw queue) with the test backend.
    bool addRawQueue(const std::string& name);

    /// Deletes a queue ("lpadmin -x").
    bool removeQueue(const std::string& name);

    /// The jobs received so far, by job id.
    std::vector<Job> jobs() const;

    /// Waits up to timeoutMs until at least `count` jobs have been received; answers jobs().
    std::vector<Job> waitForJobs(size_t count, int timeoutMs = 20000) const;

    /// The scheduler's access log: one line per request, naming the operation and its status, e.g.
    /// "... \"POST /printers/Laser HTTP/1.1\" 200 306 Create-Job server-error-not-accepting-jobs".
    std::string accessLog() const;

    /// The scheduler's error log, for failure messages.
    std::string errorLog() const;

    /// Runs a CUPS command-line tool (found on PATH, or in /usr/sbin) with the arguments, against this
    /// scheduler; answers its exit status (-1 when it could not run).
    int runTool(const std::vector<std::string>& argv) const;

private:
    bool start();
    bool launch();
    void stop();
    std::string writePpd(const std::string& name, const Ppd& ppd) const;

    std::string folder_;
    std::string socket_;
    std::string jobFolder_;
    platform::ChildProcess cupsd_;
    std::vector<std::string> arguments_;
    bool running_ = false;
    bool frozen_ = false;
    bool hadServer_ = false;
    std::string previousServer_;
};

}  // namespace tavrin::test
