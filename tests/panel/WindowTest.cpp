#include "PanelFixture.h"
#include "corvaneFrontEnd/PreferencesWindow.h"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace corvane {
namespace {

using testing::PanelFixture;
using testing::waitUntil;
using namespace std::chrono_literals;

QPushButton* button(QWidget& window, const QString& text) {
    for (auto* b : window.findChildren<QPushButton*>())
        if (b->text().remove('&') == text)
            return b;
    return nullptr;
}

TEST(PreferencesWindow, ShowsTheControllersStateAndSendsTheUsersChoices) {
    PanelFixture panel;
    panel.writeDatabase(
        Dict{{"auth_token", "t"},
             {"sync_interval", 10},
             {"lists", Dict{{"1", Dict{{"list_name", "work"}, {"sync_list", "NO"}}},
                            {"2", Dict{{"list_name", "Inbox"}, {"sync_list", "YES"}}}}}});
    corvaneFrontEndPref controller(panel.environment());
    PreferencesWindow window(controller);
    controller.mainViewDidLoad();
    window.show();
    ASSERT_TRUE(waitUntil(
        [&] { return controller.authorization() == corvaneFrontEndPref::Authorization::Valid; }));
    EXPECT_EQ(window.windowTitle(), "corvane");
    EXPECT_FALSE(window.windowIcon().pixmap(32, 32).isNull());

    auto* interval = window.findChild<QComboBox*>();
    ASSERT_NE(interval, nullptr);
    EXPECT_EQ(interval->currentText(), "10 minutes");

    // Sorted by name whatever the database's order; the box edits "sync_list".
    auto* lists = window.findChild<QListView*>();
    ASSERT_NE(lists, nullptr);
    QAbstractItemModel* model = lists->model();
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->index(0, 0).data().toString(), "Inbox");
    EXPECT_EQ(model->index(1, 0).data().toString(), "work");
    EXPECT_EQ(model->index(1, 0).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    ASSERT_TRUE(model->setData(model->index(1, 0), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(panel.storedDatabase().at({"lists", "1", "sync_list"})->stringOr(""), "YES");
    EXPECT_EQ(model->index(1, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);

    ASSERT_NE(button(window, "Start corvane"), nullptr);
    EXPECT_FALSE(button(window, "Sync Now")->isEnabled());
}

TEST(PreferencesWindow, AnEmptyTableSaysWhenListsWillAppear) {
    PanelFixture panel;
    panel.tokenAnswer = TokenCheck::NoAnswer;
    corvaneFrontEndPref controller(panel.environment());
    PreferencesWindow window(controller);
    controller.mainViewDidLoad();
    window.show();
    auto* stack = window.findChild<QStackedWidget*>();
    ASSERT_NE(stack, nullptr);
    auto* shown = qobject_cast<QLabel*>(stack->currentWidget());
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->text().startsWith("No lists yet"));
    // No connection: the alert is a sheet of the window, its button answers 1000.
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (alert = window.findChild<QMessageBox*>()) != nullptr; }));
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(alert->text().startsWith("You need an internet connection"));
    EXPECT_EQ(alert->buttons().size(), 1);
}

TEST(PreferencesWindow, AlertButtonsAnswer1000And1001) {
    PanelFixture panel;
    corvaneFrontEndPref controller(panel.environment());
    PreferencesWindow window(controller);
    window.show();
    for (const int which : {0, 1}) {
        int answer = 0;
        window.showAlert({"message", "details", "First", "Second"},
                         [&](int code) { answer = code; });
        QMessageBox* alert = nullptr;
        ASSERT_TRUE(
            waitUntil([&] { return (alert = window.findChild<QMessageBox*>()) != nullptr; }));
        QAbstractButton* pressed = nullptr;
        for (QAbstractButton* b : alert->buttons())
            if (b->text() == (which == 0 ? "First" : "Second"))
                pressed = b;
        ASSERT_NE(pressed, nullptr);
        pressed->click();
        EXPECT_TRUE(waitUntil([&] { return answer != 0; }));
        EXPECT_EQ(answer, which == 0 ? 1000 : 1001);
        waitUntil([&] { return window.findChild<QMessageBox*>() == nullptr; });
    }
}

