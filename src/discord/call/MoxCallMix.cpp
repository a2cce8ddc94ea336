/*
 * Draws and runs the call mixer's widgets: a slider that edits a linear gain in decibels, the
 * lanes of the other participants with the view that keeps them, and the user's own track. Values
 * pushed in through setters are stored and shown without a signal back. A drag or double-click
 * travels from MoxLogScaleDbSlider through valueChangedByGui to the lane or track, which passes it
 * on as the view's signal or its own. The strips for names, marks and meters are plain widgets,
 * painted from their owner's event filter with the helpers at the top. A lane's id is its index in
 * the view's table.
 */
#include "discord/call/MoxCallMix.h"

#include "toolkit/MoxGuiIcons.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QSlider>

#include <algorithm>
#include <cmath>

namespace {

// Over a 60 dB range one position is 60 / 32767, about 0.002 dB, far finer than the single decimal
// the label shows.
constexpr int SliderMax = 32767;
constexpr Orvo::Type MutedShape = 163;
constexpr Orvo::Type DeafenedShape = 96;
// Linear, like the other stored values: 10^(-36/20). It has to equal the initial m_threshold of
// MoxCallMyTrack, because the gate slider is set to it without a signal that would bring the two
// into line.
constexpr float DefaultGate = 0.015848933f; // -36 dB

QString mixTr(const char* text)
{
    // The context string is part of the key under which a translation is found, so renaming it
    // loses the existing translations.
    return QCoreApplication::translate("Mox_Call_Mix", text);
}

// Full scale is 1.0, which gives 0 dB; 0.5 gives about -6.02 and 0 gives -inf. A negative value
// gives NaN.
float toDb(float linear)
{
    return 20.0f * std::log10(linear);
}

// Decibels are clamped before rounding so that silence (-inf) or NaN give a
// defined position.
int roundedFraction(double fraction, double scale)
{
    // Written as a negation because NaN fails every ordered comparison: a test for fraction <= 0
    // would let it through to qRound.
    if (!(fraction > 0))
        fraction = 0;
    return qRound(std::min(fraction, 1.0) * scale);
}

}

namespace MoxCallMixViewImpl {

// The visible scale runs from the second value to the last, -54 to 0 dB. A level from -80 up to
// -54 gets just the small marker.
const MeterThresholds defaultMeterThresholds = {{-80, -54, -18, -6, 0}};
const MeterColors defaultMeterColors = {
    {QColor(59, 128, 229), QColor(59, 128, 229), QColor(59, 229, 107), QColor(229, 224, 59), QColor(229, 62, 59)}};
const MeterColors disabledMeterColors = {{QColor(102, 102, 102), QColor(102, 102, 102), QColor(102, 102, 102),
    QColor(102, 102, 102), QColor(102, 102, 102)}};

// Each bar gets its coloured segments up to the pixel of its level, then a translucent dark layer
// over the rest. The bar height leaves room for the gaps: 2 bars in 15 pixels are (15 + 1 - 2) / 2
// = 7 high, at rows 0 and 8.
void paintVuMeterPair(QPainter* painter, const QRect& rect, const MeterThresholds& thresholds,
    const MeterColors& colors, const float* levels, int count)
{
    if (count <= 0)
        return;
    const float* T = thresholds.t;
    const int left = rect.left();
    const int W = rect.width();
    const int b = (rect.height() + 1 - count) / count;
    const float span = T[4] - T[1];
    // Segment ends in pixels. With the default thresholds and W = 120, p1 is 36 / 54 * 120 = 80
    // and p2 is 48 / 54 * 120, rounded to 107.
    const int p1 = qRound((T[2] - T[1]) / span * W);
    const int p2 = qRound((T[3] - T[1]) / span * W);
    const int p3 = W;
    const QColor dim(0, 0, 20, 30);
    int y = rect.top();
    for (int i = 0; i < count; ++i, y += b + 1) {
        const float d = toDb(levels[i]);
        // Below the scale but above the floor, the marker shows that some signal arrives. Silence
        // (-inf) and NaN fail this test and end below as an empty bar with L = 0.
        if (d >= T[0] && d < T[1]) {
            painter->fillRect(QRect(left, y, 6, b), colors.c[0]);
            painter->fillRect(QRect(left + 5, y, W - 5, b), dim);
            continue;
        }
        const int L = roundedFraction((d - T[1]) / span, W);
        const auto fill = [&](int from, int to, const QColor& c) {
            if (to > from)
                painter->fillRect(QRect(left + from, y, to - from, b), c);
        };
        // Full segments under the level come first, then the one it ends in. With W = 120 a level
        // of 0.5 gives L = 107, so pixels 0 to 80 take the first colour and 80 to 107 the second.
        if (L > p1)
            fill(0, p1, colors.c[1]);
        if (L > p2)
            fill(p1, p2, colors.c[2]);
        if (L <= p1)
            fill(0, L, colors.c[1]);
        else if (L <= p2)
            fill(p1, L, colors.c[2]);
        else
            fill(p2, std::min(L, p3), colors.c[3]);
        // The dark layer overlaps the last lit pixel, which gives the bar an edge; max keeps it
        // inside the bar when L is 0.
        const int dimFrom = std::max(L - 1, 0);
        painter->fillRect(QRect(left + dimFrom, y, W - dimFrom, b), dim);
    }
}

void paintIconFlags(QPainter* painter, const QRect& rect, MoxCallMix::IconFlags flags, const QIcon& muted,
    const QIcon& deafened)
{
    // The box ends 3 pixels before the right edge. Deafened takes that place and moves muted 14
    // pixels left: in a strip 120 wide, muted is at x = 103 alone and at 89 beside deafened.
    QRect box(rect.left() + rect.width() - 17, rect.top() + (rect.height() - 14) / 2, 14, 14);
    if (flags & MoxCallMix::Deafened) {
        deafened.paint(painter, box, Qt::AlignCenter, QIcon::Normal, QIcon::Off);
        box.translate(-14, 0);
    }
    if (flags & MoxCallMix::Muted)
        muted.paint(painter, box, Qt::AlignCenter, QIcon::Normal, QIcon::Off);
}

}

