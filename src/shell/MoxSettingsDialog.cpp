#include "shell/MoxSettingsDialog.h"

#include <QtCore/QPointer>

namespace {
QPointer<MoxSettingsDialog> g_dialog;
}

MoxSettingsDialog::MoxSettingsDialog(QWidget* parent) : QDialog(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Preferences"));
    resize(480, 360);
}

MoxSettingsDialog::~MoxSettingsDialog() = default;

MoxSettingsDialog* MoxSettingsDialog::summonSettingsDialog()
{
    if (!g_dialog)
        g_dialog = new MoxSettingsDialog();
    g_dialog->show();
    g_dialog->raise();
    g_dialog->activateWindow();
    return g_dialog;
}

MoxSettingsDialog* MoxSettingsDialog::openDialog()
{
    return g_dialog;
}
