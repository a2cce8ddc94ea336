#pragma once

// A text field for choosing one Slack user of a workspace: typing offers
// matching users in a completion pop-up, choosing one remembers it and,
// while the field is not being edited, paints that user's line inside the
// field in place of the plain text. Emptying the text clears the choice.
// GUI thread only.

#include "core/SkCore.h"

#include <QtWidgets/QWidget>

#include <memory>

class QCompleter;
class QLineEdit;
class SkMultiComplModel;

namespace SkPickUserLineEditImpl {
struct Priv;
}

class SkPickUserLineEdit : public QWidget {
    Q_OBJECT
public:
    explicit SkPickUserLineEdit(QWidget* parent = nullptr);
    ~SkPickUserLineEdit() override;

    SkWorld world() const;
    // The choice stays; its line is shown from the new world.
    void setWorld(SkWorld world);
    // 0 when none.
    SkId chosenUser() const;

    QString placeholderText() const;
    void setPlaceholderText(const QString& text);

    // The parts, for tests and galleries.
    QLineEdit* lineEdit() const;
    QCompleter* completer() const;
    SkMultiComplModel* complModel() const;
    // The field's select-all timer; 0 while stopped.
    int selectAllTimerId() const;

Q_SIGNALS:
    // Every change of chosenUser(), by the user.
    void chosenUserEdited();

private:
    friend struct SkPickUserLineEditImpl::Priv;
    std::unique_ptr<SkPickUserLineEditImpl::Priv> d;
};
