/*
 * Builds and runs the form of an app's dialog. Setting the dialog replaces the rows, each with an
 * input chosen by the element's type. Inputs report edits through validityChanged, which starts a
 * zero-length timer; when it fires, checkCanSubmit asks the rows again and switches the Ok button.
 * Ok writes the rows into one object, passes it to Sk::Do::submitDiaglop and emits finished();
 * Cancel just emits finished(). World and dialog id are copied into the rows as they are made, so
 * both must be set before the dialog.
 */
#include "slack/ui/SkDiaglopWidget.h"

#include "slack/model/SkDo.h"
#include "slack/session/SkJson.h"
#include "slack/ui/SkDiaglopWidget_p.h"
#include "slack/ui/SkSelPick.h"
#include "toolkit/WindowUtils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimerEvent>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedLayout>

namespace {

// The free functions here have no tr() of their own, so the translation context is named by hand
// and must match the one in the translation files.
QString trB(const char* text)
{
    return QCoreApplication::translate("Slack_Bot_Popups", text);
}

// Empty input is valid only for an optional element; any other must lie
// within the element's lengths.
bool lengthValid(const Sk::DiaglopElm& e, int n, int defaultMax)
{
    if (n == 0)
        return e.isOptional();
    // A maximum of 0 means the element sets none. With a minimum of 5, no maximum and a default of
    // 150, a length of 4 is refused and 5 to 150 pass.
    const int max = e.maxInputLength() > 0 ? e.maxInputLength() : defaultMax;
    return n >= e.minInputLength() && n <= max;
}

// Limits for elements that give none. The first also caps typing in the line edit; the second only
// feeds the check and the counter.
constexpr int TextMax = 150;
constexpr int TextAreaMax = 3000;

} // namespace

