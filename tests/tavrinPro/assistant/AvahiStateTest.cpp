// What the configuration window and the assistant say while avahi-daemon cannot be reached, followed
// as a real avahi-daemon (in the test network) goes and comes back.
#include <gtest/gtest.h>

#include <QLabel>
#include <filesystem>

#include "tavrinPro/AssistantController.h"
#include "tavrinPro/TavrinConfigurationController.h"
#include "tavrinPro/TavrinProAppDelegate.h"
#include "tests/support/TempRoot.h"
#include "tests/tavrinPro/assistant/AssistantTestSupport.h"
#include "tests/tavrinPro/window/AppDelegateProbe.h"

namespace tavrin::test {
namespace {

TEST(AvahiStateTest, SharingWithoutAvahiSaysPrintersAreNotAdvertised) {
    std::string why;
    if (!TestNetwork::canRun(&why)) {
        GTEST_SKIP() << why;
    }
    TestNetwork& net = enteredNetwork();
    ASSERT_TRUE(net.isRunning()) << net.error();
    // One application for the program, as in the application itself: the process's Avahi connection
    // lives on, and its socket notifiers and timers belong to the event loop of the first application.
    qtTestApplication("AvahiStateTest");

    TempRoot root;
    AppDelegateProbe delegate;  // the service runs
    ASSERT_TRUE(delegate.launched());
    TavrinConfigurationController window(delegate.application().tavrinPreferences(),
                                         delegate.application().userPreferences());
    delegate.attach(&window);
    window.show();
    auto* line = window.findChild<QLabel*>("advertisingLine");
    auto* status = window.findChild<QLabel*>("statusLabel");
    ASSERT_NE(line, nullptr);
    AssistantController* assistant = window.assistant();
    QLabel* networkNote = assistant->networkBrowseNote();
    QLabel* localNote = assistant->localBrowseNote();

    // With avahi-daemon: no line, no note.
    ASSERT_TRUE(spinUntil([&] { return line->isHidden() && networkNote->isHidden(); }, kSpinLimitMs));
    EXPECT_EQ(status->text(), "Sharing");

    // Without it: "Sharing" stays (the printers are served), the line says they are not advertised, and
    // the assistant's empty lists say why.
    ASSERT_TRUE(net.stopAvahi());
    ASSERT_TRUE(spinUntil([&] { return !line->isHidden(); }, kSpinLimitMs));
    EXPECT_EQ(status->text(), "Sharing");
    EXPECT_EQ(line->text(), "Printers are served but not advertised while avahi-daemon cannot be reached.");
    EXPECT_FALSE(networkNote->isHidden());
    EXPECT_FALSE(localNote->isHidden());
    EXPECT_EQ(networkNote->text().toStdString(), AssistantController::kBrowsingImpossibleNote);
    const std::string folder = std::string(TAVRIN_BINARY_DIR) + "/screenshots";
    std::filesystem::create_directories(folder);
    window.grab().save(QString::fromStdString(folder + "/window-not-advertised.png"));

    // Back again: the line and the notes go.
    ASSERT_TRUE(net.startAvahi());
    EXPECT_TRUE(spinUntil([&] { return line->isHidden() && networkNote->isHidden(); }, kSpinLimitMs));

    // A stopped service says "Offline" and nothing about advertising.
    ASSERT_TRUE(net.stopAvahi());
    ASSERT_TRUE(spinUntil([&] { return !line->isHidden(); }, kSpinLimitMs));
    // (Stopped through its settings, as the status-bar application stops it: the delegate's own stop ends
    // every status application of this user, and this test runs beside others.)
    delegate.preferences().setRunning(false);
    delegate.preferences().writePreferences();
    EXPECT_TRUE(line->isHidden());
    ASSERT_TRUE(net.startAvahi());
}

}  // namespace
}  // namespace tavrin::test
