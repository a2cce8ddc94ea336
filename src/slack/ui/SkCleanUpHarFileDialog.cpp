/*
 * Offers to delete the file at the given path and closes only on a clear outcome. Deleting goes
 * through the overridden accept(), which closes the dialog only once the file is removed; "Leave
 * File" bypasses the overridden reject(), which does nothing.
 */
#include "slack/ui/SkCleanUpHarFileDialog.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace {
QString tr_(const char* text)
{
    return QCoreApplication::translate("Slack_Har_Cleanup_Dialog", text);
}

QLabel* wrappedLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}
} // namespace

SkCleanUpHarFileDialog::SkCleanUpHarFileDialog(const QString& path, QWidget* parent) : QDialog(parent), m_path(path)
{
    // CustomizeWindowHint lets single title bar items be switched off; the title stays while the
    // help and close buttons go.
    setWindowFlags((windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
        & ~(Qt::WindowContextHelpButtonHint | Qt::WindowCloseButtonHint));
    setAttribute(Qt::WA_DeleteOnClose);

    auto* pathLabel = new QLabel(this);
    // A label otherwise guesses the format, and a path containing tags could be shown as rich
    // text.
    pathLabel->setTextFormat(Qt::PlainText);
    pathLabel->setText(path);
    QFont bold = pathLabel->font();
    bold.setBold(true);
    pathLabel->setFont(bold);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* remove = buttons->addButton(tr_("Delete File (recommended)"), QDialogButtonBox::AcceptRole);
    buttons->addButton(tr_("Leave File"), QDialogButtonBox::RejectRole);
    remove->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &SkCleanUpHarFileDialog::accept);
    // The qualified call reaches the base version; connecting to &QDialog::reject would dispatch
    // virtually to the empty override.
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { QDialog::reject(); });

    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addWidget(wrappedLabel(tr_("To avoid exposing your credentials, this file should be deleted:"), this));
    layout->addWidget(pathLabel);
    layout->addWidget(wrappedLabel(tr_("Do you want Moxtrel to delete this file for you now?"), this));
    layout->addStretch();
    layout->addWidget(buttons);
}

SkCleanUpHarFileDialog::~SkCleanUpHarFileDialog() = default;

// A missing file counts as a failure too. After any failure the dialog stays open behind the
// warning, so the user can retry or leave the file.
void SkCleanUpHarFileDialog::accept()
{
    QString problem;
    if (!QFile::exists(m_path))
        problem = tr_("Unable to delete file: File not found");
    else if (!QFile::remove(m_path))
        problem = tr_("The file deletion operation failed.");
    if (problem.isEmpty()) {
        QDialog::accept();
        return;
    }
    QMessageBox::warning(this, tr_("Unable to delete file"), problem);
}

// Escape and window close requests end up here, and the dialog stays open.
void SkCleanUpHarFileDialog::reject()
{
    // Only "Leave File" leaves the file.
}
