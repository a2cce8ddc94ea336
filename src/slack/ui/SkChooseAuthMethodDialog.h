#pragma once

// Asks which way to obtain a Slack account's credentials: signing in with
// e-mail and password, or importing them from a browser capture. It does not
// close itself on a choice; the caller reads choice() after chosen().

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFrame>

class QLabel;

namespace SkChooseAuthMethodDialogImpl {
class ChoiceBox;
}

class SkChooseAuthMethodDialog : public QDialog {
    Q_OBJECT
public:
    enum Choice : int { NoChoice = 0, EmailAndPassword = 1, ImportFromBrowser = 2 };
    enum DisplayedIntent : int { AddAccount = 0, ReauthenticateAccount = 1 };

    explicit SkChooseAuthMethodDialog(QWidget* parent);
    ~SkChooseAuthMethodDialog() override;

    Choice choice() const { return m_choice; }
    void setDisplayedIntent(DisplayedIntent intent);

Q_SIGNALS:
    void chosen();

private:
    friend class SkChooseAuthMethodDialogImpl::ChoiceBox;
    void choose(Choice choice);
    void updateIntentText();

    Choice m_choice = NoChoice;
    DisplayedIntent m_intent = AddAccount;
    QLabel* m_intentLabel;
};

namespace SkChooseAuthMethodDialogImpl {

// One way to sign in: a title, a description and its button, over a faint
// tab-widget frame.
class ChoiceBox : public QFrame {
    Q_OBJECT
public:
    ChoiceBox(SkChooseAuthMethodDialog* dialog, SkChooseAuthMethodDialog::Choice choice);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<SkChooseAuthMethodDialog> m_dialog;
    SkChooseAuthMethodDialog::Choice m_choice;
};

// The "or" between the two boxes.
class SepText : public QFrame {
    Q_OBJECT
public:
    explicit SepText(QWidget* parent);
};

} // namespace SkChooseAuthMethodDialogImpl
