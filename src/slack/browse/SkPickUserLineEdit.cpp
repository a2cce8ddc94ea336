#include "slack/browse/SkPickUserLineEdit.h"

#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

SkPickUserLineEdit::SkPickUserLineEdit(QWidget* parent) : QWidget(parent), m_edit(new QLineEdit(this))
{
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(m_edit);
    setFocusProxy(m_edit);
}

SkPickUserLineEdit::~SkPickUserLineEdit() = default;

QString SkPickUserLineEdit::placeholderText() const { return m_edit->placeholderText(); }
void SkPickUserLineEdit::setPlaceholderText(const QString& text) { m_edit->setPlaceholderText(text); }
