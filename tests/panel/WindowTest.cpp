/*
 * Drives the preferences window with a real controller built on a PanelFixture, whose home folder,
 * database, token answer and agent program each test sets up first. Each test builds the fixture,
 * then the controller, then the window on that controller, and usually calls mainViewDidLoad
 * before show so the controller's loading reaches a window already attached to it. Results arrive
 * through the Qt event loop, so every check that follows asynchronous work polls with waitUntil
 * instead of reading a widget at once. Dialogs are found as QMessageBox children of the window and
 * answered by clicking their buttons. The tests then look for the effect in the controller, the
 * stored database or files on disk.
 */
#include "PanelFixture.h"
#include "corvaneFrontEnd/PreferencesWindow.h"
#include "database/SyncState.h"
#include "tests/calendar/CalendarTestSupport.h"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>

namespace corvane {
namespace {

using testing::PanelFixture;
using testing::waitUntil;
using namespace std::chrono_literals;

// Returns the first push button among all the window's descendants whose label equals text once
// the '&' mnemonic markers are removed, or nullptr; a label written "&Sync Now" matches "Sync
// Now".
QPushButton* button(QWidget& window, const QString& text) {
    for (auto* b : window.findChildren<QPushButton*>())
        if (b->text().remove('&') == text)
            return b;
    return nullptr;
}

TEST(PreferencesWindow, ShowsTheControllersStateAndSendsTheUsersChoices) {
    PanelFixture panel;
    // Lists are keyed by id with "work" under "1" and "Inbox" under "2"; sync_list holds the
    // strings YES and NO, and sync_interval 10 should read "10 minutes" in the combo box.
    panel.writeDatabase(
        Dict{{"auth_token", "t"},
             {"sync_interval", 10},
             {"lists", Dict{{"1", Dict{{"list_name", "work"}, {"sync_list", "NO"}}},
                            {"2", Dict{{"list_name", "Inbox"}, {"sync_list", "YES"}}}}}});
    corvaneFrontEndPref controller(panel.environment());
    PreferencesWindow window(controller);
    // Called after the window is built on the controller, so the window is already connected when
    // loading begins.
    controller.mainViewDidLoad();
    window.show();
    // Waiting for Valid lets the controller finish its token check before the window's contents
    // are read.
    ASSERT_TRUE(waitUntil(
        [&] { return controller.authorization() == corvaneFrontEndPref::Authorization::Valid; }));
    EXPECT_EQ(window.windowTitle(), "corvane");
    EXPECT_FALSE(window.windowIcon().pixmap(32, 32).isNull());

    // The test takes the first combo box in the window to be the interval choice.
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
    // Checking row 1 ("work", id "1") must write YES to the database on disk, which storedDatabase
    // reads back, and not only change the model.
    ASSERT_TRUE(model->setData(model->index(1, 0), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(panel.storedDatabase().at({"lists", "1", "sync_list"})->stringOr(""), "YES");
    EXPECT_EQ(model->index(1, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);

    // In this state the window offers Start corvane and keeps Sync Now disabled.
    ASSERT_NE(button(window, "Start corvane"), nullptr);
    EXPECT_FALSE(button(window, "Sync Now")->isEnabled());
}

TEST(PreferencesWindow, AnEmptyTableSaysWhenListsWillAppear) {
    PanelFixture panel;
    // NoAnswer leaves the token check without a reply, which the controller reports as a missing
    // connection.
    panel.tokenAnswer = TokenCheck::NoAnswer;
    corvaneFrontEndPref controller(panel.environment());
    PreferencesWindow window(controller);
    controller.mainViewDidLoad();
    window.show();
    // No database is written, so there are no lists and the stack shows its label page;
    // qobject_cast yields nullptr if the current page is not a QLabel.
    auto* stack = window.findChild<QStackedWidget*>();
    ASSERT_NE(stack, nullptr);
    auto* shown = qobject_cast<QLabel*>(stack->currentWidget());
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->text().startsWith("No lists yet"));
    // No connection: the alert is a sheet of the window, its button answers 1000.
    QMessageBox* alert = nullptr;
    // The alert appears asynchronously; the lambda keeps the box it found so it can be inspected
    // after the wait.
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
    // One round per button: which 0 presses "First" and expects 1000, which 1 presses "Second" and
    // expects 1001, that is 1000 plus the button's position.
    for (const int which : {0, 1}) {
        // No button answers 0, so answer != 0 shows that the callback has run.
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
        // Waits for the box to close before the next round so findChild cannot return the previous
        // alert; the outcome is not asserted.
        waitUntil([&] { return window.findChild<QMessageBox*>() == nullptr; });
    }
}

// Polls until the window has a QMessageBox child and returns it, or nullptr once waitUntil gives
// up; callers assert the result.
QMessageBox* alertOf(PreferencesWindow& window) {
    QMessageBox* alert = nullptr;
    waitUntil([&] { return (alert = window.findChild<QMessageBox*>()) != nullptr; });
    return alert;
}

// Compares the button text exactly, '&' included, unlike button(); nullptr when no button has that
// text.
QAbstractButton* buttonOf(QMessageBox* alert, const QString& text) {
    for (QAbstractButton* b : alert->buttons())
        if (b->text() == text)
            return b;
    return nullptr;
}

TEST(PreferencesWindow, TheAuthorizationDialogsCarryTheirTextsAndAnswerTheController) {
    PanelFixture panel;
    // A rejected token makes the controller open the first authorization dialog as it loads.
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
    // Cancel leaves authorization at Needed, and the window then shows an Authorize… button.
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
    // The request can take a while, hence the 10 s limit; requiring a Retry button keeps a
    // still-closing authorization dialog from being taken for the failure alert.
    ASSERT_TRUE(waitUntil(
        [&] {
            failed = window.findChild<QMessageBox*>();
            return failed != nullptr && buttonOf(failed, "Retry") != nullptr;
        },
        10s));
    EXPECT_EQ(failed->text(), "Remember The Milk could not be reached.");
    // The request never succeeded, so no page was passed on to be opened.
    EXPECT_TRUE(panel.openedUrls.empty());
}

TEST(PreferencesWindow, TheSecondDialogClosesItselfWhenTheApprovalArrives) {
    PanelFixture panel;
    corvaneFrontEndPref controller(panel.environment());
    PreferencesWindow window(controller);
    window.show();
    // Emitting the controller's signal directly brings up the second dialog without running any
    // authorization.
    emit controller.approvalRequested();
    QMessageBox* second = alertOf(window);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->text(), "You are almost finished authorizing! Click the button below to "
                              "complete the process.");
    EXPECT_NE(buttonOf(second, "Finish Authorization"), nullptr);
    EXPECT_NE(buttonOf(second, "Retry"), nullptr);
    // The window must close the dialog itself when this signal arrives.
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
    // The check runs only after authorization is Valid.
    button(window, "Check for Updates Now")->click();
    QMessageBox* alert = alertOf(window);
    ASSERT_NE(alert, nullptr);
    // No installation in either place: the panel runs from its build folder.
    EXPECT_EQ(alert->text(), "corvane cannot update itself here.");
    // After the check the button is enabled, so it can be pressed again.
    EXPECT_TRUE(button(window, "Check for Updates Now")->isEnabled());
}

// Returns the first QLabel among the window's descendants whose text begins with text, or nullptr;
// a prefix is enough to find a label whose later lines are not known.
QLabel* labelStartingWith(QWidget& window, const QString& text) {
    for (auto* l : window.findChildren<QLabel*>())
        if (l->text().startsWith(text))
            return l;
    return nullptr;
}

// Deletions the agent holds: the window says so, and its button lets them go
// through the agent's program once the user says Delete.
TEST(PreferencesWindow, HeldDeletionsAreShownAndConfirmedThroughTheAgentsProgram) {
    PanelFixture panel;
    // held carries one held-deletions entry naming "Inbox" with a count of 3, which the window
    // turns into the line checked below; confirmed is the same outcome with heldDeletions cleared.
    const SyncOutcome held{100, 110, {{"upload", ""}}, 0, 3, {{"100", "Inbox", 3}}};
    SyncOutcome confirmed = held;
    confirmed.heldDeletions.clear();
    // The state folder is made before the state file is written into it.
    std::filesystem::create_directories(panel.home() + "/state/corvane");
    ASSERT_TRUE(SyncState::write(panel.syncStatePath(), held));
    // confirmed.plist is the file the script copies over the state file.
    ASSERT_TRUE(SyncState::write(panel.home() + "/confirmed.plist", confirmed));
    // The agent's program, as far as the panel sees it: it notes its
    // arguments and rewrites the state file as --confirm-deletions does.
    const std::string agent = panel.home() + "/build/bin/" + panel.agentName;
    std::filesystem::create_directories(panel.home() + "/build/bin");
    testing::writeText(agent, "#!/bin/sh\necho \"$@\" >> '" + panel.home() + "/arguments'\ncp '" +
                                  panel.home() + "/confirmed.plist' '" + panel.syncStatePath() +
                                  "'\n");
    // owner_all gives the owner read, write and execute, so the panel can run the script as a
    // program.
    std::filesystem::permissions(agent, std::filesystem::perms::owner_all);

    corvaneFrontEndPref controller(panel.environment());
    PreferencesWindow window(controller);
    controller.mainViewDidLoad();
    window.show();
    const QString line = "3 deletions in \"Inbox\" held: confirm or restore the tasks";
    QLabel* shown = labelStartingWith(window, line);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text(), line);
    EXPECT_TRUE(shown->isVisible());
    // The button is found by its label, including the ellipsis character.
    QPushButton* confirm = button(window, "Confirm Deletions…");
    ASSERT_NE(confirm, nullptr);
    EXPECT_TRUE(confirm->isVisible());

    // Cancel runs nothing; Delete runs the agent's program.
    for (const char* answer : {"Cancel", "Delete"}) {
        confirm->click();
        QMessageBox* alert = alertOf(window);
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->text(), "Delete these tasks at Remember The Milk?");
        EXPECT_TRUE(alert->informativeText().startsWith(line));
        buttonOf(alert, answer)->click();
        ASSERT_TRUE(waitUntil([&] { return window.findChild<QMessageBox*>() == nullptr; }));
        // After Cancel the test waits 300 ms, long enough for a wrongly started run to write its
        // arguments, then checks that nothing ran and the line still shows.
        if (std::string_view(answer) == "Cancel") {
            testing::spin(300ms);
            EXPECT_FALSE(std::filesystem::exists(panel.home() + "/arguments"));
            EXPECT_TRUE(shown->isVisible());
        }
    }
    // Delete shows its effect when the panel rereads the rewritten state file and hides the line;
    // the 10 s limit leaves time to start the program.
    ASSERT_TRUE(waitUntil([&] { return !shown->isVisible(); }, 10s));
    EXPECT_FALSE(confirm->isVisible());
    // A single line holding only --confirm-deletions: the Delete round ran the program once and
    // Cancel never did.
    EXPECT_EQ(testing::readText(panel.home() + "/arguments"), "--confirm-deletions\n");

