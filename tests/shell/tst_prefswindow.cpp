/*
 * Drives the preferences window as a user would and checks when each change reaches the
 * preferences in memory, the listeners and the settings file. A test usually summons the window,
 * finds a control by its visible text, changes it, closes the window in one chosen way, then
 * compares g_preferences with a fresh read of the file. The tests share global state:
 * g_preferences, the settings file, g_settingsDialog and a few hooks. For that reason init() puts
 * the defaults back before a test and cleanup() deletes windows left open after it. Because
 * controls are found by their labels, rewording the user interface breaks these lookups.
 */
#include "core/gui/MoxSettings.h"
#include "core/MoxDataPaths.h"
#include "core/MoxGlobalEvents.h"
#include "discord/call/MoxAudioDevicePicker.h"
#include "shell/MoxAppUpdates.h"
#include "shell/MoxChatWindow.h"
#include "shell/MoxMainTabs.h"
#include "shell/MoxNotif.h"
#include "shell/MoxNotifTestSeam.h"
#include "shell/MoxPrefsControls.h"
#include "shell/MoxSettingsDialog.h"
#include "shell/MoxSettingsHooks.h"
#include "shell/MoxSettingsPages.h"
#include "shell/MoxTextNotif.h"
#include "support/FakeAudioBackend.h"
#include "support/FakeTabPage.h"
#include "support/ModalDriver.h"
#include "support/ShellTestGlobals.h"
#include "support/UrlCatcher.h"
#include "toolkit/MoxGuiIcons.h"

#include "support/TestMain.h"
#include <QtGui/QClipboard>
#include <QtGui/QDesktopServices>
#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTabWidget>

namespace tst_prefswindow {
namespace {

using MoxSettingsDialogImpl::g_settingsDialog;

namespace {

// The ways a user can end or confirm the window. They differ in what they save and undo, as the
// rows of buttons_data() spell out. Apply is the one that leaves the window open.
enum class Close { Ok, Apply, Cancel, Escape, TitleBar };

// Opens the settings file anew for each call. QSettings cannot be copied, so returning it by value
// relies on the guaranteed copy elision of C++17.
QSettings ini()
{
    return QSettings(MoxSettingsFile::settingsFilePath(), QSettings::IniFormat);
}

// Reads what has been saved, as opposed to what g_preferences holds. An absent key gives an
// invalid QVariant, whose toBool() is false and toInt() is 0, so tests that care about absence
// check isValid().
QVariant stored(const QString& key)
{
    return ini().value(key);
}

// Memory and file back to the defaults, with the given changes.
void resetPreferences(const std::function<void(MoxPreferences*)>& change = {})
{
    {
        // The inner scope destroys this QSettings before the save below, and its destructor writes
        // the cleared state out first.
        QSettings s = ini();
        s.clear();
    }
    *g_preferences = MoxPreferences();
    // The changes are made before the save and the signal, so memory, file and listeners agree on
    // them when a test starts.
    if (change)
        change(g_preferences);
    g_preferences->saveToSettingsFile();
    emit g_globalEvents->preferencesChanged();
}

// Opens the window, or brings back the one already open, and returns it through the shared
// pointer. Calling it twice does not give two windows, as summonRaisesOneWindow() checks.
MoxSettingsDialog* summon()
{
    MoxSettingsDialog::summonSettingsDialog();
    return g_settingsDialog;
}

// The page of a tab, shown (and so built) first.
template <typename Page = QWidget>
Page* showTab(MoxSettingsDialog* w, const QString& title)
{
    // Selecting the tab is what gets a lazy page built, so the index is set before the wrapper is
    // asked for its content. Tabs that are not lazy are returned as they are. The result is null
    // if no tab has this title or the page is not a Page.
    QTabWidget* tabs = w->tabs();
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->tabText(i) != title)
            continue;
        tabs->setCurrentIndex(i);
        QWidget* page = tabs->widget(i);
        if (auto* lazy = qobject_cast<LazyShownWidgetBase*>(page))
            page = lazy->currentWidget();
        return qobject_cast<Page*>(page);
    }
    return nullptr;
}

// Finds the first descendant of type T with exactly this text. The search covers the whole subtree
// of root, so pass a page instead of the window when the same text could occur on several tabs.
// Returns null if nothing matches.
template <typename T>
T* withText(QWidget* root, const QString& text)
{
    for (T* w : root->findChildren<T*>()) {
        if (w->text() == text)
            return w;
    }
    return nullptr;
}

// Counterpart of withText() for group boxes, which carry a title and have no text().
QGroupBox* groupTitled(QWidget* root, const QString& title)
{
    for (QGroupBox* g : root->findChildren<QGroupBox*>()) {
        if (g->title() == title)
            return g;
    }
    return nullptr;
}

// The label and the field of the form row labelled `label`.
QPair<QWidget*, QWidget*> formRow(QWidget* root, const QString& label)
{
    // Searches every form layout below root and returns the first matching row. Rows without a
    // QLabel or without a field item are skipped. The label is returned too, since tests check
    // that it is enabled and disabled along with its field. Both pointers are null if there is no
    // such row.
    for (QFormLayout* form : root->findChildren<QFormLayout*>()) {
        for (int r = 0; r < form->rowCount(); ++r) {
            QLayoutItem* l = form->itemAt(r, QFormLayout::LabelRole);
            QLayoutItem* f = form->itemAt(r, QFormLayout::FieldRole);
            auto* text = l ? qobject_cast<QLabel*>(l->widget()) : nullptr;
            if (text && text->text() == label && f)
                return {text, f->widget()};
        }
    }
    return {nullptr, nullptr};
}

// The field of a labelled row as a T. It is null both when the row is missing and when its widget
// has another type, so a wrong type looks like a missing row.
template <typename T>
T* field(QWidget* root, const QString& label)
{
    return qobject_cast<T*>(formRow(root, label).second);
}

// Starts the closing and returns at once. The window may still exist afterwards, so use finish()
// when the test goes on to look at the result of a close.
void closeBy(MoxSettingsDialog* w, Close how)
{
    switch (how) {
    case Close::Ok:
        w->buttonBox()->button(QDialogButtonBox::Ok)->click();
        break;
    case Close::Apply:
        w->buttonBox()->button(QDialogButtonBox::Apply)->click();
        break;
    case Close::Cancel:
        w->buttonBox()->button(QDialogButtonBox::Cancel)->click();
        break;
    case Close::Escape:
        // The window is made active first, and the key is then sent to the window itself, not to
        // whichever field has the focus.
        QApplication::setActiveWindow(w);
        QTest::keyClick(w, Qt::Key_Escape);
        break;
    case Close::TitleBar:
        w->close();
        break;
    }
}

// Tells finish() whether to wait for the window to go, and buttons() whether one should still be
// there.
bool keepsWindow(Close how)
{
    return how == Close::Apply;
}

// Closes the window and waits until it is gone.
void finish(MoxSettingsDialog* w, Close how)
{
    // The window deletes itself on closing, so only a guarded pointer can tell when it is gone.
    // The raw pointer w must not be used after this function unless the window was kept.
    QPointer<MoxSettingsDialog> guard(w);
    closeBy(w, how);
    if (!keepsWindow(how))
        QTRY_VERIFY(!guard);
}

// Removes the window without pressing a button or calling close(). With no window open the pointer
// is null, and deleting null does nothing.
void deleteOpenWindow()
{
    delete g_settingsDialog.data();
}

}

} // namespace
} // namespace tst_prefswindow