using namespace MoxCallMixViewImpl;

// ---- MoxLogScaleDbSlider

MoxLogScaleDbSlider::MoxLogScaleDbSlider(QWidget* parent) : QWidget(parent)
{
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setRange(0, SliderMax);
    QPalette pal = m_slider->palette();
    // A style that fills the groove up to the handle with the highlight colour now uses the button
    // colour there, so neither side of the handle stands out.
    pal.setColor(QPalette::All, QPalette::Highlight, pal.color(QPalette::Button));
    m_slider->setPalette(pal);
    // Lets eventFilter see the double-click that restores the default.
    m_slider->installEventFilter(this);
    m_layout->addWidget(m_slider, 1);
    m_valueLabel = new QLabel(this);
    m_valueLabel->setTextFormat(Qt::PlainText);
    m_valueLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // 50 pixels, or what the widest value needs in a larger font.
    const int widest = m_valueLabel->fontMetrics().horizontalAdvance(QStringLiteral("-88.8 dB")) + 2;
    m_valueLabel->setFixedWidth(std::max(50, widest));
    m_layout->addWidget(m_valueLabel);
    m_layout->addSpacing(5);
    // QSlider emits sliderMoved for the user's drag and not for setValue, so placeHandle can move
    // the handle without the change coming back as the user's.
    connect(m_slider, &QSlider::sliderMoved, this, &MoxLogScaleDbSlider::sliderMoved);
    placeHandle();
}

MoxLogScaleDbSlider::~MoxLogScaleDbSlider() = default;

// The inverse of the mapping in sliderMoved. On a range of -36 to 24 dB, 1.0 lies (0 + 36) / 60 =
// 0.6 of the way, at position 19660. A value outside the range lands on the nearer end.
int MoxLogScaleDbSlider::positionOf(float v) const
{
    return roundedFraction((toDb(v) - m_low) / (m_high - m_low), SliderMax);
}

// Formats the stored value, not the handle's position, so a gain outside the range still reads as
// what it is. 2.0 gives "+6.0 dB", 0.5 gives "-6.0 dB" and 1.0 gives "+0.0 dB".
QString MoxLogScaleDbSlider::valueText() const
{
    const float d = toDb(m_linear);
    const QString number = QString::number(double(d), 'f', 1);
    return (d >= 0 ? QStringLiteral("+") + number : number) + QStringLiteral(" dB");
}

void MoxLogScaleDbSlider::placeHandle()
{
    m_slider->setValue(positionOf(m_linear));
    m_valueLabel->setText(valueText());
}

