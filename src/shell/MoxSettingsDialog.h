#pragma once

#include <QtWidgets/QDialog>

// The preferences window. One at a time; summoning it again raises it. Its
// pages arrive with the preference pages themselves.
class MoxSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit MoxSettingsDialog(QWidget* parent = nullptr);
    ~MoxSettingsDialog() override;

    static MoxSettingsDialog* summonSettingsDialog();
    static MoxSettingsDialog* openDialog();
};