// Lets Close be used as a column type in the data tables and be fetched with QFETCH. The macro
// specialises a Qt template and so has to stand at global scope, outside the namespaces, and
// before the code that needs the type.
Q_DECLARE_METATYPE(tst_prefswindow::Close)

namespace tst_prefswindow {
namespace {

// Each private slot is a test, except the init and cleanup slots that QtTest calls itself and the
// _data slots that supply rows. The class has Q_OBJECT inside a .cpp, which is why the generated
// .moc is included at the end.
class TestPrefsWindow : public QObject {
    Q_OBJECT

private slots:
    // The notification data is created after the shell globals, and cleanupTestCase() takes both
    // down in the opposite order.
    void initTestCase()
    {
        ShellTestGlobals::init();
        MoxNotif::createGlobalData();
    }
    void cleanupTestCase()
    {
        MoxNotif::destroyGlobalData();
        ShellTestGlobals::deinit();
    }
    // QtTest calls this before each test function, and for data-driven tests before each row, so
    // no row sees the settings of the one before.
    void init() { resetPreferences(); }
    // Runs after a failed test as well, so a test that returns early from a QVERIFY does not leave
    // its windows to the next one. It also lets tests end without closing the window, as many here
    // do.
    void cleanup()
    {
        deleteOpenWindow();
        for (MoxChatWindow* w : MoxChatWindow::chatWindows())
            delete w;
    }

    // Checks the fixed frame of the window: title, flags, tab order, menus, lazy pages and the
    // first two entries of the File menu.
    void window()
    {
        MoxSettingsDialog* w = summon();
        QVERIFY(w);
        QCOMPARE(w->windowTitle(), QStringLiteral("Preferences"));
        // finish() depends on this attribute: without it a closed window would only be hidden, and
        // the wait for its deletion would time out.
        QVERIFY(w->testAttribute(Qt::WA_DeleteOnClose));
        QVERIFY(!(w->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QStringList titles;
        for (int i = 0; i < w->tabs()->count(); ++i)
            titles << w->tabs()->tabText(i);
        QCOMPARE(titles, QStringList({"General", "Discord", "Slack", "Style", "Language", "Audio", "Experimental"}));
        QStringList menus;
        for (QAction* a : w->menuBar()->actions())
            menus << a->text();
        QCOMPARE(menus, QStringList({"&File", "Window"}));
        // Lazily built pages: none but the one shown.
        QVERIFY(!w->experimentalPage());
        QVERIFY(showTab<MoxSettingsExperimental>(w, "Experimental"));
        QVERIFY(w->experimentalPage());

        const QList<QAction*> file = w->menuBar()->actions().first()->menu()->actions();
        UrlCatcher catcher;
        // Catches file URLs in the test, so that triggering the entry does not open a real file
        // manager. The handler is removed before the result is checked, because a failing check
        // returns at once and destroys the catcher.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "openUrl");
        file.at(0)->trigger();
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(MoxDataPaths::appDataPath())});

        QAction* copyPath = file.at(1);
        // The doubled ampersand is Qt's escape for a literal one in menu text. A single one would
        // mark a shortcut letter.
        QCOMPARE(copyPath->text(), QStringLiteral("Copy Settings && Data Path to Clipboard"));
        copyPath->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QDir(MoxDataPaths::appDataPath()).path());
    }

    // A second request has to reuse the open window, and a window opened after closing has to
    // start from the preferences as they are then.
    void summonRaisesOneWindow()
    {
        new MoxChatWindow();
        QAction* prefs = nullptr;
        for (QAction* a : MoxChatWindow::chatWindows().first()->findChildren<QAction*>())
            prefs = a->text() == QStringLiteral("Preferences…") ? a : prefs;
        QVERIFY(prefs);
        prefs->trigger();
        QPointer<MoxSettingsDialog> first = g_settingsDialog;
        QVERIFY(first && first->isVisible());
        // Comparing the number of top-level widgets also catches a second window that was created
        // without being stored in g_settingsDialog.
        const int windows = QApplication::topLevelWidgets().size();
        prefs->trigger();
        QCOMPARE(g_settingsDialog.data(), first.data());
        QCOMPARE(QApplication::topLevelWidgets().size(), windows);

        // Changed in memory only, without a save or a signal. The next window must take both its
        // initial and its working copy from this value, not from the defaults.
        g_preferences->show_images_in_chat = false;
        finish(first, Close::TitleBar);
        QVERIFY(!g_settingsDialog);
        MoxSettingsDialog* second = summon();
        QVERIFY(second && second != first);
        QVERIFY(!second->initialPrefs().show_images_in_chat);
        QVERIFY(!second->workingPrefs().show_images_in_chat);
        MoxSettingsDialog::closeSettingsDialog();
        QTRY_VERIFY(!g_settingsDialog);
    }