namespace SkDiaglopWidgetImpl {

// ---- Text ----

TextElmWidget::TextElmWidget(QWidget* parent) : SkDiaglopElmWidget(parent), edit(new QLineEdit(this))
{
    auto* stack = new QStackedLayout(this);
    stack->addWidget(edit);
    connect(edit, &QLineEdit::textChanged, this, &SkDiaglopElmWidget::validityChanged);
}

QString TextElmWidget::value() const
{
    return edit->text();
}

bool TextElmWidget::hasValidInput() const
{
    return lengthValid(element, edit->text().size(), TextMax);
}

void TextElmWidget::paramsChanged()
{
    edit->setText(element.defaultValue());
    edit->setPlaceholderText(element.placeholder());
    // QLineEdit cuts text that is already longer than a new limit, so an overlong default is
    // shortened here.
    edit->setMaxLength(element.maxInputLength() > 0 ? element.maxInputLength() : TextMax);
}

// ---- Text area ----

TextAreaElmWidget::TextAreaElmWidget(QWidget* parent)
    : SkDiaglopElmWidget(parent), edit(new QPlainTextEdit(this)), limit(new QLabel(this))
{
    limit->setTextFormat(Qt::PlainText);
    limit->setEnabled(false);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(edit);
    box->addWidget(limit);
    connect(edit, &QPlainTextEdit::textChanged, this, [this] {
        updateLimitLabel();
        emit validityChanged();
    });
    updateLimitLabel();
}

QString TextAreaElmWidget::value() const
{
    return edit->toPlainText();
}

bool TextAreaElmWidget::hasValidInput() const
{
    // QPlainTextEdit has no length limit of its own: the user can type past the maximum, and this
    // check is what then keeps Ok disabled.
    return lengthValid(element, edit->toPlainText().size(), TextAreaMax);
}

void TextAreaElmWidget::paramsChanged()
{
    edit->setPlainText(element.defaultValue());
    edit->setPlaceholderText(element.placeholder());
    updateLimitLabel();
}

void TextAreaElmWidget::updateLimitLabel()
{
    // The constructor calls this before an element is set, hence the test of `element` first.
    // Twelve characters under a limit of 500 read "12 / 500".
    const int max = element && element.maxInputLength() > 0 ? element.maxInputLength() : TextAreaMax;
    limit->setText(QString::asprintf("%d / %d", int(edit->toPlainText().size()), max));
}

// ---- Select ----

SelectElmWidget::SelectElmWidget(QWidget* parent) : SkDiaglopElmWidget(parent), button(new QPushButton(this))
{
    auto* stack = new QStackedLayout(this);
    stack->addWidget(button);
    m_plain.owner = this;
    // The callback receives only the string, so the owner set above is its way back to this
    // widget.
    m_plain.setCallback(plstrChanged);
    connect(button, &QPushButton::clicked, this, &SelectElmWidget::buttonClicked);
}

void SelectElmWidget::plstrChanged(Sk::PlainString* s)
{
    // The cast holds because this callback is registered on m_plain alone, which is a Plain.
    auto* plain = static_cast<Plain*>(s);
    plain->owner->button->setText(plain->output());
}

bool SelectElmWidget::hasValidInput() const
{
    return !m_value.isEmpty() || element.isOptional();
}

void SelectElmWidget::paramsChanged()
{
    const QString value = element.defaultValue();
    const QString text = findDefaultSelTextForVal(element.options(), value);
    setSelValStr(&m_plain, world, element.dataSrc(), element.placeholder(), text, value);
    button->setText(m_plain.output());
    // The default becomes the value even when no option carries it; the lookup above then gives an
    // empty text and the label falls back as in setSelValStr.
    m_value = value;
}

void SelectElmWidget::buttonClicked()
{
    // One picker at a time: a second click disposes of the earlier one, and m_picker moves on to
    // the new one.
    if (m_picker)
        m_picker->deleteLater();
    auto* picker = new Sk::SelPickerWidget(this);
    picker->setSourceAsDiaglopElm(world, dialogId, element);
    connect(picker, &Sk::SelPickerWidget::accepted, this, &SelectElmWidget::selPickerAccepted);
    connect(picker, &Sk::SelPickerWidget::rejected, picker, &QObject::deleteLater);
    m_picker = picker;
    WindowUtils::openWidgetAsSubWindow(picker);
}

void SelectElmWidget::selPickerAccepted()
{
    if (!m_picker)
        return;
    const QString value = m_picker->selAsString();
    setSelValStr(&m_plain, world, element.dataSrc(), element.placeholder(), m_picker->selOptText(), value);
    button->setText(m_plain.output());
    // hasValidInput reads m_value, so the old answer must be taken before the assignment. For a
    // required element, going from empty to "a" emits the signal; going from "a" to "b" does not.
    const bool before = hasValidInput();
    m_value = value;
    // This runs inside the picker's own accepted signal, so deleting it directly would destroy the
    // sender while it is still emitting.
    m_picker->deleteLater();
    m_picker = nullptr;
    if (hasValidInput() != before)
        emit validityChanged();
}

QString findDefaultSelTextForVal(const QVector<Sk::SelOptionGroup>& groups, const QString& value)
{
    // Without this, an option whose own value is empty would be taken as the default.
    if (value.isEmpty())
        return QString();
    for (const Sk::SelOptionGroup& g : groups) {
        for (const Sk::SelOption& o : g.options) {
            if (o.value == value)
                return o.text;
        }
    }
    return QString();
}

void setSelValStr(Sk::PlainString* s, SkWorld world, quint8 dataSrc, const QString& placeholder, const QString& text,
    const QString& value)
{
    // Source 2 shows a user's name, 3 and 4 a channel's. If the value gives no id, the placeholder
    // is tried as one, and only if both fail does the plain label below apply.
    if (dataSrc >= 2 && dataSrc <= 4) {
        SkId id = SkId::pack(value);
        if (id.isNull())
            id = SkId::pack(placeholder);
        if (!id.isNull()) {
            if (dataSrc == 2)
                s->setAsUserName(world, id);
            else
                s->setAsChanName(world, id);
            return;
        }
    }
    // Other sources show the option's text, then the placeholder, then the stock prompt. An empty
    // text with the placeholder "Pick one" reads "Pick one".
    QString markup = dataSrc >= 2 && dataSrc <= 4 ? QString() : text;
    if (markup.isEmpty())
        markup = placeholder;
    if (markup.isEmpty())
        markup = trB("Choose an option…");
    s->setParams(Sk::PlainStringParams{world, markup, 0});
}

// ---- The form ----

SkDiaglopElmWidget* makeElmWidget(SkWorld world, const QByteArray& dialogId, const Sk::DiaglopElm& element)
{
    SkDiaglopElmWidget* w = nullptr;
    switch (element.type()) {
    case Sk::DiaglopElm::TextArea:
        w = new TextAreaElmWidget;
        break;
    case Sk::DiaglopElm::Select:
        w = new SelectElmWidget;
        break;
    default:
        w = new TextElmWidget;
        break;
    }
    // paramsChanged reads these three fields, so they must be filled before it is called. The
    // widget has no parent until the form takes it in.
    w->world = world;
    w->dialogId = dialogId;
    w->element = element;
    w->paramsChanged();
    return w;
}

QByteArray makePayloadJs(const QVector<ElmItem>& elements)
{
    // Names come from the app and values from the user: the writer escapes both.
    SkJs::Builder b;
    b.startObj();
    for (const ElmItem& e : elements) {
        // An optional element left empty is still written: "title" with "Bug" and "note" with
        // nothing give {"title":"Bug","note":""}.
        b.keyQByteArray(e.widget->element.name());
        b.write_QString(e.widget->value());
    }
    b.endObj();
    return b.toQByteArray();
}

void checkCanSubmit(SkDiaglopWidget* w)
{
    const Priv* d = w->priv();
    // A dialog without elements can be submitted once these three are set.
    bool ok = d->dialog && !d->dialogId.isEmpty() && d->world != 0;
    for (const ElmItem& e : d->elements)
        ok = ok && e.widget->hasValidInput();
    d->submit->setEnabled(ok);
}

void startCheckSubmitTimer(SkDiaglopWidget* w)
{
    Priv* d = w->priv();
    // Changes made in one go, such as setting world, id and dialog in a row, share one check on
    // the next pass of the event loop.
    if (!d->checkTimer.isActive())
        d->checkTimer.start(0, w);
}

void remakeWidgets(SkDiaglopWidget* w)
{
    Priv* d = w->priv();
    // takeRow deletes nothing, unlike removeRow, so the label and its item are freed by hand.
    while (d->form->rowCount() > 0) {
        // The field item is the element's box, deleted below.
        const QFormLayout::TakeRowResult row = d->form->takeRow(0);
        if (row.labelItem)
            delete row.labelItem->widget();
        delete row.labelItem;
    }
    // A layout does not own the widgets in it, so deleting the box alone would leave the input and
    // its label on the window.
    for (const ElmItem& e : d->elements) {
        delete e.widget;
        delete e.label;
        delete e.layout;
    }
    d->elements.clear();
    for (const Sk::DiaglopElm& elm : d->dialog.elements()) {
        ElmItem item;
        item.widget = makeElmWidget(d->world, d->dialogId, elm);
        item.label = new QLabel(elm.isOptional() ? trB("Optional") : trB("Required"));
        item.label->setTextFormat(Qt::PlainText);
        item.label->setEnabled(false);
        item.layout = new QVBoxLayout;
        item.layout->addWidget(item.widget);
        item.layout->addWidget(item.label);
        // Connected after the defaults were filled in, so those changes go unheard; setDiaglop
        // starts the check itself.
        QObject::connect(item.widget, &SkDiaglopElmWidget::validityChanged, w, [w] { startCheckSubmitTimer(w); });
        auto* label = new QLabel(elm.label());
        label->setTextFormat(Qt::PlainText);
        d->form->addRow(label, item.layout);
        // Only placed in the form does the box know its spacing.
        item.layout->setSpacing(item.layout->spacing() / 2);
        d->elements.append(item);
    }
    d->submit->setText(d->dialog.submitLabel());
}

void accepted(SkDiaglopWidget* w)
{
    const Priv* d = w->priv();
    // The values are read before finished() goes out, because the opener closes the window on that
    // signal. It is emitted even when nothing was sent.
    if (d->world && !d->dialogId.isEmpty())
        Sk::Do::submitDiaglop(d->world, d->dialogId, makePayloadJs(d->elements));
    emit w->finished();
}

} // namespace SkDiaglopWidgetImpl

