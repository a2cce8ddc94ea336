#pragma once

// The call window's mixer widgets: a gain slider on a decibel scale, one lane
// per other participant, the list of lanes, and the user's own track. They
// hold no audio state; the call view pushes levels, names, pictures and flags
// in and listens to their signals. GUI thread only.

#include "core/MakeID.h"

#include <QtCore/QPointer>
#include <QtCore/QVector>
#include <QtGui/QColor>
#include <QtGui/QIcon>
#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>

class QHBoxLayout;
class QLabel;
class QPainter;
class QSlider;
class QVBoxLayout;
class MoxCallMixView;

namespace MoxCallMix {
// Bits: 1 muted, 2 deafened.
using IconFlags = quint32;
enum : IconFlags { Muted = 1, Deafened = 2 };
// 0 sending, 1 off (muted, or push-to-talk released), 2 open but below the gate.
using MicActivityHint = quint32;
// 0 voice activity, 1 push-to-talk.
using MicInputModeHint = quint32;

struct LaneMeterLevels {
    quint32 lane;
    float left;
    float right;
};
}

namespace MoxCallMixViewImpl {
// Decibels: the floor, the start of the scale, two colour boundaries, the end.
struct MeterThresholds {
    float t[5];
};
// Below-scale marker, the three segments, beyond the end.
struct MeterColors {
    QColor c[5];
};
extern const MeterThresholds defaultMeterThresholds;
extern const MeterColors defaultMeterColors;
extern const MeterColors disabledMeterColors;

// One bar per level, top to bottom, separated by 1-pixel gaps.
void paintVuMeterPair(QPainter* painter, const QRect& rect, const MeterThresholds& thresholds,
    const MeterColors& colors, const float* levels, int count);
// The marks of a lane or the own track, right-aligned in the strip.
void paintIconFlags(QPainter* painter, const QRect& rect, MoxCallMix::IconFlags flags, const QIcon& muted,
    const QIcon& deafened);
}

// A horizontal slider editing a linear gain on a decibel range.
class MoxLogScaleDbSlider : public QWidget {
    Q_OBJECT
public:
    explicit MoxLogScaleDbSlider(QWidget* parent);
    ~MoxLogScaleDbSlider() override;

    float linearValue() const { return m_linear; }
    void setLinearValue(float v);
    float defaultValue() const { return m_default; }
    void setDefaultValue(float v) { m_default = v; }
    void setDecibelRange(float low, float high);
    int labelWidth() const { return m_labelWidth; }
    void setLabelWidth(int width);
    QString labelText() const;
    void setLabelText(const QString& text);

    QSlider* slider() const { return m_slider; }
    QString valueText() const;

Q_SIGNALS:
    // Only for the user's own drags and double-clicks.
    void valueChangedByGui(float linear);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int positionOf(float v) const;
    void placeHandle();
    void sliderMoved(int position);

    float m_low = -60.0f;
    float m_high = 0.0f;
    float m_linear = 1.0f;
    float m_default = 1.0f;
    int m_labelWidth = 16777215;
    QHBoxLayout* m_layout;
    QSlider* m_slider;
    QLabel* m_caption = nullptr;
    QLabel* m_valueLabel;
};

// One other participant: picture, name and marks, a stereo meter, a gain
// slider and a free widget below.
class MoxCallMixLane : public QWidget {
    Q_OBJECT
public:
    MoxCallMixLane(MoxCallMixView* owner, QWidget* parent, quint32 id);
    ~MoxCallMixLane() override;

    // Returns whether they changed.
    bool setLevels(const float* pair);
    void setLabelText(const QString& text);
    void setPixmap(const QPixmap& pixmap);
    void setIconFlags(MoxCallMix::IconFlags flags);
    void setGain(float gain);
    void setExtraWidget(QWidget* w);
    QWidget* takeExtraWidget();