    // The two settings stand for the two kinds of control: the image check box acts at once, idle
    // detection waits for OK or Apply. Escape keeps and saves the immediate change but drops the
    // waiting one. The title-bar close also keeps the immediate change in memory, yet leaves the
    // file alone. Cancel undoes both.
    void buttons_data()
    {
        QTest::addColumn<Close>("how");
        QTest::addColumn<bool>("imagesInMemory");
        QTest::addColumn<bool>("idleInMemory");
        QTest::addColumn<bool>("imagesOnDisk");
        QTest::addColumn<bool>("idleOnDisk");
        // Defaults: images shown, idle detection on.
        QTest::newRow("OK") << Close::Ok << false << false << false << false;
        QTest::newRow("Apply") << Close::Apply << false << false << false << false;
        QTest::newRow("Cancel") << Close::Cancel << true << true << true << true;
        QTest::newRow("Escape") << Close::Escape << false << true << false << true;
        QTest::newRow("title-bar close") << Close::TitleBar << false << true << true << true;
    }
    void buttons()
    {
        QFETCH(Close, how);
        MoxSettingsDialog* w = summon();
        // Created after the window is open, so signals sent while opening are not counted.
        QSignalSpy changes(g_globalEvents, &MoxGlobalEvents::preferencesChanged);
        withText<QCheckBox>(w, "Show images in chat")->click();
        QCOMPARE(changes.count(), 1);
        QVERIFY(!g_preferences->show_images_in_chat);
        field<QComboBox>(w, "Idle Detection")->setCurrentIndex(1);
        // Still one signal: the combo box changes only what the window holds, and neither memory
        // nor listeners see it yet.
        QCOMPARE(changes.count(), 1);
        QVERIFY(g_preferences->use_automatic_inactivity_detection);
        // Even the immediate change is not on disk before the window is closed or applied.
        QCOMPARE(stored("misc/show_images_in_chat").toBool(), true);

        finish(w, how);
        // QTEST compares with the named column of the current row, so the expected values stay in
        // buttons_data().
        QTEST(g_preferences->show_images_in_chat, "imagesInMemory");
        QTEST(g_preferences->use_automatic_inactivity_detection, "idleInMemory");
        QTEST(stored("misc/show_images_in_chat").toBool(), "imagesOnDisk");
        QTEST(stored("privacy/use_automatic_inactivity_detection").toBool(), "idleOnDisk");
        QCOMPARE(bool(g_settingsDialog), keepsWindow(how));
    }

    // Cancel goes back to the state when the window was opened, not to the last Apply. Both
    // settings are applied as off here, and Cancel has to bring both back to on, in memory and in
    // the file.
    void applyThenCancelRestoresOpeningState()
    {
        MoxSettingsDialog* w = summon();
        withText<QCheckBox>(w, "Show images in chat")->click();
        field<QComboBox>(w, "Idle Detection")->setCurrentIndex(1);
        closeBy(w, Close::Apply);
        QVERIFY(!g_preferences->use_automatic_inactivity_detection);
        finish(w, Close::Cancel);
        QVERIFY(g_preferences->show_images_in_chat);
        QVERIFY(g_preferences->use_automatic_inactivity_detection);
        QCOMPARE(stored("misc/show_images_in_chat").toBool(), true);
        QCOMPARE(stored("privacy/use_automatic_inactivity_detection").toBool(), true);
    }

    // The int column makes room for a case that is not a way of closing. The value -1 matches no
    // Close value, so the window just stays open after the check box has published its change.
    void editsElsewhereSurvive_data()
    {
        QTest::addColumn<int>("ending"); // -1: a publish only
        QTest::newRow("publish") << -1;
        QTest::newRow("OK") << int(Close::Ok);
        QTest::newRow("Cancel") << int(Close::Cancel);
    }
    void editsElsewhereSurvive()
    {
        QFETCH(int, ending);
        // The chat window exists before the settings window opens, and its edits below come after.
        // The settings window thus holds older values of these settings and must not write them
        // back.
        auto* chat = new MoxChatWindow();
        MoxSettingsDialog* w = summon();
        // The member list and the chat window save their own settings.
        g_preferences->user_list_width = 321;
        g_preferences->saveToSettingsFile();
        QAction* statusBar = nullptr;
        for (QAction* a : chat->findChildren<QAction*>())
            statusBar = a->text() == QStringLiteral("Show &Status Bar") ? a : statusBar;
        QVERIFY(statusBar && statusBar->isChecked());
        statusBar->trigger();
        QVERIFY(!g_preferences->show_status_bar);

        // This publishes a change from the window while its own copy is out of date. A width of
        // 321 set outside must still be 321 afterwards, whichever ending follows.
        withText<QCheckBox>(w, "Show link previews in chat")->click();
        if (ending >= 0)
            finish(w, Close(ending));
        QCOMPARE(g_preferences->user_list_width, 321);
        QCOMPARE(g_preferences->show_status_bar, false);
        QCOMPARE(stored("discord/user_list_width").toInt(), 321);
        QCOMPARE(stored("misc/show_status_bar").toBool(), false);
        // Link previews are on by default and were switched off in this window, so only Cancel
        // turns them on again. For the row with -1 the comparison is false, which is the expected
        // value for a plain publish.
        QCOMPARE(g_preferences->show_link_previews_in_chat, Close(ending) == Close::Cancel);
    }