using namespace SkDiaglopWidgetImpl;

SkDiaglopWidget::SkDiaglopWidget(QWidget* parent) : QWidget(parent), d(new Priv)
{
    d->form = new QFormLayout;
    d->buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    d->submit = d->buttons->button(QDialogButtonBox::Ok);
    // Ok stays off until the first check has seen a complete dialog.
    d->submit->setEnabled(false);
    auto* box = new QVBoxLayout(this);
    box->addLayout(d->form, 1);
    box->addWidget(d->buttons);
    connect(d->buttons, &QDialogButtonBox::accepted, this, [this] { SkDiaglopWidgetImpl::accepted(this); });
    connect(d->buttons, &QDialogButtonBox::rejected, this, &SkDiaglopWidget::finished);
}

SkDiaglopWidget::~SkDiaglopWidget()
{
    d->checkTimer.stop();
}

SkWorld SkDiaglopWidget::world() const
{
    return d->world;
}

void SkDiaglopWidget::setWorld(SkWorld world)
{
    // Rows already built keep the world they were made with; a change here only renews the check.
    if (d->world == world)
        return;
    d->world = world;
    startCheckSubmitTimer(this);
}

QByteArray SkDiaglopWidget::diaglopId() const
{
    return d->dialogId;
}

void SkDiaglopWidget::setDiaglopId(const QByteArray& id)
{
    if (d->dialogId == id)
        return;
    d->dialogId = id;
    startCheckSubmitTimer(this);
}

Sk::Diaglop SkDiaglopWidget::diaglop() const
{
    return d->dialog;
}

void SkDiaglopWidget::setDiaglop(const Sk::Diaglop& diaglop)
{
    // Setting an equal dialog again leaves the rows alone, so what the user has typed survives.
    if (d->dialog == diaglop)
        return;
    d->dialog = diaglop;
    remakeWidgets(this);
    startCheckSubmitTimer(this);
}

void SkDiaglopWidget::timerEvent(QTimerEvent* e)
{
    if (e->timerId() != d->checkTimer.timerId()) {
        QWidget::timerEvent(e);
        return;
    }
    // QBasicTimer repeats until stopped; left running, it would redo the check on every pass of
    // the event loop.
    d->checkTimer.stop();
    checkCanSubmit(this);
}
