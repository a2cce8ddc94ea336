/*
 * Sizes a chat input by its number of text lines and draws the separators of the splitter that
 * holds it. Text, font and width changes start a short timer, and its handler measures the
 * document once and sets the input's minimum height, which the splitter has to respect. setup must
 * run first, since it stores the input and the line height that later checks use. The splitter
 * class paints its handles itself when the style is a NimbralStyle.
 */
#include "toolkit/VariChatInput.h"
#include "toolkit/nimbralstyle.h"

#include <QtCore/QBasicTimer>
#include <QtCore/QPointer>
#include <QtCore/QTimerEvent>
#include <QtGui/QPainter>
#include <QtGui/QPaintEvent>
#include <QtGui/QResizeEvent>
#include <QtGui/QTextDocument>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyleOption>
#include <QtWidgets/QVBoxLayout>

namespace VariChatInputImpl {

constexpr int MaxLines = 5;

struct Priv {
    int lineHeight = -1;
    int extraHeight = -1;
    // Becomes null when the input is destroyed, which may happen before the handler goes; users
    // test it first.
    QPointer<QPlainTextEdit> input;
    QBasicTimer checkTimer;

    void startHeightCheckTimer(QObject* owner)
    {
        // Edits and resizes within 5 ms lead to one check.
        if (!checkTimer.isActive())
            checkTimer.start(5, owner);
    }

    static int calculateInputLineHeight(const QPlainTextEdit* input)
    {
        return QFontMetrics(input->font()).size(Qt::TextSingleLine, QString()).height();
    }

    // QPlainTextEdit's document layout gives its height in lines, not pixels, and wrapped lines
    // count too. With a line height of 16 and 3 extra, two lines give 35 pixels; seven are capped
    // at five, giving 83 and a scroll bar.
    void heightUpdate()
    {
        if (!input)
            return;
        const int lines = qMax(1, qRound(input->document()->size().height()));
        const Qt::ScrollBarPolicy policy = lines > MaxLines ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
        if (input->verticalScrollBarPolicy() != policy)
            input->setVerticalScrollBarPolicy(policy);
        const int wanted = qMin(lines, MaxLines) * lineHeight + extraHeight;
        if (input->minimumHeight() == wanted)
            return;
        input->setMinimumHeight(wanted);
        // All text fits now, so an offset left from scrolling would hide the first lines.
        if (lines <= MaxLines)
            input->verticalScrollBar()->setValue(0);
    }
};
}

VariChatInputHandler::VariChatInputHandler(QObject* parent) : QObject(parent), d(new VariChatInputImpl::Priv)
{
}

VariChatInputHandler::~VariChatInputHandler()
{
    d->checkTimer.stop();
    if (d->input) {
        QObject::disconnect(d->input, nullptr, this, nullptr);
        d->input->removeEventFilter(this);
    }
}

void VariChatInputHandler::setup(QSplitter* splitter, QWidget* top, QPlainTextEdit* input, const QFont& font)
{
    d->input = input;
    input->setFrameShape(QFrame::NoFrame);
    input->document()->setDocumentMargin(1.0);
    input->setFont(font);

    d->lineHeight = VariChatInputImpl::Priv::calculateInputLineHeight(input);
    d->extraHeight = 3;
    input->setMinimumHeight(d->lineHeight + d->extraHeight);
    input->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    input->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto* container = new QWidget(nullptr);
    container->setBackgroundRole(QPalette::Base);
    container->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(2, 2, 2, 1);
    layout->addWidget(input);

    splitter->addWidget(container);
    splitter->setSizes({d->lineHeight + d->extraHeight});
    // Inserting top at 0 pushes the container to index 1, so the stretch factors below give extra
    // height to top.
    splitter->insertWidget(0, top);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);

    connect(input, &QPlainTextEdit::textChanged, this, &VariChatInputHandler::updateInputHeight);
    input->installEventFilter(this);
}

void VariChatInputHandler::setFont(const QFont& font)
{
    if (!d->input)
        return;
    d->input->setFont(font);
    // Measured again at once, because the delayed check multiplies by this value.
    d->lineHeight = VariChatInputImpl::Priv::calculateInputLineHeight(d->input);
    d->startHeightCheckTimer(this);
}

void VariChatInputHandler::updateInputHeight()
{
    d->startHeightCheckTimer(this);
}

bool VariChatInputHandler::eventFilter(QObject* object, QEvent* event)
{
    // Type first: the input also sends events while it is being destroyed,
    // when it may no longer be looked at as a QPlainTextEdit.
    if (event->type() == QEvent::Resize && object == d->input) {
        auto* e = static_cast<QResizeEvent*>(event);
        // Only a new width can change the wrapping. Height changes are ignored, as heightUpdate
        // causes them itself.
        if (e->size().width() != e->oldSize().width())
            d->startHeightCheckTimer(this);
    }
    return QObject::eventFilter(object, event);
}

void VariChatInputHandler::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != d->checkTimer.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    // QBasicTimer repeats until stopped, and while it is active no new check can be started.
    d->checkTimer.stop();
    d->heightUpdate();
}

MoxChatInputSplitter::MoxChatInputSplitter(QWidget* parent) : QSplitter(parent)
{
}

void MoxChatInputSplitter::paintEvent(QPaintEvent* event)
{
    if (!qobject_cast<NimbralStyle*>(style()) || count() < 1)
        return;
    QPainter p(this);
    QStyleOption opt(1, QStyleOption::SO_Default);
    opt.initFrom(this);
    for (int i = 0; i < count(); ++i) {
        QSplitterHandle* h = handle(i);
        if (!h)
            continue;
        // Corners are mapped into splitter coordinates. QRect includes its bottom-right point,
        // hence the -1: a handle 4 wide at x 100 covers 100 to 103.
        const QRect r(h->mapTo(this, QPoint(0, 0)), h->mapTo(this, QPoint(h->width() - 1, h->height() - 1)));
        if (!event->region().intersects(r))
            continue;
        opt.rect = r;
        style()->drawPrimitive(NimbralStyle::PE_NimbralSeparatorLine, &opt, &p, this);
    }
}