    // With the tray icon off, as by default, the controls that depend on it are disabled. Ticking
    // the box has to enable them right away, with no Apply needed.
    void trayDependentControls()
    {
        MoxSettingsDialog* w = summon();
        QWidget* dependent[] = {withText<QCheckBox>(w, "Create tray icon popup messages"),
            withText<QPushButton>(w, "Test Notification"), withText<QCheckBox>(w, "Stay running in system tray")};
        for (QWidget* c : dependent)
            QVERIFY(c && !c->isEnabled());
        withText<QCheckBox>(w, "Show icon in system tray")->click();
        for (QWidget* c : dependent)
            QVERIFY(c->isEnabled());
        QVERIFY(g_preferences->show_system_tray_icon);
    }

    // Index 0 of the combo box is detection on and index 1 is off. The label and spin box follow
    // the combo box at once, although the setting itself has not changed yet.
    void idleDetectionWaitsForApply()
    {
        MoxSettingsDialog* w = summon();
        const auto minutes = formRow(w, QStringLiteral("Become idle after…"));
        QVERIFY(minutes.first && minutes.second->isEnabled());
        auto* spin = qobject_cast<QSpinBox*>(minutes.second);
        QCOMPARE(spin->minimum(), 3);
        QCOMPARE(spin->maximum(), 240);
        field<QComboBox>(w, "Idle Detection")->setCurrentIndex(1);
        QVERIFY(!minutes.first->isEnabled() && !minutes.second->isEnabled());
        field<QComboBox>(w, "Idle Detection")->setCurrentIndex(0);
        spin->setValue(42);
        QVERIFY(g_preferences->use_automatic_inactivity_detection);
        // The spin box shows 42 while memory still has the default of 5. Apply then moves 42 to
        // memory and file together.
        QCOMPARE(g_preferences->inactivity_threshold_minutes, 5);
        closeBy(w, Close::Apply);
        QCOMPARE(g_preferences->inactivity_threshold_minutes, 42);
        QCOMPARE(stored("privacy/inactivity_threshold_minutes").toInt(), 42);
    }

    // Two clicks must add two separate entries, not replace or merge them, although their text is
    // the same.
    void testNotificationListsOneEach()
    {
        // The test button is disabled while the tray icon is off, and a click on a disabled button
        // does nothing.
        resetPreferences([](MoxPreferences* p) { p->show_system_tray_icon = true; });
        MoxSettingsDialog* w = summon();
        QPushButton* test = withText<QPushButton>(w, "Test Notification");
        // Counted relative to what is already listed, so entries from elsewhere do not disturb the
        // check.
        const int before = MoxNotif::g_moxNotifManager->count();
        test->click();
        test->click();
        const QVector<MoxNotifItem*> items = MoxNotif::g_moxNotifManager->items();
        QCOMPARE(items.size(), before + 2);
        QPointer<MoxTextNotif> last = qobject_cast<MoxTextNotifItem*>(items.last())->notif();
        // Having no parent is what lets the notification outlive the settings window, which is
        // closed before the entries are dismissed.
        QVERIFY(last && !last->parent());
        QCOMPARE(last->text(), QStringLiteral("Test notification"));
        finish(w, Close::Ok);
        // Dismissed notifications go away with no window open.
        MoxNotif::g_moxNotifManager->dismissAll();
        QTRY_VERIFY(!last);
        QCOMPARE(MoxNotif::g_moxNotifManager->count(), before);
    }

    void testNotificationPopup_data()
    {
        QTest::addColumn<bool>("trayMessages");
        QTest::newRow("tray messages off") << false;
        QTest::newRow("tray messages on") << true;
    }
    // The tray popup depends on its own setting: with the icon shown in both rows, one popup is
    // expected with tray messages on and none with them off.
    void testNotificationPopup()
    {
        QFETCH(bool, trayMessages);
        resetPreferences([=](MoxPreferences* p) {
            p->show_system_tray_icon = true;
            p->use_system_tray_messages = trayMessages;
        });
        // Clicking the popup opens the notifications tab, which needs a page registered for that
        // location. A fake one serves here and is unregistered at the end.
        QVERIFY(MoxTabs::registerPage<FakeTabPage>(MoxNav::Type::Builtin, MoxNav::BuiltinView::Notifications));
        auto* chat = new MoxChatWindow();
        MoxNotifTestSeam::Recording recording;
        MoxSettingsDialog* w = summon();
        withText<QPushButton>(w, "Test Notification")->click();
        const QVector<MoxNotifTestSeam::Popup> popups = MoxNotifTestSeam::popups();
        QCOMPARE(popups.size(), trayMessages ? 1 : 0);
        if (trayMessages) {
            QCOMPARE(popups[0].title, QStringLiteral("Test notification"));
            QCOMPARE(popups[0].text, QStringLiteral("Test notification"));
            // QIcon has no equality operator, so both icons are rendered at the same size and
            // compared as images.
            QCOMPARE(popups[0].icon.pixmap(32).toImage(), MoxGuiIcons::qiconOfShape(235).pixmap(32).toImage());
            // There must be no such tab beforehand, otherwise the check after the click would not
            // show that the click opened it.
            QVERIFY(!chat->mainTabs()->hasAnyTabWithNavLoc(MoxNavLoc::notifications()));
            QVERIFY(MoxNotifTestSeam::clickPopup());
            QTRY_COMPARE(chat->mainTabs()->currentNavLoc(), MoxNavLoc::notifications());
        }
        finish(w, Close::Cancel);
        MoxNotif::g_moxNotifManager->dismissAll();
        MoxTabs::unregisterPage(MoxNav::Type::Builtin, MoxNav::BuiltinView::Notifications);
    }

