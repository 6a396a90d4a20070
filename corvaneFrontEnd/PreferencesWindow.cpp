/*
 * Builds the preferences window in code and keeps it in step with the controller. Each make method
 * creates one section and stores the widgets that must change later. bind() then connects
 * controller signals to small refresh lambdas and runs each lambda once, so the widgets show the
 * current state before any signal arrives. User actions go back through the controller's setters
 * and click handlers. Dialogs are window-modal and return at once; answers come back through the
 * callback given to showAlert, as firstButton or secondButton.
 */
#include "PreferencesWindow.h"

#include "ListTableModel.h"
#include "corvaneFrontEndPref.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace corvane {

namespace {

// Returns a rich-text span holding one large character in the color's name, which the status label
// draws as a dot.
QString dot(const QColor& color) {
    return QString("<span style=\"color:%1; font-size:large\">\u25CF</span>").arg(color.name());
}

} // namespace

// Gathers the resource icons at every listed size into one QIcon, so each use (the window icon,
// the 48-pixel logo, the 64-pixel dialog images) draws from its nearest size.
QIcon PreferencesWindow::programIcon() {
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QString(":/icons/%1x%1/apps/corvane.png").arg(size), QSize(size, size));
    return icon;
}

PreferencesWindow::PreferencesWindow(corvaneFrontEndPref& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
    setWindowTitle("corvane");
    setWindowIcon(programIcon());

    auto* heading = new QLabel("<b>corvane</b>");
    // Scaling the label's own font keeps the heading relative to the platform default: a 10 pt
    // font becomes 15 pt.
    QFont big = heading->font();
    big.setPointSizeF(big.pointSizeF() * 1.5);
    heading->setFont(big);
    auto* subtitle = new QLabel("Keeps your Remember The Milk lists and your calendars in step.");
    subtitle->setWordWrap(true);
    auto* logo = new QLabel;
    logo->setPixmap(programIcon().pixmap(48, 48));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(heading);
    titles->addWidget(subtitle);
    auto* header = new QHBoxLayout;
    header->addWidget(logo, 0, Qt::AlignTop);
    header->addLayout(titles, 1);

    // Created here rather than in a section, because it sits at the bottom of the window; bind()
    // fills it. Disabled so that it is drawn dimmed.
    version_ = new QLabel;
    version_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    version_->setEnabled(false);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addWidget(makeAuthorizationBanner());
    layout->addWidget(makeAgentBox());
    // Stretch factor 1 gives the lists box all the spare height.
    layout->addWidget(makeListsBox(), 1);
    layout->addWidget(makeSettingsBox());
    layout->addWidget(version_, 0, Qt::AlignRight);
    // Must come after the make calls, because bind() reads and connects the widgets they stored.
    bind();

    // Sized in ems so the window scales with the font: a 10-pixel 'M' opens it at 480 by 480.
    const int em = fontMetrics().horizontalAdvance('M');
    resize(48 * em, 48 * em);
}

PreferencesWindow::~PreferencesWindow() = default;

QWidget* PreferencesWindow::makeAuthorizationBanner() {
    authorizationBanner_ = new QFrame;
    // The member holds the banner as a plain widget; the cast reaches QFrame's calls, and it holds
    // because the object was just made as a QFrame.
    auto* frame = static_cast<QFrame*>(authorizationBanner_);
    frame->setFrameShape(QFrame::StyledPanel);
    // Without auto-fill, the palette's Window color would not paint the background.
    frame->setAutoFillBackground(true);
    QPalette palette = frame->palette();
    palette.setColor(QPalette::Window, QColor(0xff, 0xf4, 0xce));
    palette.setColor(QPalette::WindowText, QColor(0x3b, 0x2f, 0x00));
    frame->setPalette(palette);
    authorizationText_ = new QLabel;
    authorizationText_->setWordWrap(true);
    authorize_ = new QPushButton("&Authorize…");
    auto* layout = new QHBoxLayout(frame);
    layout->addWidget(authorizationText_, 1);
    layout->addWidget(authorize_, 0, Qt::AlignVCenter);
    // Stays hidden until showAuthorization in bind() finds a non-empty message.
    frame->hide();
    return frame;
}

