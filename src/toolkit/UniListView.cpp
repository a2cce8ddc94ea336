#include "toolkit/UniListView.h"

UniListViewBase::UniListViewBase(QWidget* parent)
    : QAbstractScrollArea(parent)
{
}

UniListViewBase::~UniListViewBase() = default;