    void updatesDisabledNote_data()
    {
        QTest::addColumn<bool>("disabled");
        QTest::newRow("allowed") << false;
        QTest::newRow("disabled by environment") << true;
    }
    void updatesDisabledNote()
    {
        QFETCH(bool, disabled);
        // The flag is needed only while the window is built, and is put back before the check so
        // that a failure cannot leave it set for later tests. The note therefore has to be decided
        // during summon().
        MoxAppUpdates::isForcefullyDisabled = disabled;
        MoxSettingsDialog* w = summon();
        MoxAppUpdates::isForcefullyDisabled = false;
        QCOMPARE(withText<QLabel>(w, "* Currently disabled by environment") != nullptr, disabled);
    }

    // The reset button is enabled only while the value differs from the default, here 0. Typing
    // the default by hand disables it just as a click on it does, so 5 enables it and 0 disables
    // it again.
    void sizeSpinnerReset()
    {
        MoxSettingsDialog* w = summon();
        auto* spacing = field<MoxSettingsSizeSpinner>(w, "Extra message spacing");
        QVERIFY(spacing && !spacing->resetButton()->isEnabled());
        spacing->spinBox()->setValue(5);
        QVERIFY(spacing->resetButton()->isEnabled());
        QCOMPARE(g_preferences->extra_message_group_padding, 5);
        spacing->spinBox()->setValue(0);
        QVERIFY(!spacing->resetButton()->isEnabled());
        spacing->spinBox()->setValue(7);
        spacing->resetButton()->click();
        QCOMPARE(spacing->spinBox()->value(), 0);
        QVERIFY(!spacing->resetButton()->isEnabled());
        QCOMPARE(g_preferences->extra_message_group_padding, 0);
    }

    void discordAvatarRow()
    {
        resetPreferences([](MoxPreferences* p) { p->avatars_in_chat = false; });
        MoxSettingsDialog* w = summon();
        auto* page = showTab<MoxSettingsDiscord>(w, "Discord");
        QVERIFY(page);
        // Avatars are off in this test, so the size row starts disabled and comes alive with the
        // check box.
        const auto row = formRow(page, QStringLiteral("Chat avatar size"));
        QVERIFY(!row.first->isEnabled() && !row.second->isEnabled());
        withText<QCheckBox>(page, "Show avatars in chat")->click();
        QVERIFY(row.first->isEnabled() && row.second->isEnabled());

        auto* size = qobject_cast<MoxSettingsSizeSpinner*>(row.second);
        QCOMPARE(size->spinBox()->minimum(), 8);
        QCOMPARE(size->spinBox()->maximum(), 256);
        // One step takes the default of 32 to 40, so the step is 8. Reset goes back to 32 from the
        // upper limit, not to the lower limit of 8.
        size->spinBox()->stepUp();
        QCOMPARE(g_preferences->chat_avatar_size, 40);
        size->spinBox()->setValue(256);
        size->resetButton()->click();
        QCOMPARE(g_preferences->chat_avatar_size, 32);
    }

    // A stored number that no item stands for must not be corrected by merely looking at the page.
    // The combo box then shows its fallback text, while 7 stays 7.
    void slackAvatarMode_data()
    {
        QTest::addColumn<int>("storedMode");
        QTest::addColumn<QString>("shown");
        QTest::newRow("1") << 1 << "Small, in-line with names";
        QTest::newRow("7 matches nothing") << 7 << "Large, to the left";
    }
    void slackAvatarMode()
    {
        QFETCH(int, storedMode);
        // Set before the window opens, because the window takes its working copy at that point.
        g_preferences->chat_avatar_mode = quint8(storedMode);
        MoxSettingsDialog* w = summon();
        QSignalSpy changes(g_globalEvents, &MoxGlobalEvents::preferencesChanged);
        auto* page = showTab<MoxSettingsSlack>(w, "Slack");
        auto* avatars = field<MoxPrefsEnumCombo>(page, "Avatars in Chat");
        QTEST(avatars->currentText(), "shown");
        QCOMPARE(int(g_preferences->chat_avatar_mode), storedMode);
        QCOMPARE(int(w->workingPrefs().chat_avatar_mode), storedMode);
        // Building the page and choosing the shown item must not count as an edit, so nothing may
        // be published up to here.
        QCOMPARE(changes.count(), 0);
        // The item is found by its data, not its position. The value 0 differs from both stored
        // modes, so this is a real change and has to publish exactly once.
        avatars->setCurrentIndex(avatars->findData(0));
        QCOMPARE(int(g_preferences->chat_avatar_mode), 0);
        QCOMPARE(changes.count(), 1);
    }

    // Unlike the check boxes that act at once, picking a theme leaves memory at Carbon until the
    // window is confirmed. The file ends up with the new preset after OK and the old one after
    // Cancel.
    void themeWaitsForOk_data()
    {
        QTest::addColumn<Close>("how");
        QTest::addColumn<QString>("preset");
        QTest::newRow("Cancel") << Close::Cancel << "carbon";
        QTest::newRow("OK") << Close::Ok << "sakura";
    }
    void themeWaitsForOk()
    {
        QFETCH(Close, how);
        MoxSettingsDialog* w = summon();
        auto* page = showTab<MoxSettingsStyle>(w, "Style");
        auto* theme = field<QComboBox>(page, "Theme");
        QCOMPARE(theme->currentText(), QStringLiteral("Carbon (Dark)"));
        theme->setCurrentText(QStringLiteral("Sakura (Light)"));
        QCOMPARE(g_preferences->theme_type, MoxAppTheme::Carbon);
        finish(w, how);
        QTEST(stored("theme/preset_name").toString(), "preset");
    }

