#pragma once

// Paint devices that keep part of what a painter drew, so a test can read it.

#include <QtCore/QSize>
#include <QtCore/QStringList>
#include <QtGui/QPaintDevice>
#include <QtGui/QPaintEngine>

#include <climits>

// A paint device of a fixed size at 96 dpi whose engine records what is drawn;
// the recorders below differ only in what their engine keeps.
class FixedSizePaintDevice : public QPaintDevice {
public:
    explicit FixedSizePaintDevice(const QSize& size) : m_size(size) {}

protected:
    int metric(PaintDeviceMetric m) const override
    {
        switch (m) {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDepth:
            return 32;
        case PdmNumColors:
            return INT_MAX;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        default:
            return 0;
        }
    }

private:
    QSize m_size;
};

// Keeps the texts drawn, in the order drawn.
class TextRecorder : public FixedSizePaintDevice {
public:
    explicit TextRecorder(const QSize& size) : FixedSizePaintDevice(size) {}

    QPaintEngine* paintEngine() const override { return &m_engine; }
    const QStringList& texts() const { return m_engine.texts; }
    void clear() { m_engine.texts.clear(); }

private:
    struct Engine : QPaintEngine {
        Engine() : QPaintEngine(AllFeatures) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawTextItem(const QPointF&, const QTextItem& item) override { texts << item.text(); }
        Type type() const override { return User; }
        QStringList texts;
    };

    mutable Engine m_engine;
};
