// The status menu on the offscreen platform. This program runs from the bundle
// TavrinStatusBarTest.app (CFBundleVersion 5.5.0), so the service line shows a real bundle version.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <memory>

#include "ProStatusBar/TavrinStatusBar.h"
#include "ProStatusBar/TavrinStatusBarDelegate.h"
#include "tests/ProStatusBar/StatusTestApplication.h"

namespace tavrin {
namespace {

class FakeApplicationDelegate : public TavrinStatusBarDelegate {
public:
    bool isRunning() const override { return running; }
    void menuActionOpenPreferences() override { ++openPreferencesCount; }

    bool running = true;
    int openPreferencesCount = 0;
};

// What the menu shows: one entry per item, "-" for a separator, "(disabled)" after a disabled title.
std::vector<std::string> itemsOf(const QMenu* menu) {
    std::vector<std::string> items;
    for (const QAction* item : menu->actions()) {
        if (item->isSeparator()) {
            items.push_back("-");
        } else {
            items.push_back(TavrinStatusBar::titleOf(item).toStdString() +
                            (item->isEnabled() ? "" : " (disabled)"));
        }
    }
    return items;
}

void openMenu(QMenu* menu) {
    // What Qt does before a menu pops up; the offscreen platform has no pointer to click with.
    emit menu->aboutToShow();
}

class TavrinStatusBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::statusTestApplication();
        delegate_ = std::make_shared<FakeApplicationDelegate>();
        TavrinStatusBarDelegate::setApplicationDelegate(delegate_);
    }
    void TearDown() override { TavrinStatusBarDelegate::setApplicationDelegate({}); }

    std::shared_ptr<FakeApplicationDelegate> delegate_;
    TavrinStatusBar statusBar_;
};

TEST_F(TavrinStatusBarTest, StartsHiddenAndShowsTheFixedItemsWithThePrefixUntilTheFirstOpening) {
    EXPECT_FALSE(statusBar_.isStatusBarOnDisplay());
    EXPECT_EQ(statusBar_.menu(), nullptr);

    statusBar_.enableStatusMenu();
    ASSERT_TRUE(statusBar_.isStatusBarOnDisplay());
    ASSERT_NE(statusBar_.statusItem(), nullptr);
    EXPECT_EQ(statusBar_.statusItem()->contextMenu(), statusBar_.menu());
    EXPECT_EQ(statusBar_.menu()->title(), "tavrin");
    EXPECT_FALSE(statusBar_.statusItem()->icon().isNull()) << "the bundle's tavrinPROStatusBar image";
    EXPECT_EQ(itemsOf(statusBar_.menu()), (std::vector<std::string>{"tavrin: Service: on (5.5.0) (disabled)",
                                                                    "-", "-", "Open Preferences..."}));
    for (const QAction* item : statusBar_.menu()->actions()) {
        EXPECT_TRUE(item->shortcut().isEmpty());
    }

    openMenu(statusBar_.menu());
    EXPECT_EQ(itemsOf(statusBar_.menu()).front(), "Service: on (5.5.0) (disabled)");

    // The service is switched off while the item is shown: the next opening says so.
    delegate_->running = false;
    EXPECT_EQ(itemsOf(statusBar_.menu()).front(), "Service: on (5.5.0) (disabled)");
    openMenu(statusBar_.menu());
    EXPECT_EQ(itemsOf(statusBar_.menu()),
              (std::vector<std::string>{"Service: off (5.5.0) (disabled)", "-", "-", "Open Preferences..."}));
}

TEST_F(TavrinStatusBarTest, ServiceLineSaysOffWithoutAnApplicationDelegate) {
    TavrinStatusBarDelegate::setApplicationDelegate({});
    statusBar_.enableStatusMenu();
    EXPECT_EQ(itemsOf(statusBar_.menu()).front(), "tavrin: Service: off (5.5.0) (disabled)");
}

