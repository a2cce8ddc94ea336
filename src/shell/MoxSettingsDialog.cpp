/*
 * Runs the preferences window and routes edits from its controls to the program. A control changes
 * the window's working record and calls MoxPrefsEdit, which finds the window by the record's
 * address and has it note the field. Published fields go to g_preferences at once, deferred ones
 * on OK or Apply, and Cancel copies the opening values back over the noted fields. Pages other
 * than General are built when their tab is first shown, and they all share the one working record.
 */
#include "shell/MoxSettingsDialog.h"

#include "core/gui/MoxDesktopUtil.h"
#include "core/MoxDataPaths.h"
#include "core/MoxGlobalEvents.h"
#include "shell/MoxSettingsPages.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/WindowUtils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QShortcut>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

// A QPointer turns null by itself when the window is destroyed, so the next summon builds a new
// one.
QPointer<MoxSettingsDialog> MoxSettingsDialogImpl::g_settingsDialog;

namespace {

QString trMenus(const char* text)
{
    return QCoreApplication::translate("Mox_Common_Menus", text);
}

// Every window alive, to find the one whose working copy an edit changed.
QVector<MoxSettingsDialog*>& liveWindows()
{
    static QVector<MoxSettingsDialog*> windows;
    return windows;
}

MoxSettingsDialog* windowEditing(const MoxPreferences* record)
{
    for (MoxSettingsDialog* w : liveWindows()) {
        // Compares addresses, not contents: a control must have been given this window's own
        // record, since a copy with equal values would not match.
        if (&w->workingPrefs() == record)
            return w;
    }
    return nullptr;
}

void addFileMenu(MoxSettingsDialog* window)
{
    QMenu* file = window->menuBar()->addMenu(trMenus("&File"));
    file->addAction(trMenus("Open Settings && Data Path"),
        [] { MoxDesktopUtil::openFileBrowserOnFilePath(MoxDataPaths::appDataPath()); });
    file->addAction(trMenus("Copy Settings && Data Path to Clipboard"),
        [] { QGuiApplication::clipboard()->setText(QDir(MoxDataPaths::appDataPath()).path()); });
}

// Adds a tab whose page is built the first time it is shown.
template <typename Page>
LazyShownWidget<Page>* addLazyTab(QTabWidget* tabs, MoxPreferences* record, Orvo::Type shape, const QString& title)
{
    auto* holder = new LazyShownWidget<Page>(tabs);
    // The page keeps the raw record pointer, so the record must be the window's member and not a
    // temporary copy.
    QObject::connect(holder, &LazyShownWidgetBase::widgetNeeded, holder,
        [holder, record] { holder->setCurrentWidget(new Page(record, holder)); });
    tabs->addTab(holder, MoxGuiIcons::qiconOfShape(shape), title);
    return holder;
}

}

void MoxPrefsEdit::publish(MoxPreferences* record, const MoxPrefsField& field)
{
    if (MoxSettingsDialog* w = windowEditing(record)) {
        // The window does the copying and announcing itself, so the direct path below is only for
        // records that no window owns.
        w->noteEdit(field, false);
        return;
    }
    if (!g_preferences)
        return;
    field.copy(g_preferences, record);
    if (g_globalEvents)
        emit g_globalEvents->preferencesChanged();
}

void MoxPrefsEdit::defer(MoxPreferences* record, const MoxPrefsField& field)
{
    // With no window there is no OK or Apply to wait for, so the edit stays in the caller's
    // record.
    if (MoxSettingsDialog* w = windowEditing(record))
        w->noteEdit(field, true);
}

MoxSettingsDialog::MoxSettingsDialog(QWidget* parent) : QMainWindow(parent)
{
    // Registered before any page is built, so that an edit sent during construction already finds
    // its window.
    liveWindows().append(this);
    setWindowFlags(windowFlags()
        & ~(Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowContextHelpButtonHint));
    setAttribute(Qt::WA_DeleteOnClose);
    addFileMenu(this);
    WindowUtils::addBasicWindowMenu(this);

    // Both records start equal. The initial one isn't changed afterwards, as Cancel needs the
    // values from opening; without g_preferences both keep their defaults.
    if (g_preferences)
        m_initialPrefs = *g_preferences;
    m_workingPrefs = m_initialPrefs;
    setWindowTitle(moxPrefsTr("Preferences"));

    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    m_tabs = new QTabWidget(central);
    m_tabs->setUsesScrollButtons(false);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Apply | QDialogButtonBox::Cancel,
        central);
    column->addWidget(m_tabs);
    column->addWidget(m_buttons);
    setCentralWidget(central);

    MoxPreferences* record = &m_workingPrefs;
    // General is the first tab and visible at once, so it is built directly.
    m_tabs->addTab(new MoxSettingsGeneral(record, m_tabs), MoxGuiIcons::qiconOfShape(2), moxPrefsTr("General"));
    m_discordPage = addLazyTab<MoxSettingsDiscord>(m_tabs, record, 271, moxPrefsTr("Discord"));
    m_slackPage = addLazyTab<MoxSettingsSlack>(m_tabs, record, 275, moxPrefsTr("Slack"));
    m_stylePage = addLazyTab<MoxSettingsStyle>(m_tabs, record, 54, moxPrefsTr("Style"));
    m_localePage = addLazyTab<MoxSettingsLocale>(m_tabs, record, 179, moxPrefsTr("Language"));
    m_audioPage = addLazyTab<MoxSettingsAudio>(m_tabs, record, 162, moxPrefsTr("Audio"));
    m_experimentalPage = addLazyTab<MoxSettingsExperimental>(m_tabs, record, 161, moxPrefsTr("Experimental"));

    connect(m_buttons, &QDialogButtonBox::clicked, this, &MoxSettingsDialog::buttonClicked);
    // A QMainWindow, unlike a QDialog, has no Escape handling of its own.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &MoxSettingsDialog::escapePressed);
}

