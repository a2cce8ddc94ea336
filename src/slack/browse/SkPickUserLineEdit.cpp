/*
 * Lets the user pick one user by typing, and draws the picked user's line over the text field.
 * Typed text goes to the completion model, whose results are shown in the pop-up; activating a row
 * stores its id through setChosen(), which also updates the line and emits the signal. LineEdit
 * decides at each paint whether to show its plain text or that line. The field, the line's
 * callbacks and the free functions all reach the shared state through the owner widget, so that
 * state must be in place before any of them runs.
 */
#include "slack/browse/SkPickUserLineEdit.h"

#include "slack/ui/SkMultiCompl.h"
#include "slack/ui/SkUserLine.h"

#include <QtCore/QBasicTimer>
#include <QtCore/QTimerEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QCompleter>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionFrame>

namespace SkPickUserLineEditImpl {

constexpr Sk::UserLineFeats::Flags AllFeats = 31;

class LineEdit : public QLineEdit {
public:
    explicit LineEdit(SkPickUserLineEdit* owner) : QLineEdit(owner), owner(owner) {}
    ~LineEdit() override { selectAllTimer.stop(); }

    // Selects everything from a zero timer, after the current event is done. A mouse click that
    // gives the focus would otherwise place the cursor afterwards and undo the selection. Calls
    // made while the timer is pending add nothing.
    void startSelectAll()
    {
        if (!selectAllTimer.isActive())
            selectAllTimer.start(0, this);
    }

    SkPickUserLineEdit* owner;
    QBasicTimer selectAllTimer;

protected:
    void timerEvent(QTimerEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    bool allSelected() const
    {
        // While the timer runs the selection is about to span everything.
        return selectAllTimer.isActive() || (hasSelectedText() && selectedText() == text());
    }
};

// The callbacks get only the base class pointer and cast it to this type to find the widget, so
// they may be set only on a Line.
struct Line : Sk::EasyUserLine {
    SkPickUserLineEdit* owner = nullptr;
};

void setUserLineParams(SkPickUserLineEdit* w);
void selectFirstIndexIfNoneSelected(QCompleter* completer);
void lineLayoutInvalidated(Sk::EasyUserLine* line);
void linePaintInvalidated(Sk::EasyUserLine* line, const QRect& rect);

const Sk::EasyUserLine::Callbacks lineCbs = {lineLayoutInvalidated, linePaintInvalidated};

struct Priv {
    explicit Priv(SkPickUserLineEdit* q) : q(q) {}
    static Priv* of(SkPickUserLineEdit* w) { return w->d.get(); }

    // The rectangle is in the field's coordinates and covers it whole, so the pop-up gets the
    // field's width and opens at its edge. complete() must come first, as it prepares the pop-up
    // whose rows the second call works on.
    void popupUnderField()
    {
        completer->complete(QRect(0, 0, field->width(), field->height()));
        selectFirstIndexIfNoneSelected(completer);
    }
    // The one place where the choice changes. The line is updated before the signal, so a slot
    // already finds the new user both in chosenUser() and in the field. Choosing the same user
    // again emits nothing.
    void setChosen(SkId user)
    {
        if (user == chosen)
            return;
        chosen = user;
        setUserLineParams(q);
        emit q->chosenUserEdited();
    }
    void textEdited(const QString& text);
    void resultsReady();
    void activated(const QModelIndex& index);