QWidget* PreferencesWindow::makeAgentBox() {
    auto* box = new QGroupBox("Background sync");
    statusDot_ = new QLabel;
    status_ = new QLabel;
    status_->setWordWrap(true);
    lastSync_ = new QLabel;
    lastSync_->setWordWrap(true);
    lastSync_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lastSync_->hide();
    spinner_ = new QProgressBar;
    // A 0..0 range turns the bar into a busy indicator, with no value to keep up to date.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    // Kept small: five ems wide and about half a line high, so a 16-pixel line gives a 10-pixel
    // bar.
    spinner_->setMaximumWidth(fontMetrics().horizontalAdvance("MMMMM"));
    spinner_->setMaximumHeight(fontMetrics().height() / 2 + 2);
    spinnerText_ = new QLabel("Syncing…");
    // Both stay hidden until showSyncing in bind() finds the controller syncing.
    spinner_->hide();
    spinnerText_->hide();
    // Its label comes from the controller's buttonStatusLabel in bind().
    startStop_ = new QPushButton;
    syncNow_ = new QPushButton("&Sync Now");
    startAtLogin_ = new QCheckBox("Start corvane when I &log in");

    // The last sync's line and the held deletions sit under the status text,
    // past the dot.
    auto* statusRow = new QGridLayout;
    // Column 0 holds only the dot, so the rows below, which span columns 1 to 3, line up with the
    // status text.
    statusRow->addWidget(statusDot_, 0, 0);
    statusRow->addWidget(status_, 0, 1);
    statusRow->addWidget(spinnerText_, 0, 2);
    statusRow->addWidget(spinner_, 0, 3);
    statusRow->addWidget(lastSync_, 1, 1, 1, 3);
    statusRow->addWidget(makeHeldDeletionsRow(), 2, 1, 1, 3);
    // Stretching the status column pushes the syncing label and the spinner to the right edge.
    statusRow->setColumnStretch(1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(startAtLogin_, 1);
    buttons->addWidget(syncNow_);
    buttons->addWidget(startStop_);
    auto* layout = new QVBoxLayout(box);
    layout->addLayout(statusRow);
    layout->addLayout(buttons);
    return box;
}

// Deletions the agent holds wait for the user: said in the agent's box, with
// the button that lets them go.
QWidget* PreferencesWindow::makeHeldDeletionsRow() {
    heldDeletions_ = new QWidget;
    heldDeletionsText_ = new QLabel;
    heldDeletionsText_->setWordWrap(true);
    heldDeletionsText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A fixed WindowText color marks the held deletions as a warning.
    QPalette palette = heldDeletionsText_->palette();
    palette.setColor(QPalette::WindowText, QColor(0xb0, 0x2a, 0x1e));
    heldDeletionsText_->setPalette(palette);
    // The button is not stored, because only its click is used.
    auto* confirm = new QPushButton("&Confirm Deletions…");
    auto* layout = new QHBoxLayout(heldDeletions_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(heldDeletionsText_, 1);
    layout->addWidget(confirm, 0, Qt::AlignVCenter);

    // Text and visibility come from the same controller string: an empty string means nothing is
    // held, and the whole row hides, button included.
    auto show = [this] {
        heldDeletionsText_->setText(controller_.heldDeletionsText());
        heldDeletions_->setVisible(!controller_.heldDeletionsText().isEmpty());
    };
    connect(&controller_, &corvaneFrontEndPref::heldDeletionsChanged, this, show);
    // Run once so the row starts in the right state before any signal arrives.
    show();
    connect(confirm, &QPushButton::clicked, this, &PreferencesWindow::confirmHeldDeletions);
    connect(&controller_, &corvaneFrontEndPref::deletionsNotConfirmed, this,
            [this](const QString& message) {
                // A single OK button and no callback: the alert only informs.
                showAlert({"The deletions were not confirmed.", message, "OK", {}});
            });
    return heldDeletions_;
}

void PreferencesWindow::confirmHeldDeletions() {
    showAlert({"Delete these tasks at Remember The Milk?",
               controller_.heldDeletionsText() +
                   "\n\nThey were removed from the calendar. To keep them, restore them in the "
                   "calendar instead.",
               "Delete", "Cancel"},
              [this](int code) {
                  // Only Delete confirms; Cancel or any other way of closing leaves the deletions
                  // held.
                  if (code == firstButton)
                      controller_.confirmDeletionsButtonClicked();
              });
}

QWidget* PreferencesWindow::makeListsBox() {
    auto* box = new QGroupBox("Lists to sync");
    // The model is parented to the window. The view reaches it through a sort proxy, so the view's
    // row numbers differ from the controller's; the proxy maps setData back to source rows.
    model_ = new ListTableModel(controller_, this);
    auto* sorted = new QSortFilterProxyModel(this);
    sorted->setSourceModel(model_);
    sorted->setSortCaseSensitivity(Qt::CaseInsensitive);
    sorted->setSortLocaleAware(true);
    // Dynamic sorting is on by default, so this single call keeps the rows ordered by display name
    // as the array changes.
    sorted->sort(0);
    lists_ = new QListView;
    lists_->setModel(sorted);
    lists_->setUniformItemSizes(true);
    lists_->setSpacing(2);
    lists_->setAlternatingRowColors(true);
    lists_->setAccessibleName("Lists to sync");
    emptyLists_ = new QLabel("No lists yet: they appear after the first sync.");
    emptyLists_->setAlignment(Qt::AlignCenter);
    emptyLists_->setWordWrap(true);
    emptyLists_->setEnabled(false);
    // Its page is chosen by showLists(): the view, or the placeholder label when the array is
    // empty.
    listsStack_ = new QStackedWidget;
    listsStack_->addWidget(lists_);
    listsStack_->addWidget(emptyLists_);
    auto* hint = new QLabel("Each ticked list gets a calendar of its own.");
    hint->setEnabled(false);
    hint->setWordWrap(true);
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(listsStack_, 1);
    layout->addWidget(hint);
    return box;
}

QWidget* PreferencesWindow::makeSettingsBox() {
    auto* box = new QGroupBox("Settings");
    interval_ = new QComboBox;
    updateAutomatically_ = new QCheckBox("Check for &updates every day");
    checkForUpdates_ = new QPushButton("Check for Updates &Now");
    auto* intervalLabel = new QLabel("Sync &every:");
    // The buddy lets the label's mnemonic move focus to the combo box.
    intervalLabel->setBuddy(interval_);
    auto* intervalRow = new QHBoxLayout;
    intervalRow->addWidget(intervalLabel);
    intervalRow->addWidget(interval_);
    intervalRow->addStretch(1);
    auto* updateRow = new QHBoxLayout;
    updateRow->addWidget(updateAutomatically_, 1);
    updateRow->addWidget(checkForUpdates_);
    auto* layout = new QVBoxLayout(box);
    layout->addLayout(intervalRow);
    layout->addLayout(updateRow);
    return box;
}

void PreferencesWindow::bind() {
    corvaneFrontEndPref* c = &controller_;
    // One lambda serves three signals, because the status text, the button label and the running
    // state each touch several widgets.
    auto showStatus = [this] {
        status_->setText(controller_.statusLabel());
        const bool running = controller_.agentRunning();
        statusDot_->setText(dot(running ? QColor(0x2e, 0xa0, 0x43) : QColor(0x9a, 0x9a, 0x9a)));
        startStop_->setText(controller_.buttonStatusLabel());
        // Sync Now is offered only while the agent runs.
        syncNow_->setEnabled(running);
    };
    connect(c, &corvaneFrontEndPref::statusLabelChanged, this, showStatus);
    connect(c, &corvaneFrontEndPref::buttonStatusLabelChanged, this, showStatus);
    connect(c, &corvaneFrontEndPref::agentRunningChanged, this, showStatus);
    showStatus();
    // Clicks go straight to the controller; the window redraws only when the controller's signals
    // arrive.
    connect(startStop_, &QPushButton::clicked, c, &corvaneFrontEndPref::startButtonClicked);
    connect(syncNow_, &QPushButton::clicked, c, &corvaneFrontEndPref::syncNowButtonClicked);

    auto showSyncing = [this] {
        spinner_->setVisible(controller_.syncing());
        spinnerText_->setVisible(controller_.syncing());
    };
    connect(c, &corvaneFrontEndPref::syncingChanged, this, showSyncing);
    showSyncing();
    auto showLastSync = [this] {
        lastSync_->setText(controller_.lastSyncText());
        lastSync_->setVisible(!controller_.lastSyncText().isEmpty());
        // A failure is worth the user's eye; a success is background.
        QPalette palette = lastSync_->palette();
        palette.setColor(QPalette::WindowText,
                         controller_.lastSyncFailed()
                             ? QColor(0xb0, 0x2a, 0x1e)
                             : this->palette().color(QPalette::PlaceholderText));
        lastSync_->setPalette(palette);
    };
    connect(c, &corvaneFrontEndPref::lastSyncTextChanged, this, showLastSync);
    showLastSync();

    auto showStartAtLogin = [this] { startAtLogin_->setChecked(controller_.startAtLogin()); };
    connect(c, &corvaneFrontEndPref::startAtLoginChanged, this, showStartAtLogin);
    showStartAtLogin();
    // Bound to clicked, not toggled: setChecked in showStartAtLogin does not emit clicked, so a
    // controller change never echoes back. The setter runs before the handler, so the handler sees
    // the new value.
    connect(startAtLogin_, &QCheckBox::clicked, this, [this](bool checked) {
        controller_.setStartAtLogin(checked);
        controller_.startAtLoginCheckboxClicked();
    });

    auto showUpdateAutomatically = [this] {
        updateAutomatically_->setChecked(controller_.updateAutomatically());
    };
    connect(c, &corvaneFrontEndPref::updateAutomaticallyChanged, this, showUpdateAutomatically);
    showUpdateAutomatically();
    connect(updateAutomatically_, &QCheckBox::clicked, this, [this](bool checked) {
        controller_.setUpdateAutomatically(checked);
        controller_.updateAutomaticallyCheckboxClicked();
    });
    connect(checkForUpdates_, &QPushButton::clicked, c, &corvaneFrontEndPref::checkForUpdatesNow);
    // Checking for updates is possible only from Idle. The progress dialog closes both in Idle
    // (done or cancelled) and in Offered, where the offer dialog takes over.
    connect(c, &corvaneFrontEndPref::updateStateChanged, this, [this] {
        using UpdateState = corvaneFrontEndPref::UpdateState;
        const UpdateState state = controller_.updateState();
        checkForUpdates_->setEnabled(state == UpdateState::Idle);
        if (state == UpdateState::Idle || state == UpdateState::Offered)
            closeUpdateProgress();
    });
    connect(c, &corvaneFrontEndPref::updateFound, this, &PreferencesWindow::showUpdateOffer);
    connect(c, &corvaneFrontEndPref::updateProgressed, this,
            &PreferencesWindow::showUpdateProgress);
    connect(c, &corvaneFrontEndPref::updateFinished, this,
            [this](const QString& message, const QString& informative) {
                showAlert({message, informative, "OK", {}});
            });

    auto showIntervals = [this] {
        // The blocker keeps clearing and refilling from emitting the combo box's own signals.
        const QSignalBlocker quiet(interval_);
        interval_->clear();
        interval_->addItems(controller_.syncIntervalList());
        // If the current value is not in the list, findText gives -1 and nothing is shown as
        // selected.
        interval_->setCurrentIndex(interval_->findText(controller_.syncValue()));
    };
    connect(c, &corvaneFrontEndPref::syncIntervalListChanged, this, showIntervals);
    connect(c, &corvaneFrontEndPref::syncValueChanged, this, [this] {
        const QSignalBlocker quiet(interval_);
        interval_->setCurrentIndex(interval_->findText(controller_.syncValue()));
    });
    showIntervals();
    // activated fires only on a user's choice, never on the setCurrentIndex calls above.
    connect(interval_, &QComboBox::activated, this, [this](int index) {
        controller_.setSyncValue(interval_->itemText(index));
        controller_.syncIntervalValueChanged(interval_->itemText(index));
    });

    auto showVersion = [this] {
        // An empty version leaves the label blank rather than showing a bare "Version ".
        version_->setText(controller_.versionNumber().isEmpty()
                              ? QString()
                              : "Version " + controller_.versionNumber());
    };
    connect(c, &corvaneFrontEndPref::versionNumberChanged, this, showVersion);
    showVersion();

    // Each change of the array also switches between the view and the empty placeholder.
    connect(c, &corvaneFrontEndPref::listArrayChanged, this, &PreferencesWindow::showLists);
    showLists();
    connect(c, &corvaneFrontEndPref::connectionNeeded, this,
            &PreferencesWindow::showConnectionAlert);

    // An empty message hides the banner. The Authorize button appears only in the Needed and
    // NoConnection states, so the other states can show a message without the button.
    auto showAuthorization = [this] {
        const QString message = controller_.authorizationMessage();
        authorizationText_->setText(message);
        authorizationBanner_->setVisible(!message.isEmpty());
        using Authorization = corvaneFrontEndPref::Authorization;
        const auto state = controller_.authorization();
        authorize_->setVisible(state == Authorization::Needed ||
                               state == Authorization::NoConnection);
    };
    connect(c, &corvaneFrontEndPref::authorizationChanged, this, showAuthorization);
    showAuthorization();
    connect(authorize_, &QPushButton::clicked, this, &PreferencesWindow::showAuthorizeDialog);
    // The controller may also ask for the dialog itself, with the same effect as clicking the
    // banner's button.
    connect(c, &corvaneFrontEndPref::authorizationNeeded, this,
            &PreferencesWindow::showAuthorizeDialog);
    connect(c, &corvaneFrontEndPref::approvalRequested, this,
            &PreferencesWindow::showApprovalDialog);
    connect(c, &corvaneFrontEndPref::authorizationFinished, this,
            &PreferencesWindow::closeApprovalDialog);
    connect(c, &corvaneFrontEndPref::authorizationFailed, this,
            [this](const QString& message, const QString& informative) {
                // Retry comes back as firstButton through alertDidEnd, the same handler the
                // authorize dialog uses.
                showAlert({message, informative, "Retry", "Cancel"},
                          [this](int code) { controller_.alertDidEnd(code); });
            });
}

void PreferencesWindow::showLists() {
    // The casts give both branches one pointer type; a QLabel* and a QListView* have no common
    // type in a conditional.
    listsStack_->setCurrentWidget(controller_.listArray().isEmpty()
                                      ? static_cast<QWidget*>(emptyLists_)
                                      : static_cast<QWidget*>(lists_));
}

void PreferencesWindow::showConnectionAlert() {
    showAlert({"You need an internet connection to authorize this program to access your "
               "Remember The Milk Data",
               "Please re-open this program when you are connected to the internet in order to "
               "authorize this program",
               "OK",
               {}});
}

void PreferencesWindow::showAuthorizeDialog() {
    showAlert({"You need to authenticate this application to access your Remember The Milk "
               "data.  Please click the button below.",
               "You will be redirected to your RTM account.  Please log in to allow this "
               "application access to your tasks.",
               "Authorize This Application", "Cancel"},
              [this](int code) { controller_.alertDidEnd(code); });
}

// The box is kept so closeApprovalDialog can dismiss it. Its answer goes to alertDidEnd1, not to
// the handler the other alerts use.
void PreferencesWindow::showApprovalDialog() {
    approvalDialog_ = showAlert({"You are almost finished authorizing! Click the button below to "
                                 "complete the process.",
                                 "", "Finish Authorization", "Retry"},
                                [this](int code) { controller_.alertDidEnd1(code); });
}

void PreferencesWindow::closeApprovalDialog() {
    // Approved in the browser and noticed without "Finish Authorization".
    if (!approvalDialog_)
        return;
    // It is marked answered before closing, so showAlert's finished handler reports no button to
    // the controller.
    approvalDialog_->setProperty("answered", true);
    approvalDialog_->close();
}

void PreferencesWindow::showUpdateOffer(const QString& version, const QString& releaseNotes,
                                        const QString& releaseNotesLink) {
    // The dialog deletes itself on close. It is window-modal and opened with open(), so this
    // method returns at once and the answer comes through finished.
    auto* dialog = new QDialog(this);
    dialog->setObjectName("updateOffer");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle("Software Update");
    auto* heading = new QLabel("<b>A new version of corvane is available.</b>");
    // Both versions are HTML-escaped because the label may render its text as rich text.
    auto* question =
        new QLabel(QString("corvane %1 is available; you have %2. Install it now? "
                           "corvane restarts when it is done.")
                       .arg(version.toHtmlEscaped(), controller_.versionNumber().toHtmlEscaped()));
    question->setWordWrap(true);
    auto* notes = new QTextBrowser;
    notes->setObjectName("releaseNotes");
    // Links open in the browser; the feed's HTML never loads anything itself.
    notes->setOpenExternalLinks(true);
    // Notes that are not blank are used first; otherwise the link is shown, and with no link a
    // fixed line.
    if (!releaseNotes.trimmed().isEmpty())
        notes->setHtml(releaseNotes);
    else if (!releaseNotesLink.isEmpty())
        notes->setHtml(QString("<p>The release notes are at <a href=\"%1\">%1</a>.</p>")
                           .arg(releaseNotesLink.toHtmlEscaped()));
    else
        notes->setPlainText("This release comes without notes.");
    auto* buttons = new QDialogButtonBox;
    QPushButton* install = buttons->addButton("Install", QDialogButtonBox::AcceptRole);
    buttons->addButton("Not Now", QDialogButtonBox::RejectRole);
    install->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    auto* logo = new QLabel;
    logo->setPixmap(programIcon().pixmap(64, 64));
    auto* texts = new QVBoxLayout;
    texts->addWidget(heading);
    texts->addWidget(question);
    auto* top = new QHBoxLayout;
    top->addWidget(logo, 0, Qt::AlignTop);
    top->addLayout(texts, 1);
    auto* layout = new QVBoxLayout(dialog);
    layout->addLayout(top);
    layout->addWidget(notes, 1);
    layout->addWidget(buttons);
    const int em = fontMetrics().horizontalAdvance('M');
    dialog->resize(40 * em, 28 * em);
    // Only Install counts as yes; Not Now, Escape or closing the window all report no.
    connect(dialog, &QDialog::finished, this,
            [this](int result) { controller_.updateAnswered(result == QDialog::Accepted); });
    dialog->open();
}

void PreferencesWindow::showUpdateProgress(const QString& text, qint64 done, qint64 total,
                                           bool cancellable) {
    // Created on the first progress call and reused for later steps until closeUpdateProgress
    // clears the pointer.
    if (!updateProgress_) {
        updateProgress_ = new QProgressDialog(this);
        updateProgress_->setObjectName("updateProgress");
        updateProgress_->setWindowTitle("Software Update");
        updateProgress_->setWindowModality(Qt::WindowModal);
        // Without these settings, reaching the maximum would reset or hide the dialog before the
        // update reports that it is finished.
        updateProgress_->setAutoClose(false);
        updateProgress_->setAutoReset(false);
        // A minimum duration of 0 shows the dialog at once instead of after Qt's delay.
        updateProgress_->setMinimumDuration(0);
        updateProgress_->setMinimumWidth(fontMetrics().horizontalAdvance('M') * 28);
        // The button is kept so each progress step can enable or disable cancelling.
        updateCancel_ = new QPushButton("Cancel");
        updateProgress_->setCancelButton(updateCancel_);
        connect(updateProgress_, &QProgressDialog::canceled, &controller_,
                &corvaneFrontEndPref::cancelUpdate);
    }
    updateProgress_->setLabelText(text);
    // Bytes in KiB: a progress bar counts in int.
    if (total > 0) {
        // The +1 keeps the maximum above zero for totals under 1 KiB and above the rounded-down
        // value: 1,500,000 of 3,000,000 bytes gives 1464 of 2930.
        updateProgress_->setRange(0, static_cast<int>(total / 1024) + 1);
        updateProgress_->setValue(static_cast<int>(done / 1024));
    } else {
        // A total of zero or less is unknown, and a 0..0 range shows a busy bar instead.
        updateProgress_->setRange(0, 0);
    }
    updateCancel_->setEnabled(cancellable);
    updateProgress_->show();
}

void PreferencesWindow::closeUpdateProgress() {
    if (!updateProgress_)
        return;
    // Closing it would count as Cancel.
    disconnect(updateProgress_, &QProgressDialog::canceled, &controller_,
               &corvaneFrontEndPref::cancelUpdate);
    updateProgress_->hide();
    // The pointers are cleared so that the next showUpdateProgress builds a new dialog.
    updateProgress_->deleteLater();
    updateProgress_ = nullptr;
    updateCancel_ = nullptr;
}

// The message box deletes itself on close and returns at once. done, when given, receives
// firstButton if the first button was clicked and secondButton for any other outcome.
QMessageBox* PreferencesWindow::showAlert(const Alert& alert, std::function<void(int)> done) {
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // The installation's alert image, or the program's icon from a build tree.
    QPixmap image(QString::fromStdString(controller_.prefPath() + "/share/corvane/corvane.png"));
    if (image.isNull())
        image = programIcon().pixmap(64, 64);
    // Either image is brought to 64 pixels with its aspect ratio kept.
    box->setIconPixmap(image.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    box->setText(alert.message);
    box->setInformativeText(alert.informativeText);
    // Only the first button is kept, because it is the one compared against when the box finishes.
    QPushButton* first = box->addButton(alert.firstButton, QMessageBox::AcceptRole);
    if (!alert.secondButton.isEmpty())
        box->addButton(alert.secondButton, QMessageBox::RejectRole);
    box->setDefaultButton(first);
    // A short message would otherwise squeeze its details into a narrow
    // column, a few words a line.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addItem(new QSpacerItem(fontMetrics().horizontalAdvance('M') * 26, 0,
                                      QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    // Capturing box raw works here because finished is emitted before the close deletes the box.
    connect(box, &QMessageBox::finished, this, [box, first, done = std::move(done)] {
        // A dialog the program closed itself has been answered already.
        if (done && !box->property("answered").toBool())
            done(box->clickedButton() == first ? firstButton : secondButton);
    });
    box->open();
    return box;
}

void PreferencesWindow::raiseWindow() {
    show();
    // Clears only the minimized bit, so a maximized or full-screen state survives; raise and
    // activateWindow then bring the window to the front and give it focus.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    raise();
    activateWindow();
}

} // namespace corvane
