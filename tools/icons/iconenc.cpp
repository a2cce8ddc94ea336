// Builds the program's icon table from a mapping file and a directory of
// filled SVG icons, renders a contact sheet of a table, and renders SVG files
// to PNG. Usage:
//   mox_iconenc encode <mapping.txt> <svg-dir> <out.bin>
//   mox_iconenc sheet <table.bin> <out.png>
//   mox_iconenc render <in.svg> <out.png> <size>
//
// Table format (little-endian): count N (int32), N shape offsets (int32,
// relative to the shape data), then the shapes. A shape is a polygon count
// (uint8), one point count per polygon (uint8), then the points (x, y as uint8,
// 0..255 mapping to 0..1 with y down). Every polygon is filled on its own with
// the winding rule, so holes are kept as reverse-wound parts of their outline
// joined by a zero-width slit.
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QtEndian>
#include <QtCore/QTextStream>
#include <QtCore/QtMath>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPaintEngine>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPainterPathStroker>
#include <QtSvg/QSvgRenderer>

#include <cmath>
#include <cstdio>
#include <functional>

// Turns icon expressions into the byte polygons of the table and draws such a table back as
// pictures. For encoding, each mapping line is evaluated by ExprParser into one region, taken from
// an SVG file or from ownShape and combined by path operations; encodeRegion flattens it into
// rings and encodeShape writes their bytes. Coordinates start in a 16-unit box, are worked on at
// 64 units and end as 0..255, so the centre goes 8, 32, 128. The sheet command reads only the
// finished table, and the render command bypasses the table entirely. Bad input ends the process
// through die, with no error passed back to callers.
QPainterPath ownShape(const QString& name, bool* ok);

namespace {

// Numeric arguments in expressions and the coordinates from ownShape are in this unit, so they
// must be multiplied by kWork / kBox = 4 before they meet a region.
constexpr double kBox = 16.0;  // source coordinate box
constexpr double kWork = 64.0; // boolean operations run at this scale for precision

// Because it never returns, callers go on as if the checked condition held, and ExprParser::call
// can end in it without a return value. The exit status 1 differs from the 2 that main gives for
// wrong usage.
[[noreturn]] void die(const QString& msg)
{
    std::fprintf(stderr, "mox_iconenc: %s\n", qPrintable(msg));
    std::exit(1);
}

// Records the filled outlines that an SVG renderer paints.
class CaptureEngine : public QPaintEngine {
public:
    CaptureEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }
    void updateState(const QPaintEngineState& st) override
    {
        // Only the fields flagged dirty are copied; the others keep the value from an earlier
        // call, which still applies to the next path.
        if (st.state() & DirtyTransform)
            m_tf = st.transform();
        if (st.state() & DirtyBrush)
            m_brush = st.brush();
        if (st.state() & DirtyPen)
            m_pen = st.pen();
    }
    void drawPath(const QPainterPath& path) override
    {
        if (m_brush.style() != Qt::NoBrush) {
            // The path arrives in the SVG's own coordinates, so it is mapped here to the 16-unit
            // box. The fill rule is set again on the result because it decides which inner
            // outlines are holes.
            QPainterPath p = m_tf.map(path);
            p.setFillRule(path.fillRule());
            m_paths << p;
        }
        // The stroke is outlined before the transform so that its width scales with the drawing: a
        // width of 1.5 in a 24-unit view box becomes 1.0 in the 16-unit box. Pens of width 0 leave
        // nothing.
        if (m_pen.style() != Qt::NoPen && m_pen.widthF() > 0) {
            QPainterPathStroker s(m_pen);
            QPainterPath p = m_tf.map(s.createStroke(path));
            p.setFillRule(Qt::WindingFill);
            m_paths << p;
        }
    }
    void drawPolygon(const QPointF* pts, int n, PolygonDrawMode mode) override
    {
        QPainterPath p;
        p.addPolygon(QPolygonF(QVector<QPointF>(pts, pts + n)));
        // addPolygon leaves the outline open, so everything but a polyline needs closing;
        // otherwise a pen would leave the last edge unstroked.
        if (mode != PolylineMode)
            p.closeSubpath();
        p.setFillRule(mode == WindingMode ? Qt::WindingFill : Qt::OddEvenFill);
        drawPath(p);
    }
    // Raster images inside an SVG have no outline to record and add nothing to the region.
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}

    QTransform m_tf;
    QBrush m_brush;
    QPen m_pen;
    QVector<QPainterPath> m_paths;
};