    // The language is kept outside the cancel logic: it is written to the file as soon as it is
    // picked, and Cancel does not take it back. Automatic is stored as the absence of the key, so
    // choosing it removes the override.
    void language()
    {
        MoxSettingsDialog* w = summon();
        auto* languages = field<QComboBox>(showTab(w, "Language"), "Language");
        QCOMPARE(languages->currentText(), QStringLiteral("Automatic"));
        QVERIFY(!stored("locale/language_override").isValid());
        languages->setCurrentText(QStringLiteral("English"));
        finish(w, Close::Cancel);
        QCOMPARE(stored("locale/language_override").toString(), QStringLiteral("en"));

        w = summon();
        languages = field<QComboBox>(showTab(w, "Language"), "Language");
        QCOMPARE(languages->currentText(), QStringLiteral("English"));
        languages->setCurrentIndex(0);
        QVERIFY(!stored("locale/language_override").isValid());
        finish(w, Close::TitleBar);

        {
            // Scoped so that the value is written out before the next window reads the file.
            QSettings s = ini();
            s.setValue("locale/language_override", "ja");
        }
        w = summon();
        languages = field<QComboBox>(showTab(w, "Language"), "Language");
        // The stored language is not selected here, so the box falls back to its first entry.
        // Opening the page must leave the stored value as it was, since the user has not chosen
        // anything.
        QCOMPARE(languages->currentIndex(), 0);
        QCOMPARE(stored("locale/language_override").toString(), QStringLiteral("ja"));
    }

    // A language is shown by its own name followed by the English one in brackets. English itself
    // appears once, because the two names would be equal.
    void languageItemTexts()
    {
        QCOMPARE(MoxSettingsLocale::languageItemText(QLatin1String("en")), QStringLiteral("English"));
        QCOMPARE(MoxSettingsLocale::languageItemText(QLatin1String("ja")), QStringLiteral("日本語 (Japanese)"));
        QCOMPARE(MoxSettingsLocale::languageItemText(QLatin1String("zh_tw")),
            QStringLiteral("中文（台灣） (Chinese, Taiwan)"));
    }

    void friendlyFontNames()
    {
        // Starting from the application font gives the family that is reported as System Default.
        // The size is still listed, and a whole number is printed without decimals.
        QFont reference = QApplication::font();
        reference.setPointSizeF(10);
        QCOMPARE(friendlyFontName(&reference), QStringLiteral("System Default, 10pt"));
        QFont bold(QStringLiteral("Moxtest Serif"));
        bold.setStyleName(QStringLiteral("Bold"));
        bold.setPointSizeF(11.5);
        QCOMPARE(friendlyFontName(&bold), QStringLiteral("Moxtest Serif Bold, 11.5pt"));
        // A QFont has either a point size or a pixel size. Setting 14 pixels discards the 11.5
        // points, so the unit in the name has to change as well.
        bold.setPixelSize(14);
        QCOMPARE(friendlyFontName(&bold), QStringLiteral("Moxtest Serif Bold, 14px"));
    }

    void fontRow()
    {
        MoxSettingsDialog* w = summon();
        auto* page = showTab<MoxSettingsStyle>(w, "Style");
        QWidget* row = field<QWidget>(page, "Chat Font");
        QVERIFY(row);
        // The buttons have no fixed text to search for, so they are told apart by their order:
        // first the font button, then reset. The count check catches a changed row before the
        // wrong button is pressed.
        QList<QPushButton*> buttons = row->findChildren<QPushButton*>();
        QCOMPARE(buttons.size(), 2);
        QPushButton* font = buttons[0];
        QPushButton* reset = buttons[1];
        auto* antialias = row->findChild<QCheckBox*>();
        const QFont before = g_preferences->message_buffer;
        const QString text = font->text();

        QSignalSpy changes(g_globalEvents, &MoxGlobalEvents::preferencesChanged);
        ModalDriver driver;
        // The answer is set up before the click, because a modal dialog can keep click() from
        // returning until it is closed.
        driver.pressButton(QStringLiteral("Cancel"));
        font->click();
        QVERIFY2(driver.answered(), qPrintable(driver.error()));
        QCOMPARE(driver.seen.className, QStringLiteral("QFontDialog"));
        // Cancelling the font dialog must leave no trace: no signal, the same font and the same
        // button text.
        QCOMPARE(changes.count(), 0);
        QCOMPARE(g_preferences->message_buffer, before);
        QCOMPARE(font->text(), text);

        QVERIFY(antialias->isChecked());
        antialias->click();
        // The style strategy is a set of flags, so the one bit is tested and the others may have
        // any value.
        QVERIFY(g_preferences->message_buffer.styleStrategy() & QFont::NoAntialias);
        QCOMPARE(changes.count(), 1);
        // Reset has to undo the antialiasing choice as well as the font, since both are stored in
        // the same QFont.
        reset->click();
        QVERIFY(antialias->isChecked());
        QCOMPARE(g_preferences->message_buffer.family(), QApplication::font().family());
        QVERIFY(!(g_preferences->message_buffer.styleStrategy() & QFont::NoAntialias));
        QVERIFY(font->text().startsWith(QStringLiteral("System Default, ")));
    }

    // The two channel choices map onto one boolean and take effect at once, without OK or Apply.
    void inputChannels()
    {
        MoxSettingsDialog* w = summon();
        QSignalSpy changes(g_globalEvents, &MoxGlobalEvents::preferencesChanged);
        auto* channels = field<QComboBox>(showTab(w, "Audio"), "Input Channels");
        channels->setCurrentText(QStringLiteral("Mono"));
        QVERIFY(g_preferences->input_mix_mono);
        QCOMPARE(changes.count(), 1);
        channels->setCurrentText(QStringLiteral("Stereo"));
        QVERIFY(!g_preferences->input_mix_mono);
    }

