/*
 * Keeps a one-line label in step with a user's current name. setWarning stores the raw text and
 * points the listener at the user. Each propertiesChanged signal then runs refreshText, which
 * builds the label again from that raw text. The widget starts hidden and is visible only between
 * setWarning and clear.
 */
#include "discord/guild/DisGuildPermWarningBanner.h"

#include "discord/ui/DisListen.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>

namespace DisGuildPermWarningBannerImpl {
struct Priv {
    DisUserListener* listener = nullptr;
    QString text;
    QLabel* label = nullptr;
};
}

DisGuildPermWarningBanner::DisGuildPermWarningBanner(QWidget* parent)
    : QWidget(parent), d(new DisGuildPermWarningBannerImpl::Priv)
{
    const int line = fontMetrics().lineSpacing();
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel(this);
    icon->setPixmap(MoxGuiIcons::qiconOfShape(42).pixmap(line, line, QIcon::Normal));
    icon->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(icon, 0);
    d->label = new QLabel(this);
    d->label->setTextFormat(Qt::PlainText);
    d->label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    d->label->setFixedHeight(line);
    layout->addWidget(d->label, 1);
    d->listener = new DisUserListener(this);
    connect(d->listener, &DisUserListener::propertiesChanged, this, [this] { refreshText(); });
    hide();
}

DisGuildPermWarningBanner::~DisGuildPermWarningBanner() = default;

void DisGuildPermWarningBanner::setWarning(FlakeId user, const QString& text)
{
    if (user.isNull() || text.isEmpty()) {
        clear();
        return;
    }
    // The text is kept with its "%1" intact, because every rename has to substitute into it
    // afresh.
    d->text = text;
    DisListen::UserParams params;
    params.userId = user;
    params.props = DisListen::UserProps::Name | DisListen::UserProps::Discrim;
    d->listener->setParams(params);
    refreshText();
    show();
}

void DisGuildPermWarningBanner::clear()
{
    // The listener is emptied before refreshText, which then finds it null and blanks the label.
    d->listener->clear();
    d->text.clear();
    refreshText();
    hide();
}

QString DisGuildPermWarningBanner::text() const
{
    return d->label->text();
}

void DisGuildPermWarningBanner::refreshText()
{
    if (d->listener->isNull()) {
        d->label->clear();
        return;
    }
    // The replacement runs on a copy, so d->text keeps its marker. A text without "%1" is shown
    // unchanged.
    d->label->setText(
        QString(d->text).replace(QLatin1String("%1"), d->listener->userName() + d->listener->userDiscrim()));
}
