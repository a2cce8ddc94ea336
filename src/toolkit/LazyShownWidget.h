#pragma once

#include <QtWidgets/QWidget>

class QStackedLayout;

// A page container that asks its owner to build the page the first time it is
// shown (or on requestNow). The owner answers widgetNeeded by building the page
// and passing it to setCurrentWidget within the same call.
class LazyShownWidgetBase : public QWidget {
    Q_OBJECT
public:
    explicit LazyShownWidgetBase(QWidget* parent);

    void requestNow();
    QWidget* currentWidget() const;
    // Replaces the page; the old one is deleted on the next turn of the event loop.
    void setCurrentWidget(QWidget* page);

Q_SIGNALS:
    void widgetNeeded();

protected:
    void showEvent(QShowEvent* event) override;
};

template <typename Page>
class LazyShownWidget : public LazyShownWidgetBase {
public:
    using LazyShownWidgetBase::LazyShownWidgetBase;
};

namespace LSWImpl {
QStackedLayout* stackedLayout(LazyShownWidgetBase* w);
const QStackedLayout* stackedLayout(const LazyShownWidgetBase* w);
QWidget* getWidget(LazyShownWidgetBase* w);
QWidget* getWidget(const LazyShownWidgetBase* w);
}