    SkPickUserLineEdit* q;
    SkWorld world = 0;
    SkId chosen;
    Sk::UserLineStyle style;
    Line line;
    SkMultiComplModel* model = nullptr;
    SkMultiComplItemDelegate* delegate = nullptr;
    QCompleter* completer = nullptr;
    LineEdit* field = nullptr;
};

void setUserLineParams(SkPickUserLineEdit* w)
{
    Priv* d = Priv::of(w);
    d->line.setParams(d->world, d->chosen, AllFeats);
    d->field->update();
}

void selectFirstIndexIfNoneSelected(QCompleter* completer)
{
    SkMultiComplImpl::selectFirstRow(completer);
}

// Only asks for a repaint; the layout itself is redone in paintEvent(), so several changes in a
// row cost one layout.
void lineLayoutInvalidated(Sk::EasyUserLine* line)
{
    Priv::of(static_cast<Line*>(line)->owner)->field->update();
}

void linePaintInvalidated(Sk::EasyUserLine* line, const QRect&)
{
    Priv::of(static_cast<Line*>(line)->owner)->field->update();
}

// Typing does not touch the current choice: it lasts until another row is activated or the text
// becomes empty. The pop-up opens at once with the rows the model has, and resultsReady() opens it
// again when the new ones are in.
void Priv::textEdited(const QString& text)
{
    if (!text.isEmpty()) {
        model->queryUserName(text, 0);
        popupUnderField();
        return;
    }
    if (completer->popup()->isVisible())
        completer->popup()->hide();
    model->clearCurrentResults();
    // Emits only if a user had been chosen.
    setChosen(SkId());
}

// Results that arrive after the text was emptied must not bring the pop-up back.
void Priv::resultsReady()
{
    if (!field->text().isEmpty())
        popupUnderField();
}

void Priv::activated(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    // Unfiltered, the completer's rows are the model's. The text is the
    // activated row's: a click need not be on the completer's current row.
    const SkId user = model->rowToId(index.row());
    // setText() does not emit textEdited, so filling in the name starts no new query.
    field->setText(index.sibling(index.row(), 0).data(completer->completionRole()).toString());
    field->startSelectAll();
    setChosen(user);
}

// Other timer ids belong to QLineEdit, such as its cursor blinking, and must be passed on. The own
// timer is stopped first because it would otherwise fire again and again.
void LineEdit::timerEvent(QTimerEvent* e)
{
    if (e->timerId() != selectAllTimer.timerId()) {
        QLineEdit::timerEvent(e);
        return;
    }
    selectAllTimer.stop();
    selectAll();
}

void LineEdit::focusInEvent(QFocusEvent* e)
{
    QLineEdit::focusInEvent(e);
    if (!owner->chosenUser().isNull())
        startSelectAll();
}

// The plain field is painted when no user is chosen, or when it has the focus and only part of the
// text, or none, is selected: then the user is editing. Without the focus the chosen user's line
// is shown, and with everything selected it is shown on a highlighted rounded box.
void LineEdit::paintEvent(QPaintEvent* e)
{
    Priv* d = Priv::of(owner);
    const bool all = allSelected();
    if (d->chosen.isNull() || (hasFocus() && !all)) {
        QLineEdit::paintEvent(e);
        return;
    }
    QPainter p(this);
    QStyleOptionFrame opt;
    initStyleOption(&opt);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &opt, &p, this);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &opt, this).adjusted(2, 0, -2, 0);
    // size() below is right only after the layout has run.
    if (d->line.isLayoutDirty())
        d->line.runLayout();
    // The box is one pixel larger than the line on each side, which leaves a thin border of
    // highlight. A line of 100 by 16 gives a box of 102 by 18, and the adjustments below bring it
    // back to 100 by 16. alignedRect() puts it on the right in right-to-left layouts.
    QRect box = QStyle::alignedRect(layoutDirection(), Qt::AlignLeft | Qt::AlignVCenter, d->line.size() + QSize(2, 2),
        contents);
    // A line wider than the field is cut here instead of running over the frame or the clear
    // button.
    p.setClipRect(contents);
    if (all) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(palette().color(QPalette::Highlight));
        p.drawRoundedRect(box, 2, 2);
        box.adjust(1, 1, -1, -1);
        QPainterPath shape;
        shape.addRoundedRect(box, 2, 2);
        p.setClipPath(shape, Qt::IntersectClip);
    } else {
        box.adjust(1, 1, -1, -1);
        p.setClipRect(box, Qt::IntersectClip);
    }
    d->line.paint(&p, all ? Sk::UserLineState::Selected : Sk::UserLineState::Normal, box.topLeft(), contents);
}

} // namespace SkPickUserLineEditImpl