// Keeps v exactly as given, even where the handle is rounded or stops at an end of the range, and
// emits nothing.
void MoxLogScaleDbSlider::setLinearValue(float v)
{
    if (v == m_linear)
        return;
    m_linear = v;
    placeHandle();
}

// The linear value stays; its place on the new range is worked out again. high must be above low,
// since positionOf divides by their difference.
void MoxLogScaleDbSlider::setDecibelRange(float low, float high)
{
    m_low = low;
    m_high = high;
    placeHandle();
}

// The width is remembered while there is no caption yet; setLabelText applies it when it creates
// one.
void MoxLogScaleDbSlider::setLabelWidth(int width)
{
    m_labelWidth = width;
    if (m_caption)
        m_caption->setFixedWidth(width);
}

QString MoxLogScaleDbSlider::labelText() const
{
    return m_caption ? m_caption->text() : QString();
}

// The caption is created on first use and put at index 0, before the slider. Later calls change
// just its text.
void MoxLogScaleDbSlider::setLabelText(const QString& text)
{
    if (!m_caption) {
        m_caption = new QLabel(this);
        m_caption->setTextFormat(Qt::PlainText);
        m_caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_caption->setFixedWidth(m_labelWidth);
        m_caption->setContentsMargins(0, 0, 5, 0);
        m_layout->insertWidget(0, m_caption);
    }
    m_caption->setText(text);
}

void MoxLogScaleDbSlider::sliderMoved(int position)
{
    // Interpolates in decibels, then converts back to linear. On -36 to 24 dB the middle position
    // gives -6 dB, a gain of about 0.501.
    const float t = float(position) / SliderMax;
    const float db = t * m_high + (1 - t) * m_low;
    m_linear = std::pow(10.0f, db / 20.0f);
    // Sets the label alone: placeHandle would also set the slider's value while the user is
    // dragging it.
    m_valueLabel->setText(valueText());
    emit valueChangedByGui(m_linear);
}