// A paint device with no pixels: it exists so that a QPainter can be opened on the capture engine,
// and its metrics describe a 16 by 16 surface at 96 dpi.
class CaptureDevice : public QPaintDevice {
public:
    QPaintEngine* paintEngine() const override { return &m_engine; }
    int metric(PaintDeviceMetric m) const override
    {
        switch (m) {
        case PdmWidth:
        case PdmHeight:
            return int(kBox);
        case PdmWidthMM:
        case PdmHeightMM:
            // 16 pixels at 96 dpi are about 4.2 mm, rounded down to the whole number a metric must
            // be.
            return 4;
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
            // Qt expects this metric as a fixed-point number, so a ratio of 1 is returned as the
            // scale factor itself.
            return int(devicePixelRatioFScale());
        }
        return 0;
    }
    // Mutable because paintEngine() is const but must hand out a pointer that can be changed;
    // loadSvg reads the recorded paths from here afterwards.
    mutable CaptureEngine m_engine;
};

// The filled region of an SVG icon, in the 16-unit box scaled to kWork.
QPainterPath loadSvg(const QString& file)
{
    QSvgRenderer renderer(file);
    if (!renderer.isValid())
        die("cannot read " + file);
    CaptureDevice dev;
    {
        // The inner scope ends the painter before the recorded paths are read, and while the
        // device it paints on still exists.
        QPainter p(&dev);
        renderer.render(&p, QRectF(0, 0, kBox, kBox));
    }
    QPainterPath out;
    // Painted paths are merged one by one, so overlapping parts become a single region and a later
    // path can't erase an earlier one. An SVG that paints nothing gives an empty region, which
    // encodeRegion later rejects.
    for (const QPainterPath& p : dev.m_engine.m_paths)
        out = out.united(QTransform::fromScale(kWork / kBox, kWork / kBox).map(p));
    return out;
}

// A tiny expression language over shapes, see mapping.txt.
class ExprParser {
public:
    ExprParser(const QString& text, const QString& svgDir) : m_s(text), m_dir(svgDir) {}

