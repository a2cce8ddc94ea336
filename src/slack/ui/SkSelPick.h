#pragma once

// The picker of a select menu in a message or an app dialog: a filter field,
// a notice for selects whose typed text leaves the machine, the choices and
// the buttons. What it lists and what a choice does comes from a source
// (SkSelPick_p.h) chosen by where the select lives and what it lists.

#include "core/SkCore.h"
#include "slack/session/SkBup.h"
#include "slack/session/SkMisc.h"

#include <QtCore/QScopedPointer>
#include <QtWidgets/QWidget>

namespace Sk {
namespace PickerWidgetImpl {
struct Priv;
}

class SelPickerWidget : public QWidget {
    Q_OBJECT
public:
    explicit SelPickerWidget(QWidget* parent);
    ~SelPickerWidget() override;

    void setSourceAsAttachAxn(SkWorld world, SkId chan, SkId serviceId, SkTs messageTs, bool ephemeral,
        const AttachInfo& attach, const AttachAxn& action);
    void setSourceAsDiaglopElm(SkWorld world, const QByteArray& dialogId, const DiaglopElm& element);
    void setSourceAsBupWag(SkWorld world, SkId chan, SkId serviceId, SkTs messageTs, bool ephemeral,
        const TopBup& block, const BupWagSelector& selector);

    QSize sizeHint() const override;

    // The first selected row: 0 none, 1 an option, 2 a user, 3 a channel.
    int selType() const;
    QString selOptText() const;
    QString selOptValue() const;
    SkId selUser() const;
    SkId selChan() const;
    // An option's value or the id's text; empty for nothing.
    QString selAsString() const;

    PickerWidgetImpl::Priv* priv() const { return d.data(); }

Q_SIGNALS:
    void accepted();
    void rejected();
    void selectionChanged();

private:
    QScopedPointer<PickerWidgetImpl::Priv> d;
};

} // namespace Sk