bool MoxLogScaleDbSlider::eventFilter(QObject* watched, QEvent* event)
{
    // A double-click restores the default and reports it even if the value was already there.
    // Returning true keeps the slider from handling the event as well.
    if (watched == m_slider && event->type() == QEvent::MouseButtonDblClick) {
        m_linear = m_default;
        placeHandle();
        emit valueChangedByGui(m_linear);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---- MoxCallMixLane

MoxCallMixLane::MoxCallMixLane(MoxCallMixView* owner, QWidget* parent, quint32 id)
    : QWidget(parent), m_owner(owner), m_id(id)
{
    setMinimumWidth(120);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setBackgroundRole(QPalette::Window);
    setAutoFillBackground(true);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(1);
    m_labelStrip = new QWidget(this);
    m_labelStrip->setFixedHeight(20);
    // The filter lets the lane paint both strips itself, so they need no widget classes of their
    // own.
    m_labelStrip->installEventFilter(this);
    m_meterStrip = new QWidget(this);
    m_meterStrip->setFixedHeight(15);
    m_meterStrip->installEventFilter(this);
    m_slider = new MoxLogScaleDbSlider(this);
    m_slider->setDecibelRange(-36, 24);
    m_slider->setLinearValue(1.0f);
    m_slider->setLabelWidth(40);
    m_slider->setLabelText(mixTr("Gain"));
    m_layout->addWidget(m_labelStrip);
    m_layout->addWidget(m_meterStrip);
    m_layout->addWidget(m_slider);
    // m_gain is stored before the signal, so a listener that asks laneGain already gets the new
    // value. A repeat of the same gain is not announced.
    connect(m_slider, &MoxLogScaleDbSlider::valueChangedByGui, this, [this](float g) {
        if (g == m_gain)
            return;
        m_gain = g;
        emit m_owner->laneGainMoved(m_id, g);
    });
}

MoxCallMixLane::~MoxCallMixLane() = default;

bool MoxCallMixLane::setLevels(const float* pair)
{
    // NaN compares unequal to everything, so it always counts as a change.
    if (pair[0] == m_levels[0] && pair[1] == m_levels[1])
        return false;
    m_levels[0] = pair[0];
    m_levels[1] = pair[1];
    m_meterStrip->update();
    return true;
}

void MoxCallMixLane::setLabelText(const QString& text)
{
    if (text == m_label)
        return;
    m_label = text;
    m_labelStrip->update();
}

void MoxCallMixLane::setPixmap(const QPixmap& pixmap)
{
    // Repaints on every call, as QPixmap has no equality test to tell whether the picture changed.
    m_pixmap = pixmap;
    m_labelStrip->update();
}

void MoxCallMixLane::setIconFlags(MoxCallMix::IconFlags flags)
{
    if (flags == m_flags)
        return;
    m_flags = flags;
    m_labelStrip->update();
}

void MoxCallMixLane::setGain(float gain)
{
    // setLinearValue emits nothing, so the handler that would announce laneGainMoved does not run
    // and m_gain has to be set here.
    m_gain = gain;
    m_slider->setLinearValue(gain);
}

// The lane owns the widget it is given and deletes the one before; null just removes it. The
// equality test matters, because without it setting the same widget again would delete it first.
// The QPointer turns null if the widget is destroyed elsewhere.
void MoxCallMixLane::setExtraWidget(QWidget* w)
{
    if (w == m_extra)
        return;
    delete m_extra.data();
    m_extra = w;
    if (w)
        m_layout->addWidget(w);
}

QWidget* MoxCallMixLane::takeExtraWidget()
{
    QWidget* w = m_extra;
    if (!w)
        return nullptr;
    m_layout->removeWidget(w);
    // Without a parent the widget no longer dies with the lane; from here on it belongs to the
    // caller.
    w->setParent(nullptr);
    m_extra = nullptr;
    return w;
}

bool MoxCallMixLane::eventFilter(QObject* watched, QEvent* event)
{
    // Painting on another widget works here because the filter runs while that strip's paint event
    // is being delivered. Returning true skips the strip's own handler.
    if (event->type() == QEvent::Paint) {
        if (watched == m_labelStrip) {
            paintLabelStrip();
            return true;
        }
        if (watched == m_meterStrip) {
            paintMeterStrip();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MoxCallMixLane::paintLabelStrip()
{
    QPainter p(m_labelStrip);
    const QRect r = m_labelStrip->rect();
    int x = 5;
    if (!m_pixmap.isNull()) {
        const qreal ratio = m_pixmap.devicePixelRatio();
        // The picture's size in logical pixels: 40 by 40 at a ratio of 2 is drawn 20 by 20, and
        // the name then starts at x = 25 instead of 5.
        const QSize size(qRound(m_pixmap.width() / ratio), qRound(m_pixmap.height() / ratio));
        p.drawPixmap(QRect(QPoint(0, 0), size), m_pixmap);
        x = size.width() + 5;
    }
    p.drawText(QRect(x, 0, r.width() - x, r.height()), Qt::AlignLeft | Qt::AlignVCenter, m_label);
    // Drawn last, so the marks stay visible over a long name.
    paintIconFlags(&p, r, m_flags, m_owner->mutedIcon(), m_owner->deafenedIcon());
}

void MoxCallMixLane::paintMeterStrip()
{
    QPainter p(m_meterStrip);
    paintVuMeterPair(&p, m_meterStrip->rect(), defaultMeterThresholds, defaultMeterColors, m_levels, 2);
}

// ---- MoxCallMixView

MoxCallMixView::MoxCallMixView(QWidget* parent)
    : QWidget(parent),
      m_ids(4294967294u),
      m_mutedIcon(MoxGuiIcons::qiconOfShape(MutedShape)),
      m_deafenedIcon(MoxGuiIcons::qiconOfShape(DeafenedShape))
{
    m_lanes.reserve(32);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(2);
    // The stretch stays the last item and keeps the lanes packed at the top; createLane counts on
    // it.
    m_layout->addStretch();
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
}

MoxCallMixView::~MoxCallMixView() = default;

quint32 MoxCallMixView::createLane()
{
    uint32_t id = 0;
    if (!m_ids.CreateID(id))
        return 4294967295u;
    // The table is indexed by id, so it grows to hold this one; slots added in between are null.
    if (m_lanes.size() <= int(id))
        m_lanes.resize(int(id) + 1);
    auto* lane = new MoxCallMixLane(this, this, id);
    m_lanes[int(id)] = lane;
    // Inserts just before the trailing stretch. With two lanes present the count is 3 and the new
    // lane goes to index 2.
    m_layout->insertWidget(m_layout->count() - 1, lane);
    lane->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lane, &QWidget::customContextMenuRequested, this,
        [this, id, lane](const QPoint& pos) { emit laneContextMenuRequested(id, lane->mapToGlobal(pos), lane); });
    return id;
}

// An unknown id is ignored, and a second deletion finds null and does nothing. The lane's extra
// widget is destroyed with it unless takeExtraWidget was called before.
void MoxCallMixView::deleteLane(quint32 lane)
{
    if (lane >= quint32(m_lanes.size()))
        return;
    // The id stays taken: lane ids are never reused in a view's life.
    delete m_lanes[int(lane)];
    m_lanes[int(lane)] = nullptr;
}

// The getters and setters below index the table directly, so a caller unsure of an id asks here
// first.
MoxCallMixLane* MoxCallMixView::lane(quint32 id) const
{
    return id < quint32(m_lanes.size()) ? m_lanes[int(id)] : nullptr;
}

// Lanes not named in the array keep their last levels.
void MoxCallMixView::setMeterLevels(const MoxCallMix::LaneMeterLevels* levels, unsigned long count)
{
    for (unsigned long i = 0; i < count; ++i) {
        const float pair[2] = {levels[i].left, levels[i].right};
        m_lanes[int(levels[i].lane)]->setLevels(pair);
    }
}

QString MoxCallMixView::laneLabelText(quint32 lane) const
{
    return m_lanes[int(lane)]->labelText();
}

void MoxCallMixView::setLaneLabelText(quint32 lane, const QString& text)
{
    m_lanes[int(lane)]->setLabelText(text);
}

QPixmap MoxCallMixView::laneImage(quint32 lane) const
{
    return m_lanes[int(lane)]->pixmap();
}

void MoxCallMixView::setLaneImage(quint32 lane, const QPixmap& image)
{
    m_lanes[int(lane)]->setPixmap(image);
}

float MoxCallMixView::laneGain(quint32 lane) const
{
    return m_lanes[int(lane)]->gain();
}

void MoxCallMixView::setLaneGain(quint32 lane, float gain)
{
    m_lanes[int(lane)]->setGain(gain);
}

MoxCallMix::IconFlags MoxCallMixView::laneIconFlags(quint32 lane) const
{
    return m_lanes[int(lane)]->iconFlags();
}

void MoxCallMixView::setLaneIconFlags(quint32 lane, MoxCallMix::IconFlags flags)
{
    m_lanes[int(lane)]->setIconFlags(flags);
}

QWidget* MoxCallMixView::laneExtraWidget(quint32 lane) const
{
    return m_lanes[int(lane)]->extraWidget();
}

void MoxCallMixView::setLaneExtraWidget(quint32 lane, QWidget* w)
{
    m_lanes[int(lane)]->setExtraWidget(w);
}

QWidget* MoxCallMixView::takeExtraWidget(quint32 lane)
{
    return m_lanes[int(lane)]->takeExtraWidget();
}

// ---- MoxCallMyTrack

MoxCallMyTrack::MoxCallMyTrack(QWidget* parent)
    : QWidget(parent),
      m_deafenedIcon(MoxGuiIcons::qiconOfShape(DeafenedShape)),
      m_mutedIcon(MoxGuiIcons::qiconOfShape(MutedShape))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* row = new QHBoxLayout();
    row->setSpacing(5);
    m_picture = new QLabel(this);
    m_picture->setFixedSize(20, 20);
    m_name = new QLabel(this);
    m_name->setTextFormat(Qt::PlainText);
    m_name->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_iconStrip = new QWidget(this);
    m_iconStrip->installEventFilter(this);
    row->addWidget(m_picture);
    row->addWidget(m_name);
    // The icon strip takes the width left over by the name, which puts the marks at the right
    // edge.
    row->addWidget(m_iconStrip, 1);
    layout->addLayout(row);
    m_meterStrip = new QWidget(this);
    m_meterStrip->setFixedHeight(25);
    m_meterStrip->installEventFilter(this);
    layout->addWidget(m_meterStrip);
    m_gainSlider = new MoxLogScaleDbSlider(this);
    m_gainSlider->setDecibelRange(-36, 24);
    m_gainSlider->setLinearValue(1.0f);
    m_gainSlider->setLabelWidth(40);
    m_gainSlider->setLabelText(mixTr("Gain"));
    layout->addWidget(m_gainSlider);
    m_gateSlider = new MoxLogScaleDbSlider(this);
    // The same -54 to 0 dB as the meter's scale, on which paintMeterStrip marks the threshold.
    m_gateSlider->setDecibelRange(-54, 0);
    m_gateSlider->setLinearValue(DefaultGate);
    // The slider's own default is 1.0, so without this a double-click would set the gate to 0 dB.
    m_gateSlider->setDefaultValue(DefaultGate);
    m_gateSlider->setLabelWidth(40);
    m_gateSlider->setLabelText(mixTr("Gate"));
    layout->addWidget(m_gateSlider);
    connect(m_gainSlider, &MoxLogScaleDbSlider::valueChangedByGui, this, &MoxCallMyTrack::inputGainChangedByGui);
    // The track keeps its own copy of the threshold because the meter's mark is drawn from it. The
    // input gain has no copy; it is read from its slider.
    connect(m_gateSlider, &MoxLogScaleDbSlider::valueChangedByGui, this, [this](float threshold) {
        m_threshold = threshold;
        m_meterStrip->update();
        emit gateThresholdChangedByGui(threshold);
    });
}

MoxCallMyTrack::~MoxCallMyTrack() = default;

void MoxCallMyTrack::setMicActivityHint(MoxCallMix::MicActivityHint hint)
{
    // Requests no repaint: the meter takes its colours from the hint the next time it is painted,
    // for example after setVULevels.
    m_activity = hint;
}

void MoxCallMyTrack::setMicInputModeHint(MoxCallMix::MicInputModeHint hint)
{
    m_inputMode = hint;
    // The gate belongs to mode 0, so its slider is hidden in other modes, and paintMeterStrip
    // leaves out the mark.
    m_gateSlider->setVisible(hint == 0);
    m_meterStrip->update();
}

QString MoxCallMyTrack::nameLabelText() const
{
    return m_name->text();
}

void MoxCallMyTrack::setNameLabelText(const QString& text)
{
    m_name->setText(text);
}

QPixmap MoxCallMyTrack::image() const
{
    return m_picture->pixmap(Qt::ReturnByValue);
}

void MoxCallMyTrack::setImage(const QPixmap& image)
{
    m_picture->setPixmap(image);
}

void MoxCallMyTrack::setIconFlags(MoxCallMix::IconFlags flags)
{
    if (flags == m_flags)
        return;
    m_flags = flags;
    m_iconStrip->update();
}

float MoxCallMyTrack::inputGain() const
{
    return m_gainSlider->linearValue();
}

void MoxCallMyTrack::setInputGain(float gain)
{
    m_gainSlider->setLinearValue(gain);
}

// Updates the stored threshold, the slider and the mark together, without emitting
// gateThresholdChangedByGui.
void MoxCallMyTrack::setGateThreshold(float threshold)
{
    if (threshold == m_threshold)
        return;
    m_threshold = threshold;
    m_gateSlider->setLinearValue(threshold);
    m_meterStrip->update();
}

void MoxCallMyTrack::setVULevels(float left, float right)
{
    m_levels[0] = left;
    m_levels[1] = right;
    m_meterStrip->update();
}

bool MoxCallMyTrack::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Paint) {
        if (watched == m_meterStrip) {
            paintMeterStrip();
            return true;
        }
        if (watched == m_iconStrip) {
            QPainter p(m_iconStrip);
            paintIconFlags(&p, m_iconStrip->rect(), m_flags, m_mutedIcon, m_deafenedIcon);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MoxCallMyTrack::paintMeterStrip()
{
    QPainter p(m_meterStrip);
    const QRect r = m_meterStrip->rect();
    // Hints 1 and 2 both mean that nothing is being sent, so the input level is shown in grey.
    const MeterColors& colors = (m_activity == 1 || m_activity == 2) ? disabledMeterColors : defaultMeterColors;
    paintVuMeterPair(&p, r, defaultMeterThresholds, colors, m_levels, 2);
    if (m_inputMode != 0)
        return;
    // On the meter's own scale: -54 to 0 dB over the width.
    const int x = roundedFraction((toDb(m_threshold) + 54) / 54, r.width());
    const int h = r.height();
    // A translucent band 7 pixels wide with a solid 1-pixel line at its centre. At -36 dB and a
    // width of 120, x is 18 / 54 * 120 = 40 and the band covers 37 to 43, as corner points are
    // inclusive.
    p.fillRect(QRect(QPoint(x - 3, 8), QPoint(x + 3, h - 9)), QColor(255, 255, 255, 80));
    p.fillRect(QRect(QPoint(x, 3), QPoint(x, h - 4)), QColor(238, 238, 238));
}
