#pragma once

#include "core/gui/MoxSettings.h"
#include "shell/MoxPrefsControls.h"
#include "toolkit/LazyShownWidget.h"

#include <QtCore/QPointer>
#include <QtCore/QVector>
#include <QtWidgets/QMainWindow>

class MoxSettingsDiscord;
class MoxSettingsSlack;
class MoxSettingsStyle;
class MoxSettingsLocale;
class MoxSettingsAudio;
class MoxSettingsExperimental;
class QAbstractButton;
class QDialogButtonBox;
class QTabWidget;

// The preferences window. At most one exists. Its controls edit a working
// copy of the preferences and most edits reach the program at once; the
// buttons decide what is kept on disk. Only the fields edited here are ever
// copied back, so changes made elsewhere while it is open stay.
class MoxSettingsDialog : public QMainWindow {
    Q_OBJECT
public:
    explicit MoxSettingsDialog(QWidget* parent = nullptr);
    ~MoxSettingsDialog() override;

    static void summonSettingsDialog();
    static void closeSettingsDialog();

    const MoxPreferences& initialPrefs() const { return m_initialPrefs; }
    MoxPreferences& workingPrefs() { return m_workingPrefs; }

    QTabWidget* tabs() const { return m_tabs; }
    QDialogButtonBox* buttonBox() const { return m_buttons; }
    // The page of a lazily built tab, once it has been shown.
    MoxSettingsExperimental* experimentalPage() const;

    // An edit of the working copy: noted, and for a published one copied
    // into the program at once.
    void noteEdit(const MoxPrefsField& field, bool deferred);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buttonClicked(QAbstractButton* button);
    void escapePressed();
    void keepEdits();
    void publishEdits();
    void copyTouched(MoxPreferences* to, const MoxPreferences* from, bool withDeferred) const;
    void announce();

    struct Touched {
        MoxPrefsField field;
        bool deferred;
    };

    MoxPreferences m_initialPrefs;
    MoxPreferences m_workingPrefs;
    QVector<Touched> m_touched;
    QTabWidget* m_tabs = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
    LazyShownWidget<MoxSettingsDiscord>* m_discordPage = nullptr;
    LazyShownWidget<MoxSettingsSlack>* m_slackPage = nullptr;
    LazyShownWidget<MoxSettingsStyle>* m_stylePage = nullptr;
    LazyShownWidget<MoxSettingsLocale>* m_localePage = nullptr;
    LazyShownWidget<MoxSettingsAudio>* m_audioPage = nullptr;
    LazyShownWidget<MoxSettingsExperimental>* m_experimentalPage = nullptr;
};

namespace MoxSettingsDialogImpl {
extern QPointer<MoxSettingsDialog> g_settingsDialog;
}
