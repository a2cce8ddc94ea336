#include "sidebar/MoxSbarView.h"

MoxSbarView::MoxSbarView(QWidget* parent) : QWidget(parent)
{
    MoxNav::registerMetaType();
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
}

MoxSbarView::~MoxSbarView() = default;

void MoxSbarView::setActiveNavLoc(const MoxNavLoc& loc)
{
    active = loc;
}