    QPainterPath parse()
    {
        QPainterPath p = expr();
        skipWs();
        // Without this check, text after a complete expression, such as a second name, would be
        // dropped silently.
        if (m_i != m_s.size())
            die("trailing text in: " + m_s);
        return p;
    }

private:
    void skipWs()
    {
        while (m_i < m_s.size() && m_s[m_i].isSpace())
            ++m_i;
    }
    QString ident()
    {
        // The colon is accepted as a name character so that own:ruler is read as one name, and the
        // hyphen so that file names such as arrow-left need no quoting.
        skipWs();
        const int start = m_i;
        while (
            m_i < m_s.size() && (m_s[m_i].isLetterOrNumber() || m_s[m_i] == '-' || m_s[m_i] == ':' || m_s[m_i] == '_'))
            ++m_i;
        if (start == m_i)
            die("expected a name in: " + m_s);
        return m_s.mid(start, m_i - start);
    }
    double number()
    {
        skipWs();
        const int start = m_i;
        while (m_i < m_s.size() && (m_s[m_i].isDigit() || m_s[m_i] == '.' || m_s[m_i] == '-'))
            ++m_i;
        bool ok = false;
        const double v = m_s.mid(start, m_i - start).toDouble(&ok);
        if (!ok)
            die("expected a number in: " + m_s);
        return v;
    }
    void expect(QChar c)
    {
        skipWs();
        if (m_i >= m_s.size() || m_s[m_i] != c)
            die(QString("expected '%1' in: %2").arg(c).arg(m_s));
        ++m_i;
    }
    QPainterPath expr()
    {
        const QString name = ident();
        skipWs();
        // An opening parenthesis is what tells a function from an icon name. call() reads just the
        // arguments its function needs, so a surplus argument is caught by the expect(')') that
        // follows.
        if (m_i < m_s.size() && m_s[m_i] == '(') {
            ++m_i;
            QPainterPath r = call(name);
            expect(')');
            return r;
        }
        if (name.startsWith("own:")) {
            bool ok = false;
            // mid(4) strips the own: prefix. These shapes are drawn in the 16-unit box and need
            // the same factor of 4 that loadSvg applies; the SVG directory isn't consulted.
            QPainterPath p = ownShape(name.mid(4), &ok);
            if (!ok)
                die("unknown own shape " + name);
            return QPainterPath().united(QTransform::fromScale(kWork / kBox, kWork / kBox).map(p));
        }
        const QString file = QDir(m_dir).filePath(name + ".svg");
        if (!QFile::exists(file))
            die("no such icon " + file);
        return loadSvg(file);
    }
    // Arguments are read in separate statements because each read moves the cursor, and the order
    // of evaluation inside a single C++ call would not be fixed.
    QPainterPath call(const QString& fn)
    {
        const double u = kWork / kBox;
        if (fn == "add" || fn == "sub") {
            QPainterPath a = expr();
            expect(',');
            QPainterPath b = expr();
            return fn == "add" ? a.united(b) : a.subtracted(b);
        }
        if (fn == "thick") {
            QPainterPath a = expr();
            expect(',');
            // The stroke is centred on the outline, so only half its width lies outside: thick(x,
            // 1) gives a stroke of 4 work units and moves the edge out by 2, half a box unit.
            // Holes shrink by the same amount.
            const double w = number() * u;
            QPainterPathStroker s;
            s.setWidth(w);
            s.setJoinStyle(Qt::RoundJoin);
            s.setCapStyle(Qt::RoundCap);
            return a.united(s.createStroke(a));
        }
        if (fn == "cut") { // b laid over a with a gap of width w around it
            QPainterPath a = expr();
            expect(',');
            QPainterPath b = expr();
            expect(',');
            const double w = number() * u;
            QPainterPathStroker s;
            // Twice the gap, since only the outer half of the stroke clears space around b: w = 1
            // gives a width of 8 and a reach of 4, one box unit. The inner half doesn't matter, as
            // b is put back whole at the end.
            s.setWidth(2 * w);
            s.setJoinStyle(Qt::RoundJoin);
            return a.subtracted(b.united(s.createStroke(b))).united(b);
        }
        if (fn == "place") { // scale by s about the origin, then move by (dx, dy)
            QPainterPath a = expr();
            expect(',');
            const double dx = number();
            expect(',');
            const double dy = number();
            expect(',');
            const double sc = number();
            // Qt applies the last call first, so points are scaled and then moved, and dx and dy
            // are not scaled by sc. With (8, 8, 0.5) the corner 64 goes to 32 + 32 = 64, so the
            // shape fills the lower right quarter.
            return QTransform().translate(dx * u, dy * u).scale(sc, sc).map(a);
        }
        if (fn == "rot") {
            QPainterPath a = expr();
            expect(',');
            const double deg = number();
            // The centre of the box, 8 units or 32 in work scale. Positive angles turn clockwise
            // on screen because y points down.
            const double c = kWork / 2;
            return QTransform().translate(c, c).rotate(deg).translate(-c, -c).map(a);
        }
        if (fn == "crossed") { // a slash from the top left to the bottom right, with a gap
            QPainterPath a = expr();
            const auto band = [&](double width) {
                QPainterPath l(QPointF(1.5 * u, 1.5 * u));
                l.lineTo(14.5 * u, 14.5 * u);
                QPainterPathStroker s;
                s.setWidth(width * u);
                s.setCapStyle(Qt::RoundCap);
                return s.createStroke(l);
            };
            // The wide band clears room and the narrow one is painted into it, leaving (3.4 - 1.4)
            // / 2 = 1 unit of gap on each side of the slash.
            return a.subtracted(band(3.4)).united(band(1.4));
        }
        if (fn == "split") { // a gap across the middle, along the other diagonal
            QPainterPath a = expr();
            QPainterPath l(QPointF(3 * u, 13 * u));
            l.lineTo(13 * u, 3 * u);
            QPainterPathStroker s;
            s.setWidth(2.2 * u);
            QPainterPath gap = s.createStroke(l);
            // Unlike crossed, nothing is painted back, so a plain gap 2.2 units wide remains.
            return a.subtracted(gap);
        }
        die("unknown function " + fn);
    }

