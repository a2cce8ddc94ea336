#include "shell/MoxAcctsView.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace {
QString trAccts(const char* text)
{
    return QCoreApplication::translate("Mox_Accounts_View", text);
}
}

MoxAcctsView::MoxAcctsView(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    emptyLabel = new QLabel(trAccts("Accounts"), this);
    emptyLabel->setAlignment(Qt::AlignCenter);
    emptyLabel->setEnabled(false);
    layout->addWidget(emptyLabel);
}

MoxAcctsView::~MoxAcctsView() = default;

QString MoxAcctsView::tabText()
{
    return trAccts("Accounts");
}

QIcon MoxAcctsView::tabIcon()
{
    return QIcon();
}

MoxNavLoc MoxAcctsView::tabNavLoc() const
{
    return MoxNavLoc::accounts();
}