QMessageBox* alertOf(PreferencesWindow& window) {
    QMessageBox* alert = nullptr;
    waitUntil([&] { return (alert = window.findChild<QMessageBox*>()) != nullptr; });
    return alert;
}

QAbstractButton* buttonOf(QMessageBox* alert, const QString& text) {
    for (QAbstractButton* b : alert->buttons())
        if (b->text() == text)
            return b;
    return nullptr;
}

TEST(PreferencesWindow, TheAuthorizationDialogsCarryTheirTextsAndAnswerTheController) {
    PanelFixture panel;
    panel.tokenAnswer = TokenCheck::Rejected;
    corvaneFrontEndPref controller(panel.environment());
    PreferencesWindow window(controller);
    controller.mainViewDidLoad();
    window.show();
    QMessageBox* first = alertOf(window);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->text(), "You need to authenticate this application to access your Remember "
                             "The Milk data.  Please click the button below.");
    EXPECT_EQ(first->informativeText(),
              "You will be redirected to your RTM account.  Please log in to allow this "
              "application access to your tasks.");
    ASSERT_NE(buttonOf(first, "Cancel"), nullptr);
    ASSERT_NE(buttonOf(first, "Authorize This Application"), nullptr);
    // Cancel: the banner offers the authorization again.
    buttonOf(first, "Cancel")->click();
    ASSERT_TRUE(waitUntil([&] { return window.findChild<QMessageBox*>() == nullptr; }));
    EXPECT_EQ(controller.authorization(), corvaneFrontEndPref::Authorization::Needed);
    QPushButton* authorize = button(window, "Authorize…");
    ASSERT_NE(authorize, nullptr);
    EXPECT_TRUE(authorize->isVisible());
    authorize->click();
    first = alertOf(window);
    ASSERT_NE(first, nullptr);
    // Nothing answers at the service's address here: the user is told, and
    // no page is opened.
    buttonOf(first, "Authorize This Application")->click();
    QMessageBox* failed = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            failed = window.findChild<QMessageBox*>();
            return failed != nullptr && buttonOf(failed, "Retry") != nullptr;
        },
        10s));
    EXPECT_EQ(failed->text(), "Remember The Milk could not be reached.");
    EXPECT_TRUE(panel.openedUrls.empty());
}

TEST(PreferencesWindow, TheSecondDialogClosesItselfWhenTheApprovalArrives) {
    PanelFixture panel;
    corvaneFrontEndPref controller(panel.environment());
    PreferencesWindow window(controller);
    window.show();
    emit controller.approvalRequested();
    QMessageBox* second = alertOf(window);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->text(), "You are almost finished authorizing! Click the button below to "
                              "complete the process.");
    EXPECT_NE(buttonOf(second, "Finish Authorization"), nullptr);
    EXPECT_NE(buttonOf(second, "Retry"), nullptr);
    emit controller.authorizationFinished();
    EXPECT_TRUE(waitUntil([&] { return window.findChild<QMessageBox*>() == nullptr; }));
    // Closed by the program, it answered nothing: no new dialog came up.
    testing::spin(std::chrono::milliseconds(100));
    EXPECT_EQ(window.findChild<QMessageBox*>(), nullptr);
}

TEST(PreferencesWindow, CheckForUpdatesFromABuildFolderSaysThereIsNothingToUpdate) {
    PanelFixture panel;
    corvaneFrontEndPref controller(panel.environment());
    PreferencesWindow window(controller);
    controller.mainViewDidLoad();
    window.show();
    ASSERT_TRUE(waitUntil(
        [&] { return controller.authorization() == corvaneFrontEndPref::Authorization::Valid; }));
    button(window, "Check for Updates Now")->click();
    QMessageBox* alert = alertOf(window);
    ASSERT_NE(alert, nullptr);
    // No installation in either place: the panel runs from its build folder.
    EXPECT_EQ(alert->text(), "corvane cannot update itself here.");
    EXPECT_TRUE(button(window, "Check for Updates Now")->isEnabled());
}

} // namespace
} // namespace corvane
