/*
 * Holds at most one page in a stacked layout and emits widgetNeeded when shown or asked while
 * empty, so that a handler can supply the page through setCurrentWidget.
 */
#include "toolkit/LazyShownWidget.h"

#include <QtWidgets/QStackedLayout>

QStackedLayout* LSWImpl::stackedLayout(LazyShownWidgetBase* w)
{
    // The cast relies on the constructor's QStackedLayout remaining this widget's layout.
    return static_cast<QStackedLayout*>(w->layout());
}

const QStackedLayout* LSWImpl::stackedLayout(const LazyShownWidgetBase* w)
{
    return static_cast<const QStackedLayout*>(w->layout());
}

QWidget* LSWImpl::getWidget(LazyShownWidgetBase* w)
{
    return stackedLayout(w)->currentWidget();
}

QWidget* LSWImpl::getWidget(const LazyShownWidgetBase* w)
{
    return stackedLayout(w)->currentWidget();
}

LazyShownWidgetBase::LazyShownWidgetBase(QWidget* parent) : QWidget(parent)
{
    new QStackedLayout(this);
}

void LazyShownWidgetBase::requestNow()
{
    if (!currentWidget())
        Q_EMIT widgetNeeded();
}

QWidget* LazyShownWidgetBase::currentWidget() const
{
    return LSWImpl::getWidget(this);
}

void LazyShownWidgetBase::setCurrentWidget(QWidget* page)
{
    QStackedLayout* layout = LSWImpl::stackedLayout(this);
    if (QWidget* old = layout->currentWidget()) {
        // removeWidget does not delete the page, hence the deferred deletion; passing the current
        // page again would schedule it for deletion too.
        layout->removeWidget(old);
        old->hide();
        old->deleteLater();
    }
    layout->addWidget(page);
}

void LazyShownWidgetBase::showEvent(QShowEvent* event)
{
    if (!currentWidget())
        Q_EMIT widgetNeeded();
    QWidget::showEvent(event);
}