    QString m_s;
    QString m_dir;
    int m_i = 0;
};

// Shoelace sum. With y down, a ring running clockwise on screen has a positive area: (0,0), (1,0),
// (1,1), (0,1) gives +1. An empty ring gives 0.
double signedArea(const QPolygonF& p)
{
    double a = 0;
    for (int i = 0, n = p.size(); i < n; ++i) {
        const QPointF& u = p[i];
        const QPointF& v = p[(i + 1) % n];
        a += u.x() * v.y() - v.x() * u.y();
    }
    return a / 2;
}

// Douglas-Peucker on a closed ring.
QPolygonF simplifyRing(const QPolygonF& in, double tol)
{
    const int n = in.size();
    if (n <= 4 || tol <= 0)
        return in;
    // Split at the vertex farthest from vertex 0 so both halves are open chains.
    int far = 0;
    double best = -1;
    for (int i = 1; i < n; ++i) {
        const double d = QLineF(in[0], in[i]).length();
        if (d > best) {
            best = d;
            far = i;
        }
    }
    QVector<bool> keep(n, false);
    // Both split points are kept whatever the tolerance, since each serves as a fixed end for the
    // two chains.
    keep[0] = keep[far] = true;
    std::function<void(int, int)> rec = [&](int a, int b) { // indices modulo n, a < b in unrolled space
        if (b - a < 2)
            return;
        const QPointF A = in[a % n], B = in[b % n];
        const QLineF ab(A, B);
        const double len = ab.length();
        double maxD = -1;
        int idx = -1;
        for (int i = a + 1; i < b; ++i) {
            const QPointF P = in[i % n];
            double d;
            // When both ends coincide there is no line to measure from and the division would be
            // by zero, so the distance to the point is used instead.
            if (len < 1e-12)
                d = QLineF(A, P).length();
            else
                d = std::abs((B.x() - A.x()) * (A.y() - P.y()) - (A.x() - P.x()) * (B.y() - A.y())) / len;
            if (d > maxD) {
                maxD = d;
                idx = i;
            }
        }
        // The farthest point is kept and the chain is split there; otherwise all points between a
        // and b are dropped. With a tolerance of 0.25, a point 0.2 off the chord goes.
        if (maxD > tol) {
            keep[idx % n] = true;
            rec(a, idx);
            rec(idx, b);
        }
    };
    rec(0, far);
    // The second chain runs to n, which the modulo turns back into vertex 0, so the ring is closed
    // without a repeated point.
    rec(far, n);
    QPolygonF out;
    for (int i = 0; i < n; ++i)
        if (keep[i])
            out << in[i];
    return out;
}

using QRing = QVector<QPoint>; // quantised points, 0..255

// Maps 0..64 to 0..255, so 32 becomes 127.5 and rounds to 128. Points outside the box are pushed
// to its edge. Neighbours that fall on the same grid point are merged, also across the closing
// edge, so the result may have fewer than three points and callers must check.
QRing quantise(const QPolygonF& ring)
{
    QRing out;
    for (const QPointF& p : ring) {
        const QPoint q(qBound(0, qRound(p.x() / kWork * 255.0), 255), qBound(0, qRound(p.y() / kWork * 255.0), 255));
        if (out.isEmpty() || out.last() != q)
            out << q;
    }
    while (out.size() > 1 && out.first() == out.last())
        out.removeLast();
    return out;
}

// Twice the signed area, kept in integers so that a collapsed ring compares exactly equal to 0.
// The sign means the same as in signedArea.
long long area2(const QRing& r)
{
    long long a = 0;
    for (int i = 0, n = r.size(); i < n; ++i) {
        const QPoint& u = r[i];
        const QPoint& v = r[(i + 1) % n];
        a += (long long)u.x() * v.y() - (long long)v.x() * u.y();
    }
    return a;
}

