#pragma once

#include "core/gui/SharedImage.h"

#include <QtGui/QBrush>
#include <QtGui/QColor>
#include <QtGui/QIcon>
#include <QtGui/QIconEngine>
#include <QtGui/QPolygonF>

class QPainter;

namespace Orvo {
// A shape of the vector icon set: its position in the table plus one.
using Type = qint32;
}

namespace MoxGuiIcons {
void initGlobalData();
void deinitGlobalData();

QIcon qiconOfShape(Orvo::Type t);
SharedImage imageOfShapeColorLength(Orvo::Type t, const QColor& c, int length);
SharedImage imageOfShapeModeLength(Orvo::Type t, QIcon::Mode mode, int length);
QColor normalIconColor();
int shapeCount();
}

namespace MoxGuiIconsImpl {

struct ShapeResrcInfo {
    QVector<qint32> offsets;
    const uchar* shapeData = nullptr;
    qint32 count = 0;
    qint32 shapeDataSize = 0;
};

struct ImgCacheKey {
    quint32 shapeOffset = 0;
    quint32 pixelLength = 0;
    quint32 ratioHash = 0;
    quint32 rgba = 0;
    bool operator==(const ImgCacheKey& o) const
    {
        return shapeOffset == o.shapeOffset && pixelLength == o.pixelLength && ratioHash == o.ratioHash
            && rgba == o.rgba;
    }
};
uint qHash(const ImgCacheKey& k, uint seed = 0);

enum class LoadResult { Ok, TooSmall, Corrupt, Truncated };

// Reads the table header from bytes that must outlive the info.
LoadResult parseTable(const uchar* data, qint64 size, ShapeResrcInfo* out);
QString loadResultMessage(LoadResult r);

// Decodes one shape, checking every read against the data size. Returns false
// (and no polygons) for an offset or a shape that runs past the data.
// bytesUsed, when given, receives the encoded size of the shape.
bool decodeShape(const ShapeResrcInfo& info, int shapeOffset, QVector<QPolygonF>* out, int* bytesUsed = nullptr);

void drawShapePolygons(QPainter* p, const ShapeResrcInfo* info, int shapeOffset);

void initGlobal();
void deinitGlobal();
// Installs a table from a buffer in place of the embedded resource (for
// tests); the bytes must outlive the icon globals.
void initGlobalFromBuffer(const QByteArray& bytes);
const ShapeResrcInfo* resourceInfo();

SharedImage getIconSharedImage(int shapeOffset, int pixelLength, double ratio, unsigned rgba, const QBrush& brush);

class IconEngine final : public QIconEngine {
public:
    explicit IconEngine(int shapeOffset, SharedImage kept = SharedImage())
        : m_shapeOffset(shapeOffset), m_image(std::move(kept))
    {
    }
    ~IconEngine() override;
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QIconEngine* clone() const override;
    void virtual_hook(int id, void* data) override;

    const SharedImage& keptImage() const { return m_image; }

private:
    int m_shapeOffset;
    SharedImage m_image;
};
}
