#pragma once

// Offers to delete a browser capture, which holds the account's credentials.
// Only its two buttons end it: Escape and the window's close do nothing.

#include <QtWidgets/QDialog>

class SkCleanUpHarFileDialog : public QDialog {
    Q_OBJECT
public:
    SkCleanUpHarFileDialog(const QString& path, QWidget* parent);
    ~SkCleanUpHarFileDialog() override;

    // Deletes the file; closes only when that worked.
    void accept() override;
    void reject() override;

private:
    QString m_path;
};