// Depth counts the contours around this one: even is filled, odd is a hole. The parent is the
// index of the smallest enclosing contour, or -1 at the outermost level.
struct Contour {
    QPolygonF ring;  // closing point removed
    double area = 0; // signed
    int depth = 0;
    int parent = -1;
};

// Splits a region into polygons: each outline with its holes joined in.
QVector<QRing> encodeRegion(const QPainterPath& region, const QString& what)
{
    QPainterPath simple = region.simplified();
    const QList<QPolygonF> polys = simple.toSubpathPolygons();
    QVector<Contour> cs;
    for (QPolygonF p : polys) {
        if (p.size() > 1 && p.first() == p.last())
            p.removeLast();
        const double a = signedArea(p);
        // Drops slivers below 0.08 of a grid cell, about 0.005 square work units, which path
        // operations can leave behind and which would vanish in quantising anyway.
        if (p.size() < 3 || std::abs(a) < 0.02 * (kWork / 255.0) * (kWork / 255.0) * 4)
            continue;
        cs.push_back(Contour{p, a, 0, -1});
    }
    // Nesting: contours do not cross after simplification, so one probe
    // point inside each tells which contours enclose it.
    for (int i = 0; i < cs.size(); ++i) {
        QPointF probe = cs[i].ring[0];
        for (int j = 0; j < cs.size(); ++j) {
            // Only a contour of larger area can enclose this one, so the rest need no point test.
            if (i == j || std::abs(cs[j].area) <= std::abs(cs[i].area))
                continue;
            if (cs[j].ring.containsPoint(probe, Qt::OddEvenFill)) {
                ++cs[i].depth;
                // Of all enclosing contours the smallest wins, so a hole attaches to the outline
                // directly around it. For a ring with a dot inside, the depths are 0, 1 and 2, and
                // the dot becomes a polygon of its own.
                if (cs[i].parent < 0 || std::abs(cs[cs[i].parent].area) > std::abs(cs[j].area))
                    cs[i].parent = j;
            }
        }
    }
    QVector<QRing> out;
    for (int i = 0; i < cs.size(); ++i) {
        if (cs[i].depth % 2)
            continue;
        QVector<int> holes;
        for (int j = 0; j < cs.size(); ++j)
            if (cs[j].depth % 2 && cs[j].parent == i)
                holes << j;

        // Starts at a quarter of a grid step, about 0.063, and grows by 30% per round until the
        // joined polygon fits the one-byte point count. Each round simplifies the full contours
        // afresh, so errors don't add up.
        for (double tol = 0.25 * kWork / 255.0;; tol *= 1.3) {
            QRing outer = quantise(simplifyRing(cs[i].ring, tol));
            // An outline that collapses on the grid is left out of the shape, along with its
            // holes.
            if (outer.size() < 3 || area2(outer) == 0)
                break;
            // Outlines are made positive and holes negative, so that inside a hole the winding is
            // +1 - 1 = 0 and it stays empty.
            if (area2(outer) < 0)
                std::reverse(outer.begin(), outer.end());
            QRing merged = outer;
            for (int h : holes) {
                QRing hole = quantise(simplifyRing(cs[h].ring, tol));
                if (hole.size() < 3 || area2(hole) == 0)
                    continue;
                if (area2(hole) > 0)
                    std::reverse(hole.begin(), hole.end());
                // Join through the shortest slit; its two edges cancel under the winding rule.
                int bi = 0, bj = 0;
                long long bd = LLONG_MAX;
                // Tries each pair of vertices by squared distance. The merged ring already
                // contains earlier holes, so a later hole may be joined to one of those.
                for (int a = 0; a < merged.size(); ++a)
                    for (int b = 0; b < hole.size(); ++b) {
                        const QPoint d = merged[a] - hole[b];
                        const long long dd = (long long)d.x() * d.x() + (long long)d.y() * d.y();
                        if (dd < bd) {
                            bd = dd;
                            bi = a;
                            bj = b;
                        }
                    }
                QRing joined;
                joined.reserve(merged.size() + hole.size() + 2);
                for (int a = 0; a <= bi; ++a)
                    joined << merged[a];
                // Walks the whole hole and repeats its starting point, then the outline resumes by
                // repeating vertex bi. That makes two extra points per hole: a 4-point outline
                // with a 4-point hole gives 10.
                for (int b = 0; b <= hole.size(); ++b)
                    joined << hole[(bj + b) % hole.size()];
                for (int a = bi; a < merged.size(); ++a)
                    joined << merged[a];
                merged = joined;
            }
            if (merged.size() <= 255) {
                out << merged;
                break;
            }
        }
    }
    if (out.isEmpty())
        die("shape has no polygons: " + what);
    if (out.size() > 255)
        die("too many polygons: " + what);
    return out;
}

