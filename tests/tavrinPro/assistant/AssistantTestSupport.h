#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/process/ChildProcess.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TestNetwork.h"

namespace tavrin::test {

/// How long the tests run the Qt loop for an answer from Avahi (generous: the machine may be busy).
constexpr int kSpinLimitMs = 30000;

/// Runs the Qt loop for a while (to see that nothing more arrives).
inline void spinFor(qint64 ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
}

/// The process's test network, entered by the main thread before anything in the process uses D-Bus,
/// so that this computer's addresses are the namespace's: its loopback (127.0.0.1, ::1), and with a
/// peer the veth link too.
inline TestNetwork& enteredNetwork() {
    static TestNetwork& net = [&]() -> TestNetwork& {
        TestNetwork& shared = TestNetwork::shared();
        if (shared.isRunning() && !shared.enterNamespace()) {
            ADD_FAILURE() << "cannot enter the test network's namespace";
        }
        return shared;
    }();
    return net;
}

/// A service published with avahi-publish in the test network (or its peer) while the object lives.
class Publisher {
public:
    Publisher(const TestNetwork& net, const std::string& name, std::uint16_t port,
              const std::vector<std::string>& txt, bool inPeer = false) {
        std::vector<std::string> argv{"avahi-publish", "-s", name, "_ipp._tcp", std::to_string(port)};
        argv.insert(argv.end(), txt.begin(), txt.end());
        platform::ChildProcess::Setup setup;
        setup.output = "/dev/null";
        setup.errorToOutput = true;
        started_ = child_.start(net.command(argv, inPeer), setup);
    }
    ~Publisher() { withdraw(); }
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;

    bool started() const { return started_; }
    void withdraw() { child_.stop(std::chrono::seconds(5)); }

private:
    platform::ChildProcess child_;
    bool started_ = false;
};

}  // namespace tavrin::test