TEST_F(TavrinStatusBarTest, PrintersAreListedNewestFirstDisabledWithOneSeparatorAboveOpenPreferences) {
    statusBar_.enableStatusMenu();
    statusBar_.addMenuItem("A");
    EXPECT_EQ(itemsOf(statusBar_.menu()),
              (std::vector<std::string>{"tavrin: Service: on (5.5.0) (disabled)", "-", "-", "A (disabled)",
                                        "-", "Open Preferences..."}));
    statusBar_.addMenuItem("B");
    statusBar_.addMenuItem("C & D");
    openMenu(statusBar_.menu());
    EXPECT_EQ(itemsOf(statusBar_.menu()),
              (std::vector<std::string>{"Service: on (5.5.0) (disabled)", "-", "-", "C & D (disabled)",
                                        "B (disabled)", "A (disabled)", "-", "Open Preferences..."}));
    // "&" is shown as written, not taken as a keyboard mnemonic.
    EXPECT_EQ(statusBar_.menu()->actions().at(3)->text(), "C && D");
}

TEST_F(TavrinStatusBarTest, ATitleAlreadyInTheMenuGetsNoLineOfItsOwn) {
    statusBar_.enableStatusMenu();
    statusBar_.addMenuItem("Office");
    const auto before = itemsOf(statusBar_.menu());
    for (const char* title : {"Office", "Open Preferences...", "tavrin: Service: on (5.5.0)"}) {
        statusBar_.addMenuItem(title);
        EXPECT_EQ(itemsOf(statusBar_.menu()), before) << title;
    }
    // Titles compare exactly: another case is another printer.
    statusBar_.addMenuItem("office");
    EXPECT_EQ(itemsOf(statusBar_.menu()).at(3), "office (disabled)");

    EXPECT_TRUE(statusBar_.menuItemExistsFor("Open Preferences..."));
    EXPECT_FALSE(statusBar_.menuItemExistsFor("OFFICE"));
    statusBar_.disableStatusMenu();
    EXPECT_FALSE(statusBar_.menuItemExistsFor("Open Preferences..."));
}

// Whenever the item shows, its menu lists the printers: hiding keeps them, and a printer listed while
// hidden shows with the item.
TEST_F(TavrinStatusBarTest, PrintersListedStayListedWhileHiddenAndShowWithTheItem) {
    const std::vector<std::string> fixed{"tavrin: Service: on (5.5.0) (disabled)", "-", "-",
                                         "Open Preferences..."};
    statusBar_.enableStatusMenu();
    statusBar_.addMenuItem("A");
    statusBar_.disableStatusMenu();
    EXPECT_FALSE(statusBar_.isStatusBarOnDisplay());
    EXPECT_EQ(statusBar_.statusItem(), nullptr);
    statusBar_.addMenuItem("B");
    statusBar_.addMenuItem("A");
    EXPECT_EQ(statusBar_.menu(), nullptr);
    EXPECT_FALSE(statusBar_.menuItemExistsFor("A")) << "no menu while hidden";

    statusBar_.enableStatusMenu();
    EXPECT_EQ(itemsOf(statusBar_.menu()),
              (std::vector<std::string>{"tavrin: Service: on (5.5.0) (disabled)", "-", "-", "B (disabled)",
                                        "A (disabled)", "-", "Open Preferences..."}));

    // Removing the lines keeps the shown item; the printers listed next are the only ones.
    const QSystemTrayIcon* item = statusBar_.statusItem();
    statusBar_.removeMenuItems();
    EXPECT_EQ(statusBar_.statusItem(), item);
    EXPECT_EQ(statusBar_.statusItem()->contextMenu(), statusBar_.menu());
    EXPECT_EQ(itemsOf(statusBar_.menu()), fixed);
    statusBar_.addMenuItem("C");
    statusBar_.disableStatusMenu();
    statusBar_.enableStatusMenu();
    EXPECT_EQ(itemsOf(statusBar_.menu()),
              (std::vector<std::string>{"tavrin: Service: on (5.5.0) (disabled)", "-", "-", "C (disabled)",
                                        "-", "Open Preferences..."}));

    statusBar_.disableStatusMenu();
    statusBar_.removeMenuItems();
    statusBar_.enableStatusMenu();
    EXPECT_EQ(itemsOf(statusBar_.menu()), fixed);
}