MoxSettingsDialog::~MoxSettingsDialog()
{
    liveWindows().removeOne(this);
}

void MoxSettingsDialog::summonSettingsDialog()
{
    using MoxSettingsDialogImpl::g_settingsDialog;
    if (g_settingsDialog) {
        g_settingsDialog->raise();
        g_settingsDialog->activateWindow();
        return;
    }
    g_settingsDialog = new MoxSettingsDialog(nullptr);
    g_settingsDialog->adjustSize();
    g_settingsDialog->show();
}

void MoxSettingsDialog::closeSettingsDialog()
{
    // deleteLater() waits for the event loop, so this can be called from one of the window's own
    // handlers. It neither saves nor reverts edits.
    if (MoxSettingsDialogImpl::g_settingsDialog)
        MoxSettingsDialogImpl::g_settingsDialog->deleteLater();
}

MoxSettingsExperimental* MoxSettingsDialog::experimentalPage() const
{
    // Null until the tab has been shown, which callers must check.
    return qobject_cast<MoxSettingsExperimental*>(m_experimentalPage->currentWidget());
}

void MoxSettingsDialog::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
}

void MoxSettingsDialog::noteEdit(const MoxPrefsField& field, bool deferred)
{
    bool known = false;
    // A field is listed once, however often it is edited, and keeps the deferred flag of its first
    // edit. No value is stored: toggling a box three times leaves one entry, and copying later
    // reads the latest state from the record.
    for (const Touched& t : qAsConst(m_touched))
        known = known || t.field.key() == field.key();
    if (!known)
        m_touched.append({field, deferred});
    if (!deferred)
        publishEdits();
}

void MoxSettingsDialog::copyTouched(MoxPreferences* to, const MoxPreferences* from, bool withDeferred) const
{
    for (const Touched& t : m_touched) {
        if (withDeferred || !t.deferred)
            t.field.copy(to, from);
    }
}

void MoxSettingsDialog::announce()
{
    if (g_globalEvents)
        emit g_globalEvents->preferencesChanged();
}

void MoxSettingsDialog::publishEdits()
{
    if (!g_preferences)
        return;
    // Copies every published field noted so far, not just the newest; false holds the deferred
    // ones back.
    copyTouched(g_preferences, &m_workingPrefs, false);
    announce();
}

void MoxSettingsDialog::keepEdits()
{
    if (!g_preferences)
        return;
    copyTouched(g_preferences, &m_workingPrefs, true);
    // Proxy details aren't in the record, so the page writes them itself. If its tab was never
    // opened, the stored proxy is left alone.
    if (MoxSettingsExperimental* experimental = experimentalPage())
        experimental->saveToDisk();
    g_preferences->saveToSettingsFile();
    announce();
}

void MoxSettingsDialog::buttonClicked(QAbstractButton* button)
{
    switch (m_buttons->buttonRole(button)) {
    case QDialogButtonBox::AcceptRole:
        keepEdits();
        deleteLater();
        break;
    case QDialogButtonBox::ApplyRole:
        keepEdits();
        break;
    case QDialogButtonBox::RejectRole:
        if (g_preferences) {
            // Deferred fields are included because an earlier Apply may have copied them. If the
            // proxy was off at opening, then switched on and applied, Cancel turns
            // use_network_proxy off again, and the save below replaces what Apply wrote for it.
            copyTouched(g_preferences, &m_initialPrefs, true);
            g_preferences->saveToSettingsFile();
            announce();
        }
        deleteLater();
        break;
    default:
        break;
    }
}

// Unlike Cancel, Escape doesn't bring back the opening values: it saves g_preferences as it stands
// and closes.
void MoxSettingsDialog::escapePressed()
{
    // Live edits are already in g_preferences; the deferred ones and the
    // proxy details are dropped.
    if (g_preferences)
        g_preferences->saveToSettingsFile();
    announce();
    deleteLater();
}