    QString labelText() const { return m_label; }
    QPixmap pixmap() const { return m_pixmap; }
    MoxCallMix::IconFlags iconFlags() const { return m_flags; }
    float gain() const { return m_gain; }
    QWidget* extraWidget() const { return m_extra; }
    MoxLogScaleDbSlider* gainSlider() const { return m_slider; }
    QWidget* labelStrip() const { return m_labelStrip; }
    QWidget* meterStrip() const { return m_meterStrip; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void paintLabelStrip();
    void paintMeterStrip();

    MoxCallMixView* m_owner;
    QVBoxLayout* m_layout;
    QString m_label;
    QPixmap m_pixmap;
    QWidget* m_labelStrip;
    QWidget* m_meterStrip;
    QPointer<QWidget> m_extra;
    MoxLogScaleDbSlider* m_slider;
    float m_levels[2] = {0, 0};
    float m_gain = 1.0f;
    MoxCallMix::IconFlags m_flags = 0;
    quint32 m_id;
};

// The lanes, top to bottom in order of creation, addressed by ids that are
// never reused. Lane operations take an id createLane gave and that was not
// deleted.
class MoxCallMixView : public QWidget {
    Q_OBJECT
public:
    explicit MoxCallMixView(QWidget* parent);
    ~MoxCallMixView() override;

    // 4294967295 when no id is left.
    quint32 createLane();
    void deleteLane(quint32 lane);
    void setMeterLevels(const MoxCallMix::LaneMeterLevels* levels, unsigned long count);
    QString laneLabelText(quint32 lane) const;
    void setLaneLabelText(quint32 lane, const QString& text);
    QPixmap laneImage(quint32 lane) const;
    void setLaneImage(quint32 lane, const QPixmap& image);
    float laneGain(quint32 lane) const;
    // Emits nothing.
    void setLaneGain(quint32 lane, float gain);
    MoxCallMix::IconFlags laneIconFlags(quint32 lane) const;
    void setLaneIconFlags(quint32 lane, MoxCallMix::IconFlags flags);
    int preferredLaneImageHeight() const { return 20; }
    QWidget* laneExtraWidget(quint32 lane) const;
    void setLaneExtraWidget(quint32 lane, QWidget* w);
    QWidget* takeExtraWidget(quint32 lane);

    // The lane widget; null for a deleted or unknown id.
    MoxCallMixLane* lane(quint32 id) const;
    const QIcon& mutedIcon() const { return m_mutedIcon; }
    const QIcon& deafenedIcon() const { return m_deafenedIcon; }

Q_SIGNALS:
    void laneGainMoved(unsigned int lane, float gain);
    void laneContextMenuRequested(unsigned int lane, const QPoint& globalPos, QWidget* laneWidget);

private:
    MakeID m_ids;
    QVector<MoxCallMixLane*> m_lanes;
    QVBoxLayout* m_layout;
    QIcon m_mutedIcon;
    QIcon m_deafenedIcon;
};

// The user's own track: picture, name, marks, the input meter with the gate
// threshold on it, the input gain and the gate sliders.
class MoxCallMyTrack : public QWidget {
    Q_OBJECT
public:
    explicit MoxCallMyTrack(QWidget* parent);
    ~MoxCallMyTrack() override;

    MoxCallMix::MicActivityHint micActivityHint() const { return m_activity; }
    void setMicActivityHint(MoxCallMix::MicActivityHint hint);
    MoxCallMix::MicInputModeHint micInputModeHint() const { return m_inputMode; }
    void setMicInputModeHint(MoxCallMix::MicInputModeHint hint);
    QString nameLabelText() const;
    void setNameLabelText(const QString& text);
    int preferredImageHeight() const { return 20; }
    QPixmap image() const;
    void setImage(const QPixmap& image);
    MoxCallMix::IconFlags iconFlags() const { return m_flags; }
    void setIconFlags(MoxCallMix::IconFlags flags);
    float inputGain() const;
    void setInputGain(float gain);
    float gateThreshold() const { return m_threshold; }
    void setGateThreshold(float threshold);
    void setVULevels(float left, float right);

    MoxLogScaleDbSlider* gainSlider() const { return m_gainSlider; }
    MoxLogScaleDbSlider* gateSlider() const { return m_gateSlider; }
    QWidget* meterStrip() const { return m_meterStrip; }

Q_SIGNALS:
    void inputGainChangedByGui(float gain);
    void gateThresholdChangedByGui(float threshold);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void paintMeterStrip();

    float m_threshold = 0.015848933f;
    float m_levels[2] = {0, 0};
    MoxCallMix::MicActivityHint m_activity = 0;
    MoxCallMix::MicInputModeHint m_inputMode = 0;
    MoxCallMix::IconFlags m_flags = 0;
    QIcon m_deafenedIcon;
    QIcon m_mutedIcon;
    QLabel* m_picture;
    QLabel* m_name;
    QWidget* m_meterStrip;
    QWidget* m_iconStrip;
    MoxLogScaleDbSlider* m_gainSlider;
    MoxLogScaleDbSlider* m_gateSlider;
};
