#pragma once

// Stand-in for the pick-user field until it lands: the same interface, a
// plain line edit with no completion.

#include "core/SkCore.h"

#include <QtWidgets/QWidget>

class QLineEdit;

class SkPickUserLineEdit : public QWidget {
    Q_OBJECT
public:
    explicit SkPickUserLineEdit(QWidget* parent = nullptr);
    ~SkPickUserLineEdit() override;

    SkWorld world() const { return m_world; }
    void setWorld(SkWorld world) { m_world = world; }
    SkId chosenUser() const { return m_user; }
    QString placeholderText() const;
    void setPlaceholderText(const QString& text);
    QLineEdit* lineEdit() const { return m_edit; }

Q_SIGNALS:
    void chosenUserEdited();

private:
    SkWorld m_world = 0;
    SkId m_user;
    QLineEdit* m_edit;
};
