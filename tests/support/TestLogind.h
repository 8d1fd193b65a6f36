#pragma once

#include <string>
#include <vector>

struct sd_bus;
struct sd_bus_message;

namespace tavrin::test {

/// systemd-logind's part on a private message bus, for tests of what follows sleep and wake: a
/// connection of the test's own that owns "org.freedesktop.login1" and sends its "PrepareForSleep"
/// signal. Made with Name::notTaken it is any other local user instead, who sends the same signals
/// without owning the name (and may claim to, with a forged NameOwnerChanged). The bus must let the
/// test own the name (a session bus, or the test network's: see TestNetwork). Every call is made on
/// one thread.
///
///   TestLogind logind(busAddress);
///   ASSERT_TRUE(logind.ownsName());
///   logind.prepareForSleep(true);
///   logind.prepareForSleep(false);
class TestLogind {
public:
    enum class Name { taken, notTaken };

    explicit TestLogind(const std::string& busAddress, Name name = Name::taken);
    ~TestLogind();
    TestLogind(const TestLogind&) = delete;
    TestLogind& operator=(const TestLogind&) = delete;

    /// Whether the connection is up and owns logind's name.
    bool ownsName() const { return ownsName_; }
    bool isConnected() const { return connected_; }
    /// Takes or gives up logind's name; answers whether the bus agreed.
    bool takeName();
    bool releaseName();
    /// This connection's unique name on the bus (":1.5").
    std::string uniqueName();

    /// PrepareForSleep (true before sleeping, false after waking) to every listener, or to the
    /// connection `destination` alone; sent before the call returns.
    void prepareForSleep(bool sleeping, const std::string& destination = {});
    /// The bus's NameOwnerChanged, as a forger sends it, naming this connection logind's new owner.
    void claimNameOwnerChange(const std::string& destination = {});

    /// Returns once the connection `destination` (an sd-bus or libdbus one: they answer Ping
    /// themselves) has read everything this connection sent before.
    void reachedBy(const std::string& destination);
    /// Returns once the bus has passed on everything this connection sent before (it answers a call
    /// only after them), so that whatever any connection sends afterwards reaches each receiver later.
    void passedOn();
    /// The unique names on the bus (":1.5"), or those of the process `processId` alone.
    std::vector<std::string> connections(int processId = 0);

private:
    // A signal to fill, and sending it (which frees it).
    sd_bus_message* newSignal(const char* path, const char* interface, const char* member,
                              const std::string& destination);
    void send(sd_bus_message* message, int appended);

    sd_bus* bus_ = nullptr;
    bool connected_ = false;
    bool ownsName_ = false;
};

}  // namespace tavrin::test