// Relies on encodeRegion having kept both counts within 255, as char() keeps only the low byte.
// One polygon of 10 points takes 1 + 1 + 20 = 22 bytes.
QByteArray encodeShape(const QVector<QRing>& polys)
{
    QByteArray b;
    b.append(char(polys.size()));
    for (const QRing& r : polys)
        b.append(char(r.size()));
    for (const QRing& r : polys)
        for (const QPoint& p : r) {
            b.append(char(p.x()));
            b.append(char(p.y()));
        }
    return b;
}

void appendI32(QByteArray* b, qint32 v)
{
    char buf[4];
    qToLittleEndian(v, buf);
    // The length is passed explicitly because small values contain zero bytes, which would end a C
    // string early.
    b->append(buf, 4);
}

int cmdEncode(const QString& mappingFile, const QString& svgDir, const QString& outFile)
{
    QFile f(mappingFile);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        die("cannot open " + mappingFile);
    QMap<int, QString> entries;
    QTextStream ts(&f);
    while (!ts.atEnd()) {
        QString line = ts.readLine();
        // A # starts a comment anywhere in the line, including after an expression.
        const int hash = line.indexOf('#');
        if (hash >= 0)
            line.truncate(hash);
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        const int sp = line.indexOf(QRegularExpression("\\s"));
        bool ok = false;
        const int num = line.left(sp).toInt(&ok);
        // With no whitespace sp is -1, so a number without an expression is refused.
        if (sp < 0 || !ok || num < 1)
            die("bad mapping line: " + line);
        if (entries.contains(num))
            die(QString("shape %1 mapped twice").arg(num));
        entries.insert(num, line.mid(sp + 1).trimmed());
    }
    // Keys are unique and at least 1, so the largest equals the count only when none is missing:
    // 1, 2, 4 gives 4 against 3. The map also sorts the shapes, so the mapping lines may come in
    // any order.
    const int n = entries.isEmpty() ? 0 : entries.lastKey();
    if (n != entries.size())
        die("the mapping must number its shapes 1 to N without gaps");

    QByteArray shapes;
    QVector<qint32> offsets;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        const QPainterPath region = ExprParser(it.value(), svgDir).parse();
        // Taken before the shape is appended, so it is the shape's start and the first offset is
        // 0.
        offsets << qint32(shapes.size());
        shapes += encodeShape(encodeRegion(region, QString("%1 %2").arg(it.key()).arg(it.value())));
    }
    QByteArray out;
    appendI32(&out, n);
    for (qint32 o : offsets)
        appendI32(&out, o);
    out += shapes;
    QFile of(outFile);
    // The output is opened only after all shapes have been encoded, so a bad mapping or icon
    // leaves an existing table untouched.
    if (!of.open(QIODevice::WriteOnly | QIODevice::Truncate) || of.write(out) != out.size())
        die("cannot write " + outFile);
    std::printf("%d shapes, %d bytes\n", n, int(out.size()));
    return 0;
}