    // Held again after a sync; the program is gone: the user is told.
    ASSERT_TRUE(SyncState::write(panel.syncStatePath(), held));
    // The SyncEnded notification makes the panel reread the state file, which holds the deletions
    // again.
    panel.post("SyncEnded");
    ASSERT_TRUE(waitUntil([&] { return shown->isVisible(); }));
    // The program is removed only after the line is back, so the next Delete cannot start it.
    std::filesystem::remove(agent);
    confirm->click();
    buttonOf(alertOf(window), "Delete")->click();
    QMessageBox* failed = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        failed = window.findChild<QMessageBox*>();
        return failed != nullptr && failed->text() == "The deletions were not confirmed.";
    }));
    // The details name the exact path the panel tried to run, the script's path under build/bin.
    EXPECT_EQ(failed->informativeText().toStdString(), "corvane could not run " + agent);
    // A failed run leaves the held line showing.
    EXPECT_TRUE(shown->isVisible());
}

// The agent rewrites its state file between cycles too: the window follows
// it without a notification.
TEST(PreferencesWindow, TheHeldDeletionsLineFollowsTheStateFile) {
    PanelFixture panel;
    // none holds no deletions; held adds two entries, 3 in "Inbox" and 1 in "Work", which the
    // window shows one per line, with "deletion" singular for a count of 1.
    const SyncOutcome none{100, 110, {{"upload", ""}}, 0, 3, {}};
    SyncOutcome held = none;
    held.heldDeletions = {{"100", "Inbox", 3}, {"101", "Work", 1}};
    std::filesystem::create_directories(panel.home() + "/state/corvane");
    ASSERT_TRUE(SyncState::write(panel.syncStatePath(), none));
    corvaneFrontEndPref controller(panel.environment());
    PreferencesWindow window(controller);
    controller.mainViewDidLoad();
    window.show();
    // With nothing held, the last-sync line shows and the confirm button stays hidden.
    ASSERT_NE(labelStartingWith(window, "Last synced"), nullptr);
    EXPECT_TRUE(labelStartingWith(window, "Last synced")->isVisible());
    QPushButton* confirm = button(window, "Confirm Deletions…");
    ASSERT_NE(confirm, nullptr);
    EXPECT_FALSE(confirm->isVisible());

    // Only the file changes here and no notification is posted, so the wait itself is the check.
    ASSERT_TRUE(SyncState::write(panel.syncStatePath(), held));
    ASSERT_TRUE(waitUntil([&] { return confirm->isVisible(); }));
    QLabel* shown = labelStartingWith(window, "3 deletions");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text(), "3 deletions in \"Inbox\" held: confirm or restore the tasks\n"
                             "1 deletion in \"Work\" held: confirm or restore the tasks");
    // Writing none again hides both the button and the line.
    ASSERT_TRUE(SyncState::write(panel.syncStatePath(), none));
    EXPECT_TRUE(waitUntil([&] { return !confirm->isVisible(); }));
    EXPECT_FALSE(shown->isVisible());
}

} // namespace
} // namespace corvane