// A name is shown as one line of plain text, in the order it is stored: direction controls dropped,
// tabs and line breaks as spaces, "&" as written. Look-ups keep the name as it was listed.
TEST_F(TavrinStatusBarTest, NamesShowAsOnePlainLineInTheirStoredOrder) {
    const std::vector<std::pair<QString, std::string>> cases{
        {QStringLiteral("\u202EFDP.exe"), "FDP.exe"},
        {QStringLiteral("\u2067Isolated\u2069 name"), "Isolated name"},
        {QStringLiteral("Tab\tCut"), "Tab Cut"},
        {QStringLiteral("Line\nBreak"), "Line Break"},
        {QStringLiteral("Hall & Inkjet"), "Hall & Inkjet"},
        {QStringLiteral("<b>Bold</b>"), "<b>Bold</b>"},
    };
    statusBar_.enableStatusMenu();
    for (const auto& [name, shown] : cases) {
        statusBar_.addMenuItem(name);
        const QAction* line = statusBar_.menu()->actions().at(3);
        EXPECT_EQ(TavrinStatusBar::titleOf(line).toStdString(), shown) << name.toStdString();
        EXPECT_TRUE(statusBar_.menuItemExistsFor(name)) << name.toStdString();
    }
    EXPECT_EQ(statusBar_.menu()->actions().at(4)->text(), "Hall && Inkjet") << "no keyboard mnemonic";
}

// The menu shows both separators below the service line, and the service line, which has no action,
// is disabled: it does not light up under the pointer nor take a click.
TEST_F(TavrinStatusBarTest, BothSeparatorsTakeTheirPlaceAndTheServiceLineIsDisabled) {
    statusBar_.enableStatusMenu();
    statusBar_.addMenuItem("A");
    for (int opening = 0; opening < 2; ++opening) {
        const QList<QAction*> items = statusBar_.menu()->actions();
        const QRect first = statusBar_.menu()->actionGeometry(items.at(1));
        const QRect second = statusBar_.menu()->actionGeometry(items.at(2));
        EXPECT_GT(first.height(), 0);
        EXPECT_GT(second.height(), 0);
        EXPECT_GE(second.top(), first.bottom()) << "one below the other";
        EXPECT_FALSE(items.at(0)->isEnabled()) << "the service line";
        openMenu(statusBar_.menu());
    }
}

// A menu longer than the screen scrolls in one column, rather than spreading over columns that run past
// the screen's edge with "Open Preferences..." in the last.
TEST_F(TavrinStatusBarTest, AMenuLongerThanTheScreenScrollsInOneColumn) {
    statusBar_.enableStatusMenu();
    statusBar_.addMenuItem("Printer 000");
    const int oneColumn = statusBar_.menu()->sizeHint().width();
    for (int i = 1; i < 300; ++i) {
        statusBar_.addMenuItem(QStringLiteral("Printer %1").arg(i, 3, 10, QLatin1Char('0')));
    }
    EXPECT_LE(statusBar_.menu()->sizeHint().width(), oneColumn + 8);
}

TEST_F(TavrinStatusBarTest, ShowingTwiceKeepsOneItemAndHidingWhileHiddenOnlyLogs) {
    ::testing::internal::CaptureStderr();
    statusBar_.enableStatusMenu();
    statusBar_.addMenuItem("A");
    const QSystemTrayIcon* item = statusBar_.statusItem();
    statusBar_.enableStatusMenu();
    EXPECT_EQ(statusBar_.statusItem(), item);
    EXPECT_TRUE(statusBar_.menuItemExistsFor("A")) << "the shown menu is kept";
    statusBar_.disableStatusMenu();
    statusBar_.disableStatusMenu();
    const std::string log = ::testing::internal::GetCapturedStderr();

    auto count = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(count("Enabling status menu\n"), 2u) << log;
    EXPECT_EQ(count("Disabling status menu\n"), 2u) << log;
    EXPECT_NE(log.find("TavrinStatusBar:enableStatusMenu"), std::string::npos) << log;
}

TEST_F(TavrinStatusBarTest,
       OpenPreferencesReachesTheApplicationDelegateOfTheMomentAndTheServiceLineDoesNothing) {
    statusBar_.enableStatusMenu();
    auto later = std::make_shared<FakeApplicationDelegate>();
    TavrinStatusBarDelegate::setApplicationDelegate(later);
    statusBar_.menu()->actions().last()->trigger();
    EXPECT_EQ(later->openPreferencesCount, 1);
    EXPECT_EQ(delegate_->openPreferencesCount, 0);
    EXPECT_FALSE(statusBar_.menu()->actions().first()->isEnabled());
    statusBar_.menu()->actions().first()->trigger();
    EXPECT_EQ(later->openPreferencesCount, 1);
}

}  // namespace
}  // namespace tavrin