using namespace SkPickUserLineEditImpl;

SkPickUserLineEdit::SkPickUserLineEdit(QWidget* parent) : QWidget(parent), d(new Priv(this))
{
    d->style = Sk::UserLineStyle::create(layoutDirection(), font(), palette());
    // The callbacks follow `owner` to the field, which is created only below, so the style is set
    // before they are attached.
    d->line.owner = this;
    d->line.setStyle(d->style);
    d->line.setCallbacks(&lineCbs);

    d->field = new LineEdit(this);
    d->field->setClearButtonEnabled(true);
    auto* layout = new QStackedLayout(this);
    layout->addWidget(d->field);
    setFocusProxy(d->field);
    // As tall as a line edit wherever it is put.
    setSizePolicy(d->field->sizePolicy());

    d->model = new SkMultiComplModel(this);
    d->delegate = new SkMultiComplItemDelegate(this);
    d->completer = new QCompleter(this);
    d->completer->setCompletionColumn(0);
    // Matching is left to the model. Row numbers in the pop-up then equal the model's rows, which
    // activated() depends on.
    d->completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    d->completer->setFilterMode(Qt::MatchContains);
    d->completer->setCaseSensitivity(Qt::CaseInsensitive);
    d->completer->setMaxVisibleItems(4);
    d->completer->setModel(d->model);
    // setWidget() is used instead of QLineEdit::setCompleter(), so the field does not drive the
    // completer itself: textEdited() opens the pop-up and activated() writes the text.
    d->completer->setWidget(d->field);
    d->delegate->setModel(d->model);
    // popup() creates the list view and gives it Qt's own delegate, so ours is set after that
    // call. Uniform item sizes require the delegate to give all rows the same size.
    if (auto* view = qobject_cast<QListView*>(d->completer->popup())) {
        d->delegate->setView(view);
        view->setUniformItemSizes(true);
        view->setItemDelegate(d->delegate);
    }

    connect(d->field, &QLineEdit::textEdited, this, [this](const QString& text) { d->textEdited(text); });
    connect(d->model, &SkMultiComplModel::resultsReady, this, [this] { d->resultsReady(); });
    connect(d->completer, QOverload<const QModelIndex&>::of(&QCompleter::activated), this,
        [this](const QModelIndex& index) { d->activated(index); });
}

SkPickUserLineEdit::~SkPickUserLineEdit()
{
    // The children outlive d: nothing of theirs may reach it any more.
    disconnect(d->field, nullptr, this, nullptr);
    disconnect(d->model, nullptr, this, nullptr);
    disconnect(d->completer, nullptr, this, nullptr);
    // The line is part of d, and its callbacks look d up through the widget, which must not happen
    // while d is being destroyed.
    d->line.setCallbacks(nullptr);
}

SkWorld SkPickUserLineEdit::world() const
{
    return d->world;
}

// Emits no signal, since the chosen id stays the same.
void SkPickUserLineEdit::setWorld(SkWorld world)
{
    if (world == d->world)
        return;
    d->world = world;
    d->model->setWorld(world);
    d->delegate->setWorld(world);
    setUserLineParams(this);
}

SkId SkPickUserLineEdit::chosenUser() const
{
    return d->chosen;
}

QString SkPickUserLineEdit::placeholderText() const
{
    return d->field->placeholderText();
}

void SkPickUserLineEdit::setPlaceholderText(const QString& text)
{
    d->field->setPlaceholderText(text);
}

QLineEdit* SkPickUserLineEdit::lineEdit() const
{
    return d->field;
}
QCompleter* SkPickUserLineEdit::completer() const
{
    return d->completer;
}
SkMultiComplModel* SkPickUserLineEdit::complModel() const
{
    return d->model;
}
int SkPickUserLineEdit::selectAllTimerId() const
{
    return d->field->selectAllTimer.timerId();
}