    void deviceRowsWithoutPickers()
    {
        // Without a factory the page has to make do with disabled, empty combo boxes. It must be
        // cleared before the Audio tab is shown, because that is when the page is built.
        MoxSettingsHooks::setDevicePickerFactory(nullptr);
        auto* page = showTab<MoxSettingsAudio>(summon(), "Audio");
        QFormLayout* form = page->devicesForm();
        QCOMPARE(form->rowCount(), 3);
        // The form has three rows, and only the first two are for devices.
        for (int row = 0; row < 2; ++row) {
            auto* label = qobject_cast<QLabel*>(form->itemAt(row, QFormLayout::LabelRole)->widget());
            auto* combo = qobject_cast<QComboBox*>(form->itemAt(row, QFormLayout::FieldRole)->widget());
            QCOMPARE(label->text(), row == 0 ? QStringLiteral("Input Device") : QStringLiteral("Output Device"));
            QVERIFY(combo && !combo->isEnabled());
            QCOMPARE(combo->count(), 0);
        }
    }

    // Stored names restore their devices; a missing one leaves the picker on
    // the default and is kept until the user picks.
    void deviceRows()
    {
        FakeAudioBackend audio;
        const MoxAudioDevice mic = FakeAudioBackend::device(QStringLiteral("Mic"), 0);
        const MoxAudioDevice headset = FakeAudioBackend::device(QStringLiteral("Headset"), 0);
        const MoxAudioDevice speakers = FakeAudioBackend::device(QStringLiteral("Speakers"), 1);
        const MoxAudioDevice desk = FakeAudioBackend::device(QStringLiteral("Desk"), 1);
        // Index 0 holds the inputs and index 1 the outputs, for both the lists and the defaults.
        // The default output is Desk while Speakers is stored, so the test can tell a restored
        // device from the default.
        audio.devices[0] = {mic, headset};
        audio.defaults[0] = mic;
        // The default-constructed device at the front is the entry shown as None. Selecting it
        // stores an empty name.
        audio.devices[1] = {MoxAudioDevice(), speakers, desk};
        audio.defaults[1] = desk;
        resetPreferences([](MoxPreferences* p) {
            p->input_device = QStringLiteral("Unplugged");
            p->outout_device = QStringLiteral("Speakers");
        });
        MoxSettingsHooks::setDevicePickerFactory(MoxAudioDevicePicker::createForPreferences);
        MoxSettingsDialog* w = summon();
        QSignalSpy changes(g_globalEvents, &MoxGlobalEvents::preferencesChanged);
        // Opening the window must not query the audio system. The devices are listed only once the
        // Audio tab is shown.
        QCOMPARE(audio.listings, 0);

        auto* page = showTab<MoxSettingsAudio>(w, "Audio");
        auto* input = field<MoxAudioDevicePicker>(page, "Input Device");
        auto* output = field<MoxAudioDevicePicker>(page, "Output Device");
        // The pickers already exist by now, so the factory can go. Clearing it before the checks
        // keeps it from leaking into other tests if one of them fails.
        MoxSettingsHooks::setDevicePickerFactory(nullptr);
        QVERIFY(input && output);
        QVERIFY(audio.listings > 0);
        QCOMPARE(input->currentDevice(), mic);
        QCOMPARE(output->currentDevice(), speakers);
        QCOMPARE(changes.count(), 0);
        // The picker shows Mic in place of the missing device, but the stored name stays
        // Unplugged, so the device is found again once it returns.
        QCOMPARE(g_preferences->input_device, QStringLiteral("Unplugged"));

        // A key press acts like a user's choice, unlike the selection made while the page was
        // built. Down moves from Mic to Headset, and below Up moves from Speakers to None. Each
        // step publishes once.
        QTest::keyClick(input->comboBox(), Qt::Key_Down);
        QCOMPARE(g_preferences->input_device, QStringLiteral("Headset"));
        QCOMPARE(changes.count(), 1);
        QTest::keyClick(output->comboBox(), Qt::Key_Up);
        QCOMPARE(output->comboBox()->currentText(), QStringLiteral("None"));
        QCOMPARE(g_preferences->outout_device, QString());
        QCOMPARE(changes.count(), 2);

        finish(w, Close::Ok);
        QCOMPARE(stored("audio/input_device").toString(), QStringLiteral("Headset"));
        QCOMPARE(stored("audio/outout_device").toString(), QString());
    }

