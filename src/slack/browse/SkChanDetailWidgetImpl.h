/*
 * Declares the private side of the conversation details pane: the fields it fills and the observer
 * that reports changes to them.
 */
#pragma once

#include "slack/browse/SkChanDetailWidget.h"
#include "slack/model/SkObs.h"

#include <QtCore/QObject>

class QLineEdit;
class QScrollArea;

namespace Sk {
class SingleMsgWidget;
}

namespace SkChanDetailWidgetImpl {

// Type, name, private, shared, member count, topic.
constexpr Sk::Obs::Chan::Props ChanProps = 1115;

class Priv : public QObject {
public:
    explicit Priv(SkChanDetailWidget* q);
    ~Priv() override;

    void update();
    void propsChanged(Sk::Obs::Chan::Props props);

    // Carries the way back to Priv, since the observer's callback is a plain function that
    // receives just the observer.
    struct ChanObs : Sk::Obs::Chan {
        Priv* owner = nullptr;
    };

    SkChanDetailWidget* q;
    SkWorld world = 0;
    SkId chan;
    ChanObs obs;
    QLineEdit* idEdit;
    QLineEdit* nameEdit;
    QLineEdit* typeEdit;
    QLineEdit* membersEdit;
    Sk::SingleMsgWidget* topic;
    QScrollArea* topicArea;
};

} // namespace SkChanDetailWidgetImpl
