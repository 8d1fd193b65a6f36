// The printer table's model on its own: it keeps its rows and announces each change as the rows that
// came, went or changed, so that a view keeps its selection and repaints only what changed.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <map>

#include "common/PrinterConfig.h"
#include "tavrinPro/PrinterTableModel.h"

namespace tavrin {
namespace {

class PrinterTableModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "PrinterTableModelTest";
            static char* argv[] = {name, nullptr};
            static QCoreApplication application(argc, argv);
        }
    }

    std::shared_ptr<PrinterConfig> record(const std::string& name) {
        const auto found = shared_.find(name);
        if (found == shared_.end()) {
            return nullptr;
        }
        auto config = PrinterConfig::createSaveToFileWithName(name, "/tmp/" + name);
        config->setSharing(found->second);
        return config;
    }
    void setNames(const std::vector<std::string>& names) {
        for (const auto& name : names) {
            shared_.try_emplace(name, true);
        }
        model_.setPrinterNames(names);
    }
    std::vector<std::string> rows() {
        std::vector<std::string> names;
        for (int row = 0; row < model_.rowCount(); ++row) {
            names.push_back(
                model_.index(row, PrinterTableModel::printerNameColumn).data().toString().toStdString());
        }
        return names;
    }

    std::map<std::string, bool> shared_;
    PrinterTableModel model_{[this](const std::string& name) { return record(name); }};
};

// Each change of the catalogue arrives as runs of inserted and removed rows, never as a reset, and the
// rows end as the catalogue's names.
TEST_F(PrinterTableModelTest, NameChangesArriveAsInsertedAndRemovedRuns) {
    QSignalSpy inserted(&model_, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model_, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&model_, &QAbstractItemModel::modelReset);
    struct Case {
        std::vector<std::string> names;
        std::vector<std::pair<int, int>> inserted;  // first and last row of each run
        std::vector<std::pair<int, int>> removed;
    };
    const Case cases[] = {
        {{"a", "c", "e"}, {{0, 2}}, {}}, {{"a", "b", "c", "d", "e"}, {{1, 1}, {3, 3}}, {}},
        {{"a", "e"}, {}, {{1, 3}}},      {{"0", "a", "x", "y"}, {{0, 0}, {2, 3}}, {{2, 2}}},
        {{"0", "a", "x", "y"}, {}, {}},  {{}, {}, {{0, 3}}},
    };
    for (const Case& c : cases) {
        inserted.clear();
        removed.clear();
        setNames(c.names);
        EXPECT_EQ(rows(), c.names);
        std::vector<std::pair<int, int>> seenInserted;
        for (const auto& signal : inserted) {
            seenInserted.emplace_back(signal.at(1).toInt(), signal.at(2).toInt());
        }
        std::vector<std::pair<int, int>> seenRemoved;
        for (const auto& signal : removed) {
            seenRemoved.emplace_back(signal.at(1).toInt(), signal.at(2).toInt());
        }
        EXPECT_EQ(seenInserted, c.inserted) << c.names.size();
        EXPECT_EQ(seenRemoved, c.removed) << c.names.size();
    }
    EXPECT_EQ(reset.count(), 0);

    // Names in another order than the rows hold them cannot be told as runs: the model resets.
    setNames({"a", "b"});
    setNames({"b", "a"});
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(rows(), (std::vector<std::string>{"b", "a"}));
}

// A record that changed under a shown row is announced for that row alone; rows no view asked for are
// fetched when one does.
TEST_F(PrinterTableModelTest, ARecordChangeIsAnnouncedForItsRowOnly) {
    setNames({"a", "b", "c"});
    EXPECT_EQ(model_.index(0, 0).data(Qt::CheckStateRole), Qt::Checked);
    EXPECT_EQ(model_.index(1, 0).data(Qt::CheckStateRole), Qt::Checked);
    QSignalSpy changed(&model_, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model_, &QAbstractItemModel::modelReset);

    shared_["b"] = false;
    shared_["c"] = false;
    setNames({"a", "b", "c"});
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 1);
    EXPECT_EQ(changed.at(0).at(1).toModelIndex().row(), 1);
    EXPECT_EQ(model_.index(1, 0).data(Qt::CheckStateRole), Qt::Unchecked);
    EXPECT_EQ(model_.index(2, 0).data(Qt::CheckStateRole), Qt::Unchecked);
    EXPECT_EQ(model_.isSharedAt(2), std::optional<bool>(false));
    EXPECT_EQ(reset.count(), 0);

    // A name without a record shows unshared; a row out of range shows nothing.
    shared_.erase("a");
    model_.setPrinterNames({"a", "b", "c"});
    EXPECT_EQ(model_.index(0, 0).data(Qt::CheckStateRole), Qt::Unchecked);
    EXPECT_EQ(model_.isSharedAt(0), std::nullopt);
    EXPECT_EQ(model_.nameAt(3), std::nullopt);
    EXPECT_EQ(model_.rowOf("c"), 2);
    EXPECT_EQ(model_.rowOf("d"), -1);
}

// A click on a check box is handed on, not applied: the catalogue's owner decides.
TEST_F(PrinterTableModelTest, ACheckBoxClickIsHandedOn) {
    setNames({"a"});
    QSignalSpy requested(&model_, &PrinterTableModel::editRequested);
    EXPECT_TRUE(model_.setData(model_.index(0, 0), Qt::Unchecked, Qt::CheckStateRole));
    ASSERT_EQ(requested.count(), 1);
    EXPECT_EQ(requested.at(0).at(0).toInt(), 0);
    EXPECT_EQ(requested.at(0).at(1).toString(), QStringLiteral("enableSharing"));
    EXPECT_EQ(requested.at(0).at(2).toInt(), 0);
    EXPECT_EQ(model_.index(0, 0).data(Qt::CheckStateRole), Qt::Checked);
}

}  // namespace
}  // namespace tavrin