    // Proxy settings are saved by OK and Apply only. A port that is not a valid number in range
    // still lets the rest be saved, and is stored as 0: 99999, -1 and 80a all end that way, while
    // 8080 is kept.
    void proxy_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("port");
        QTest::addColumn<Close>("how");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<int>("savedPort");
        QTest::newRow("SOCKS5 OK") << "SOCKS5"
                                   << "8080" << Close::Ok << true << 8080;
        QTest::newRow("HTTP Apply") << "HTTP"
                                    << "3128" << Close::Apply << true << 3128;
        QTest::newRow("port too large") << "SOCKS5"
                                        << "99999" << Close::Ok << true << 0;
        QTest::newRow("negative port") << "SOCKS5"
                                       << "-1" << Close::Ok << true << 0;
        QTest::newRow("not a number") << "SOCKS5"
                                      << "80a" << Close::Ok << true << 0;
        QTest::newRow("Escape") << "SOCKS5"
                                << "8080" << Close::Escape << false << 0;
        QTest::newRow("title-bar close") << "SOCKS5"
                                         << "8080" << Close::TitleBar << false << 0;
        QTest::newRow("Cancel") << "SOCKS5"
                                << "8080" << Close::Cancel << false << 0;
    }
    void proxy()
    {
        QFETCH(QString, type);
        QFETCH(QString, port);
        QFETCH(Close, how);
        MoxSettingsDialog* w = summon();
        auto* page = showTab<MoxSettingsExperimental>(w, "Experimental");
        // The host row is disabled as long as no proxy type is chosen, and enabled as soon as one
        // is.
        const auto host = formRow(page, QStringLiteral("Host name"));
        QVERIFY(!host.first->isEnabled() && !host.second->isEnabled());
        field<QComboBox>(page, "Type")->setCurrentText(type);
        QVERIFY(host.first->isEnabled() && host.second->isEnabled());
        // Choosing a type changes only the page, so nothing uses the proxy before the window is
        // confirmed.
        QVERIFY(!g_preferences->use_network_proxy);
        field<QLineEdit>(page, "Host name")->setText(QStringLiteral("proxy.example"));
        // setText() is not held back by the validator as typing is, so the bad ports really reach
        // the code that saves them.
        field<QLineEdit>(page, "Port")->setText(port);
        field<QLineEdit>(page, "User")->setText(QStringLiteral("someone"));
        auto* password = field<QLineEdit>(page, "Password");
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        password->setText(QStringLiteral("s3cret"));
        finish(w, how);

        QFETCH(bool, saved);
        QCOMPARE(g_preferences->use_network_proxy, saved);
        const QNetworkProxy proxy = MoxSettings::tryReadProxySettings(ini());
        // After an ending that does not save, there must be no proxy keys at all, not merely a
        // proxy that is switched off.
        if (!saved) {
            QVERIFY(proxy.type() != QNetworkProxy::Socks5Proxy && proxy.type() != QNetworkProxy::HttpProxy);
            QVERIFY(ini().allKeys().filter("experimental_proxy").isEmpty());
            return;
        }
        QCOMPARE(proxy.type(), type == "HTTP" ? QNetworkProxy::HttpProxy : QNetworkProxy::Socks5Proxy);
        QCOMPARE(proxy.hostName(), QStringLiteral("proxy.example"));
        QTEST(int(proxy.port()), "savedPort");
        QCOMPARE(proxy.user(), QStringLiteral("someone"));
        QCOMPARE(proxy.password(), QStringLiteral("s3cret"));
    }

    // The proxy lives in the file, and its page is built lazily. Pressing OK with the tab never
    // opened must leave the stored proxy alone, while choosing No Proxy on the tab must remove it.
    void proxyKeptOrRemoved_data()
    {
        QTest::addColumn<bool>("openTab");
        QTest::newRow("OK without the tab") << false;
        QTest::newRow("No Proxy then OK") << true;
    }
    void proxyKeptOrRemoved()
    {
        QFETCH(bool, openTab);
        resetPreferences([](MoxPreferences* p) { p->use_network_proxy = true; });
        {
            // Written after resetPreferences(), which clears the file, and flushed by the end of
            // the scope before the window opens.
            QSettings s = ini();
            MoxSettings::tryWriteProxySettings(s, QNetworkProxy(QNetworkProxy::HttpProxy, "kept.example", 3128));
        }
        MoxSettingsDialog* w = summon();
        if (openTab) {
            auto* page = showTab<MoxSettingsExperimental>(w, "Experimental");
            QCOMPARE(field<QLineEdit>(page, "Host name")->text(), QStringLiteral("kept.example"));
            QCOMPARE(field<QLineEdit>(page, "Port")->text(), QStringLiteral("3128"));
            field<QComboBox>(page, "Type")->setCurrentText("No Proxy");
            QVERIFY(!formRow(page, QStringLiteral("Host name")).second->isEnabled());
            // Choosing No Proxy disables the fields but keeps their text, so a user who switches
            // back does not have to type it again.
            QCOMPARE(field<QLineEdit>(page, "Host name")->text(), QStringLiteral("kept.example"));
        }
        finish(w, Close::Ok);
        const QNetworkProxy proxy = MoxSettings::tryReadProxySettings(ini());
        if (openTab) {
            QVERIFY(ini().allKeys().filter("experimental_proxy").isEmpty());
        } else {
            QCOMPARE(proxy.type(), QNetworkProxy::HttpProxy);
            QCOMPARE(proxy.hostName(), QStringLiteral("kept.example"));
            QCOMPARE(int(proxy.port()), 3128);
        }
    }

    // Here the port is typed key by key, so the validator is involved, unlike in proxy(). 65535,
    // the highest port number, is accepted and 99999 is not.
    void proxyPortValidator()
    {
        MoxSettingsDialog* w = summon();
        auto* page = showTab<MoxSettingsExperimental>(w, "Experimental");
        field<QComboBox>(page, "Type")->setCurrentText("SOCKS5");
        auto* port = field<QLineEdit>(page, "Port");
        port->setFocus();
        QTest::keyClicks(port, QStringLiteral("65535"));
        QVERIFY(port->hasAcceptableInput());
        port->clear();
        QTest::keyClicks(port, QStringLiteral("99999"));
        QVERIFY(!port->hasAcceptableInput());
        port->clear();
        QTest::keyClicks(port, QStringLiteral("-1"));
        // The minus sign is refused as it is typed and the digit after it goes through, so typing
        // -1 leaves 1.
        QCOMPARE(port->text(), QStringLiteral("1"));
    }

    // Resetting the interface font means going back to the system font, so it has to switch off
    // the override too, both in the checkable group and in memory.
    void uiFontResetUnchecksOverride()
    {
        resetPreferences([](MoxPreferences* p) { p->use_app_override = true; });
        MoxSettingsDialog* w = summon();
        auto* page = showTab<MoxSettingsExperimental>(w, "Experimental");
        QGroupBox* group = groupTitled(page, "Override System UI Font");
        QVERIFY(group && group->isChecked());
        QList<QPushButton*> buttons = formRow(group, "UI Font").second->findChildren<QPushButton*>();
        QCOMPARE(buttons.size(), 2);
        // As in fontRow(), the second button is the reset.
        buttons[1]->click();
        QVERIFY(!group->isChecked());
        QVERIFY(!g_preferences->use_app_override);
    }
};

MOX_TEST_MAIN(TestPrefsWindow)

} // namespace
} // namespace tst_prefswindow

#include "tst_prefswindow.moc"
