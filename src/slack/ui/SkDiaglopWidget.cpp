#include "slack/ui/SkDiaglopWidget.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>

SkDiaglopWidget::SkDiaglopWidget(QWidget* parent) : QWidget(parent), m_title(new QLabel(this))
{
    m_title->setTextFormat(Qt::PlainText);
    auto* box = new QVBoxLayout(this);
    box->addWidget(m_title);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    box->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &SkDiaglopWidget::finished);
}

void SkDiaglopWidget::setDiaglop(const Sk::Diaglop& diaglop)
{
    m_diaglop = diaglop;
    m_title->setText(diaglop.title());
}
