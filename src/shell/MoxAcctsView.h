#pragma once

#include "shell/IMoxTabbedWidget.h"

#include <QtWidgets/QWidget>

class QLabel;

// The tab page of the built-in accounts location. The service components
// that list accounts plug in here as the services arrive.
class MoxAcctsView : public QWidget, public IMoxTabbedWidget {
    Q_OBJECT
    Q_INTERFACES(IMoxTabbedWidget)
public:
    explicit MoxAcctsView(QWidget* parent = nullptr);
    ~MoxAcctsView() override;

    QString tabText() override;
    QIcon tabIcon() override;
    MoxNavLoc tabNavLoc() const override;

signals:
    void tabDataChanged(const MoxTabbedDataChangeFlags& flags);
    void tabStatusUpdated(const QRect& rect);

private:
    QLabel* emptyLabel;
};
