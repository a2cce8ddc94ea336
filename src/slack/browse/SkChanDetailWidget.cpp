/*
 * Shows the properties of one conversation in read-only fields and a scrolling topic.
 * setWorldAndChan stores the pair, aims the channel observer at it and refills every field; later
 * the observer reports which properties changed and just those fields are written again. Both
 * paths end in propsChanged, which reads its values from the observer.
 */
#include "slack/browse/SkChanDetailWidgetImpl.h"

#include "slack/ui/SkPlainString.h"
#include "slack/ui/SkSingleMsgWidget.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QLocale>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

using namespace SkChanDetailWidgetImpl;
using Chan = Sk::Obs::Chan;

namespace {

QString trDetails(const char* text)
{
    return QCoreApplication::translate("Slack_Channel_Details", text);
}

QString typeText(Sk::MaybeChanType type)
{
    switch (type) {
    case 1:
        return trDetails("Normal");
    case 2:
        return trDetails("DM");
    case 3:
        return trDetails("Group DM");
    default:
        // Not in the cache yet.
        return Sk::unknownUserName();
    }
}

QLineEdit* readOnlyEdit(QWidget* parent)
{
    auto* e = new QLineEdit(parent);
    e->setReadOnly(true);
    return e;
}

} // namespace

namespace SkChanDetailWidgetImpl {

Priv::Priv(SkChanDetailWidget* q)
    : QObject(q),
      q(q),
      idEdit(readOnlyEdit(q)),
      nameEdit(readOnlyEdit(q)),
      typeEdit(readOnlyEdit(q)),
      membersEdit(readOnlyEdit(q)),
      topic(new Sk::SingleMsgWidget(q)),
      topicArea(new QScrollArea(q))
{
    obs.owner = this;
    obs.setCallback([](Chan* o, Chan::Props props) { static_cast<ChanObs*>(o)->owner->propsChanged(props); });
    // No target yet, but the property set is fixed here: setWorldAndChan passes obs.props() back
    // in when it changes the target.
    obs.setParams(0, SkId(), ChanProps);
}

Priv::~Priv() = default;

// The id needs no observer, so it is written here; the full mask then makes propsChanged refill
// the rest.
void Priv::update()
{
    if (world != 0 && !chan.isNull())
        idEdit->setText(chan.toString());
    else
        idEdit->clear();
    topic->setWorld(world);
    propsChanged(ChanProps);
}

void Priv::propsChanged(Chan::Props props)
{
    // Judged by the observer's target and not by the members of Priv, so the observer must be
    // aimed before this runs.
    const bool valid = obs.world() != 0 && !obs.chan().isNull();
    if (props & Chan::Name) {
        if (!valid)
            nameEdit->clear();
        else
            nameEdit->setText(obs.displayName().isEmpty() ? Sk::unknownUserName()
                                                          : Sk::chanDisplayText(obs.type(), obs.displayName()));
    }
    if (props & Chan::Type) {
        if (valid)
            typeEdit->setText(typeText(obs.type()));
        else
            typeEdit->clear();
    }
    if (props & Chan::MemberCount) {
        // A missing target counts as an unknown number, so both cases empty the field instead of
        // showing 0. A known 1234 is written with the locale's grouping, 1,234 in US English.
        const quint32 count = valid ? obs.memberCount() : Chan::UnknownCount;
        if (count != Chan::UnknownCount)
            membersEdit->setText(QLocale().toString(qint64(count)));
        else
            membersEdit->clear();
    }
    if (props & Chan::Topic)
        topic->setMsgText(valid ? obs.topicText() : QString());
}

} // namespace SkChanDetailWidgetImpl

SkChanDetailWidget::SkChanDetailWidget(QWidget* parent) : QWidget(parent), d(new Priv(this))
{
    d->update();
    QScrollArea* area = d->topicArea;
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area->setBackgroundRole(QPalette::Base);
    area->setWidgetResizable(true);
    d->topic->setContentWidth(100);
    d->topic->setAdaptsWhenResized(true);
    d->topic->setContentsMargins(5, 5, 5, 5);
    // The scroll area takes ownership of the topic widget.
    area->setWidget(d->topic);
    auto* form = new QFormLayout;
    form->addRow(trDetails("Name"), d->nameEdit);
    form->addRow(trDetails("ID"), d->idEdit);
    form->addRow(trDetails("Type"), d->typeEdit);
    form->addRow(trDetails("Members"), d->membersEdit);
    form->addRow(trDetails("Topic"), area);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(form);
    layout->addStretch();
}

SkChanDetailWidget::~SkChanDetailWidget()
{
    // Deleting a QObject child by hand takes it off its parent's list, so the base class does not
    // delete it again. The observer stops while the fields it writes to still exist.
    delete d;
}

SkWorld SkChanDetailWidget::world() const
{
    return d->world;
}

SkId SkChanDetailWidget::chan() const
{
    return d->chan;
}

void SkChanDetailWidget::setWorldAndChan(SkWorld world, SkId chan)
{
    if (world == d->world && chan == d->chan)
        return;
    d->world = world;
    d->chan = chan;
    // Must come before update, which reads the new values through the observer.
    d->obs.setParams(world, chan, d->obs.props());
    d->update();
}

QSize SkChanDetailWidget::sizeHint() const
{
    const QSize own = QWidget::sizeHint();
    // Wide enough for about 50 average characters: at 7 pixels each that is 350, unless the layout
    // asks for more.
    return {qMax(50 * fontMetrics().averageCharWidth(), own.width()), own.height()};
}
