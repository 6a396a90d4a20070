#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;
class QCheckBox;
class QComboBox;
class QProgressBar;
class QStackedWidget;
class QListView;
class QMessageBox;
class QProgressDialog;
class QDialog;

namespace corvane {

class corvaneFrontEndPref;
class ListTableModel;

// A window-modal alert of the panel; its buttons answer 1000 (the first) and
// 1001 (the second).
struct Alert {
    QString message;
    QString informativeText;
    QString firstButton = "OK";
    QString secondButton; // none when empty
};

// The panel's window, bound to the controller: it shows the controller's
// properties and sends the user's controls to it.
class PreferencesWindow : public QWidget {
    Q_OBJECT
  public:
    static constexpr int firstButton = 1000;
    static constexpr int secondButton = 1001;

    explicit PreferencesWindow(corvaneFrontEndPref& controller, QWidget* parent = nullptr);
    ~PreferencesWindow() override;

    // Shows an alert as a sheet on this window; done gets 1000 or 1001.
    QMessageBox* showAlert(const Alert& alert, std::function<void(int)> done = {});
    // Brings the window to the front (a second start of the program).
    void raiseWindow();

    static QIcon programIcon();

  private:
    QWidget* makeAgentBox();
    QWidget* makeListsBox();
    QWidget* makeSettingsBox();
    QWidget* makeHeldDeletionsRow();
    void confirmHeldDeletions();
    void bind();
    void showLists();
    void showConnectionAlert();
    QWidget* makeAuthorizationBanner();
    void showAuthorizeDialog();
    void showApprovalDialog();
    void closeApprovalDialog();
    void showUpdateOffer(const QString& version, const QString& releaseNotes,
                         const QString& releaseNotesLink);
    void showUpdateProgress(const QString& text, qint64 done, qint64 total, bool cancellable);
    void closeUpdateProgress();

    corvaneFrontEndPref& controller_;
    ListTableModel* model_ = nullptr;
    QLabel* statusDot_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* lastSync_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    QLabel* spinnerText_ = nullptr;
    QPushButton* startStop_ = nullptr;
    QPushButton* syncNow_ = nullptr;
    QCheckBox* startAtLogin_ = nullptr;
    QStackedWidget* listsStack_ = nullptr;
    QListView* lists_ = nullptr;
    QLabel* emptyLists_ = nullptr;
    QComboBox* interval_ = nullptr;
    QCheckBox* updateAutomatically_ = nullptr;
    QPushButton* checkForUpdates_ = nullptr;
    QLabel* version_ = nullptr;
    QWidget* authorizationBanner_ = nullptr;
    QLabel* authorizationText_ = nullptr;
    QPushButton* authorize_ = nullptr;
    QWidget* heldDeletions_ = nullptr;
    QLabel* heldDeletionsText_ = nullptr;
    QPointer<QMessageBox> approvalDialog_;
    QPointer<QProgressDialog> updateProgress_;
    QPushButton* updateCancel_ = nullptr; // the progress dialog's, while it is up
};

} // namespace corvane