int cmdSheet(const QString& tableFile, const QString& outFile)
{
    QFile f(tableFile);
    if (!f.open(QIODevice::ReadOnly))
        die("cannot open " + tableFile);
    const QByteArray bytes = f.readAll();
    const auto* d = reinterpret_cast<const uchar*>(bytes.constData());
    if (bytes.size() < 4)
        die("table too small");
    const int n = qFromLittleEndian<qint32>(d);
    // Computed in 64 bits so that a huge count in a damaged file can't overflow and pass the test.
    if (n < 1 || bytes.size() < 4 + 4 * qint64(n))
        die("table corrupt");
    const uchar* data = d + 4 + 4 * n;
    const int dataSize = bytes.size() - 4 - 4 * n;

    const int cols = 16, cell = 64, label = 14;
    const int rows = (n + cols - 1) / cols;
    QImage img(cols * cell, rows * (cell + label), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    QPainter p(&img);
    QFont font;
    font.setPixelSize(11);
    p.setFont(font);
    for (int k = 0; k < n; ++k) {
        // Cells are 64 wide and 78 high with the label below. Index 17 is column 1 of row 1, so it
        // starts at (64, 78).
        const int x = (k % cols) * cell, y = (k / cols) * (cell + label);
        p.setPen(QColor(220, 220, 220));
        p.setBrush(Qt::NoBrush);
        p.drawRect(x, y, cell - 1, cell + label - 1);
        p.setPen(Qt::black);
        p.drawText(QRect(x, y + cell, cell, label), Qt::AlignCenter, QString::number(k + 1));
        const int off = qFromLittleEndian<qint32>(d + 4 + 4 * k);
        // A shape with a bad offset or a cut-off header leaves its cell empty but numbered, so the
        // remaining shapes can still be inspected.
        if (off < 0 || off >= dataSize)
            continue;
        const int polys = data[off];
        if (off + 1 + polys > dataSize)
            continue;
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.translate(x + 8, y + 8);
        // Stretches 0..1 to 48 pixels, which with the 8-pixel margin on both sides fills the
        // 64-pixel cell. The surrounding save and restore stop this from affecting the next cell.
        p.scale(48, 48);
        const uchar* pts = data + off + 1 + polys;
        for (int i = 0; i < polys; ++i) {
            const int cnt = data[off + 1 + i];
            QPolygonF poly;
            // pts runs on from one polygon to the next, since the table stores no offset per
            // polygon. The bound stops at the end of the data, so a truncated last polygon is
            // drawn with the points it has.
            for (int j = 0; j < cnt && pts + 2 <= data + dataSize; ++j, pts += 2)
                poly << QPointF(pts[0] / 255.0, pts[1] / 255.0);
            p.drawPolygon(poly, Qt::WindingFill);
        }
        p.restore();
    }
    p.end();
    if (!img.save(outFile))
        die("cannot write " + outFile);
    return 0;
}

int cmdRender(const QString& svgFile, const QString& outFile, int size)
{
    QSvgRenderer r(svgFile);
    // A size argument that isn't a number arrives as 0 from toInt and is refused here too, with
    // the same message.
    if (!r.isValid() || size < 1)
        die("cannot read " + svgFile);
    QImage img(size, size, QImage::Format_ARGB32);
    // A new QImage has undefined contents, so it must be cleared before anything is painted.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    r.render(&p, QRectF(0, 0, size, size));
    p.end();
    if (!img.save(outFile))
        die("cannot write " + outFile);
    return 0;
}

}

int main(int argc, char** argv)
{
    // Must be set before the application object is created, as that is when Qt picks its platform
    // plugin. The offscreen one lets the tool run without a display, while text and painting still
    // work.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList a = app.arguments();
    // The counts include the program name, so three arguments make 5.
    if (a.size() == 5 && a[1] == "encode")
        return cmdEncode(a[2], a[3], a[4]);
    if (a.size() == 4 && a[1] == "sheet")
        return cmdSheet(a[2], a[3]);
    if (a.size() == 5 && a[1] == "render")
        return cmdRender(a[2], a[3], a[4].toInt());
    std::fprintf(stderr,
        "usage: mox_iconenc encode <mapping.txt> <svg-dir> <out.bin>\n"
        "       mox_iconenc sheet <table.bin> <out.png>\n"
        "       mox_iconenc render <in.svg> <out.png> <size>\n");
    return 2;
}
