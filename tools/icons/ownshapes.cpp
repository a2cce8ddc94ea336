// Shapes we draw ourselves, for subjects the packaged icon set lacks and for
// the two service marks (simple letter marks, no brand artwork).
// Coordinates are in a 16 by 16 box, y down, filled with the winding rule.
#include <functional>
#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QtMath>
#include <QtGui/QPainterPath>
#include <QtGui/QPainterPathStroker>
#include <QtGui/QPolygonF>
#include <QtGui/QTransform>

namespace {

// Builds the hand-drawn icons as filled outlines and hands them out by name. Small helpers make
// closed primitives and turn lines into outlines, the figure functions combine these, and ownShape
// looks up a figure and runs it. Parts are combined in two ways: unite just collects outlines and
// relies on the winding rule, while subtracted really cuts, which is how gaps and letter cut-outs
// are made. Callers have to scale the result themselves.
QPainterPath poly(std::initializer_list<QPointF> pts)
{
    QPainterPath p;
    p.addPolygon(QPolygonF(QVector<QPointF>(pts)));
    p.closeSubpath();
    return p;
}

QPainterPath circle(double cx, double cy, double r)
{
    QPainterPath p;
    p.addEllipse(QPointF(cx, cy), r, r);
    return p;
}

QPainterPath rrect(double x, double y, double w, double h, double r)
{
    QPainterPath p;
    p.addRoundedRect(QRectF(x, y, w, h), r, r);
    return p;
}

QPainterPath rect(double x, double y, double w, double h)
{
    QPainterPath p;
    p.addRect(QRectF(x, y, w, h));
    return p;
}

// Returns the outline of the stroke as an area to fill, because these shapes carry no pen. A round
// cap reaches half the width past each end; a flat cap stops at the end point.
QPainterPath stroke(const QPainterPath& path, double width, Qt::PenCapStyle cap = Qt::RoundCap)
{
    QPainterPathStroker s;
    s.setWidth(width);
    s.setCapStyle(cap);
    s.setJoinStyle(Qt::RoundJoin);
    return s.createStroke(path);
}

// With the default round caps the line grows by its width: from x 4.8 to 11.2 at width 1.4 it
// covers 4.1 to 11.9. Pass Qt::FlatCap where the ends must stay put.
QPainterPath line(double x1, double y1, double x2, double y2, double width, Qt::PenCapStyle cap = Qt::RoundCap)
{
    QPainterPath p(QPointF(x1, y1));
    p.lineTo(x2, y2);
    return stroke(p, width, cap);
}

// A triangle whose tip is at tip, pointing along angle (degrees, y down).
QPainterPath arrowHead(QPointF tip, double angleDeg, double length, double halfWidth)
{
    // 0 points right and 270 up. A tip at (15.2, 8) with angle 0, length 4 and half width 3.4 puts
    // the base corners at (11.2, 11.4) and (11.2, 4.6).
    const double a = qDegreesToRadians(angleDeg);
    const QPointF dir(std::cos(a), std::sin(a));
    const QPointF nrm(-dir.y(), dir.x());
    const QPointF base = tip - dir * length;
    return poly({tip, base + nrm * halfWidth, base - nrm * halfWidth});
}

QPainterPath unite(std::initializer_list<QPainterPath> parts)
{
    QPainterPath out;
    // Paths default to odd-even filling, which would turn overlaps into holes. With winding fill
    // they stay solid as long as the overlapping parts run the same way round; opposite directions
    // would cancel.
    out.setFillRule(Qt::WindingFill);
    for (const QPainterPath& p : parts)
        out.addPath(p);
    return out;
}

QPainterPath ruler()
{
    QPainterPath body = rrect(0.6, 5.6, 14.8, 4.8, 0.6);
    for (int i = 0; i < 6; ++i) {
        const double x = 2.7 + i * 2.1;
        // The notches start at 5.0, above the body's top edge at 5.6, so that they cut clean
        // through it. Even ones end at 7.8 and odd ones at 6.9, giving depths of 2.2 and 1.3.
        body = body.subtracted(rect(x, 5.0, 0.7, i % 2 ? 1.9 : 2.8));
    }
    // Turned about the box centre, with the right end going up.
    return QTransform().translate(8, 8).rotate(-45).translate(-8, -8).map(body);
}

QPainterPath nineDots()
{
    QPainterPath p;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            p.addPath(circle(3 + 5 * x, 3 + 5 * y, 1.6));
    return p;
}

QPainterPath anchor()
{
    QPainterPath arc;
    // arcMoveTo places the start on the ellipse; without it arcTo would draw a line from the
    // origin first. Qt's arc angles run counterclockwise, so 200 to 340 degrees is the bottom,
    // while arrowHead's angles run clockwise.
    arc.arcMoveTo(QRectF(2, 3.5, 12, 10), 200);
    arc.arcTo(QRectF(2, 3.5, 12, 10), 200, 140);
    return unite({stroke(circle(8, 2.8, 1.5), 1.2), line(8, 4.3, 8, 14.2, 1.5, Qt::FlatCap),
        line(4.8, 6.6, 11.2, 6.6, 1.4), stroke(arc, 1.4, Qt::FlatCap), arrowHead(QPointF(1.6, 7.6), 250, 3, 1.8),
        arrowHead(QPointF(14.4, 7.6), 290, 3, 1.8)});
}

QPainterPath locationArrow()
{
    return poly({{14.5, 1.5}, {1.5, 7.2}, {7.4, 8.6}, {8.8, 14.5}});
}

QPainterPath pennant()
{
    return unite({rrect(2.2, 1, 1.4, 14.2, 0.5), poly({{3.4, 1.6}, {14.2, 5.4}, {3.4, 9.2}})});
}

QPainterPath forkAndKnife()
{
    QPainterPath knife;
    knife.moveTo(10.4, 8.6);
    knife.lineTo(10.4, 1.2);
    knife.cubicTo(13.8, 1.8, 13.9, 6.2, 13.0, 8.6);
    knife.closeSubpath();
    // The block under the tines runs from 2.35 to 6.85, flush with the outer edges of the tines at
    // 2.8 and 6.4. Blade and handle overlap between y 8.0 and 8.6, which leaves no seam.
    return unite({line(2.8, 1.2, 2.8, 5.0, 0.9), line(4.6, 1.2, 4.6, 5.0, 0.9), line(6.4, 1.2, 6.4, 5.0, 0.9),
        rrect(2.35, 4.2, 4.5, 2.8, 1.2), line(4.6, 6.0, 4.6, 14.8, 1.5), knife, rrect(10.4, 8.0, 1.9, 7.0, 0.9)});
}

QPainterPath seal()
{
    QPolygonF pts;
    // 24 points at 15 degree steps alternate between two radii and give 12 teeth, starting with
    // one at the top. The number of points must stay even, or two equal radii would meet where the
    // ring closes.
    for (int i = 0; i < 24; ++i) {
        const double a = qDegreesToRadians(i * 15.0 - 90);
        const double r = i % 2 ? 6.0 : 7.4;
        pts << QPointF(8 + r * std::cos(a), 8 + r * std::sin(a));
    }
    QPainterPath p;
    p.addPolygon(pts);
    p.closeSubpath();
    return p;
}

QPainterPath division()
{
    return unite({rrect(2, 7.1, 12, 1.8, 0.5), circle(8, 3.6, 1.5), circle(8, 12.4, 1.5)});
}

QPainterPath equalsSign()
{
    return unite({rrect(2.5, 4.8, 11, 2, 0.5), rrect(2.5, 9.2, 11, 2, 0.5)});
}

QPainterPath crown()
{
    return unite({poly({{1.2, 4.2}, {5.0, 7.6}, {8.0, 2.2}, {11.0, 7.6}, {14.8, 4.2}, {13.2, 11.6}, {2.8, 11.6}}),
        rrect(2.8, 12.6, 10.4, 1.8, 0.5)});
}

QPainterPath dashedArrowsLeftRight()
{
    // The heads end at x 4.8 and begin again at 11.2; the three dashes between them leave gaps of
    // 0.5 to 0.6.
    return unite({arrowHead(QPointF(0.8, 8), 180, 4, 3.4), arrowHead(QPointF(15.2, 8), 0, 4, 3.4),
        rect(5.4, 7.1, 1.4, 1.8), rect(7.3, 7.1, 1.4, 1.8), rect(9.2, 7.1, 1.4, 1.8)});
}

QPainterPath twoBars()
{
    return unite({rrect(1.5, 3.5, 13, 3.6, 1), rrect(1.5, 8.9, 13, 3.6, 1)});
}

QPainterPath trianglesUpDown()
{
    return unite({poly({{8, 1.5}, {12.8, 6.8}, {3.2, 6.8}}), poly({{8, 14.5}, {3.2, 9.2}, {12.8, 9.2}})});
}

QPainterPath tOverBar()
{
    return unite({rect(3, 1.5, 10, 2.2), rect(6.9, 1.5, 2.2, 9), rrect(2, 12.5, 12, 2, 0.5)});
}

QPainterPath letterH()
{
    return unite({rect(3, 2, 2.4, 12), rect(10.6, 2, 2.4, 12), rect(3, 6.8, 10, 2.4)});
}

QPainterPath dottedCircularArrow()
{
    QPainterPath p;
    for (int k = 0; k < 7; ++k) {
        // The dots run clockwise on screen from 110 to 338 degrees, leaving the remaining part of
        // the circle for the arrow head.
        const double a = qDegreesToRadians(110.0 + k * 38.0);
        p.addPath(circle(8 + 5.6 * std::cos(a), 8 + 5.6 * std::sin(a), 1.05));
    }
    const double tipA = qDegreesToRadians(40.0);
    // The direction 130 is the tip's angle of 40 plus 90, the tangent of the circle, so the head
    // follows the curve towards the first dot.
    return unite({p, arrowHead(QPointF(8 + 5.6 * std::cos(tipA), 8 + 5.6 * std::sin(tipA)), 130, 4, 2.6)});
}

QPainterPath twoDots()
{
    return unite({circle(5.6, 8, 1.6), circle(10.4, 8, 1.6)});
}

QPainterPath equalsSmall()
{
    return unite({rect(4.5, 5.6, 7, 1.6), rect(4.5, 8.8, 7, 1.6)});
}

QPainterPath cornerArrows()
{
    // Two flat ends meeting at (3, 13) leave a notch at the outer corner; the circle, with half
    // the line width as its radius, rounds it off. Each line runs 0.8 into its arrow head, so no
    // gap shows.
    return unite({line(3, 13, 3, 4, 1.6, Qt::FlatCap), line(3, 13, 12, 13, 1.6, Qt::FlatCap), circle(3, 13, 0.8),
        arrowHead(QPointF(3, 0.8), 270, 4, 2.6), arrowHead(QPointF(15.2, 13), 0, 4, 2.6)});
}

QPainterPath branchingArrows()
{
    // The branches start at 9.2, below the stem's flat end at 8.6, so the three lines overlap
    // where they join.
    return unite({line(8, 15, 8, 8.6, 1.6, Qt::FlatCap), line(8, 9.2, 4.4, 5.2, 1.6), line(8, 9.2, 11.6, 5.2, 1.6),
        arrowHead(QPointF(2.2, 2.2), 225, 4, 2.6), arrowHead(QPointF(13.8, 2.2), 315, 4, 2.6)});
}

QPainterPath wave()
{
    QPainterPath p(QPointF(1.5, 13.8));
    for (int i = 0; i < 4; ++i) {
        // Four periods of 3.25 span 13 units and end at x 14.5. Each has a crest pulled up towards
        // y 12.2 and a trough pulled down towards 14.4, with both control points of a curve in the
        // same place.
        const double x = 1.5 + i * 3.25;
        p.cubicTo(x + 0.8, 12.2, x + 0.8, 12.2, x + 1.625, 13.2);
        p.cubicTo(x + 2.45, 14.4, x + 2.45, 14.4, x + 3.25, 13.0);
    }
    return stroke(p, 1.2);
}

QPainterPath letterABesideLines()
{
    QPainterPath a = poly(
        {{0.8, 13}, {4.4, 2.8}, {6.4, 2.8}, {10, 13}, {7.9, 13}, {7.2, 10.8}, {3.6, 10.8}, {2.9, 13}});
    // The opening of the letter has to be subtracted, since unite would only add it. It ends at y
    // 9.0, which leaves a crossbar 1.8 high down to 10.8.
    a = a.subtracted(poly({{4.2, 9.0}, {6.6, 9.0}, {5.4, 5.3}}));
    return unite({a, rect(11, 3.5, 4.2, 1.6), rect(11, 7.2, 4.2, 1.6), rect(11, 10.9, 4.2, 1.6)});
}

QPainterPath hexagon(double cx, double cy, double r)
{
    QPolygonF pts;
    for (int i = 0; i < 6; ++i) {
        // The 30 degree offset puts corners at the top and bottom and makes the sides vertical. A
        // radius of 3.4 is then about 5.9 wide, so the lower pair in threeHexagons, 7 apart, keeps
        // a gap of about 1.1.
        const double a = qDegreesToRadians(60.0 * i + 30);
        pts << QPointF(cx + r * std::cos(a), cy + r * std::sin(a));
    }
    QPainterPath p;
    p.addPolygon(pts);
    p.closeSubpath();
    return p;
}

QPainterPath threeHexagons()
{
    return unite({hexagon(4.5, 11, 3.4), hexagon(11.5, 11, 3.4), hexagon(8, 4.8, 3.4)});
}

// A D outline: a stem from left + 1 joined to a half circle ending at x 8.
QPainterPath dOutline(double left, double size)
{
    // left also serves as the top edge. The half circle is centred on left + size / 2, which must
    // be 8 to meet the straight parts: 3.6 + 4.4 and 5.6 + 2.4 both do.
    QPainterPath d;
    d.moveTo(left + 1, left);
    d.lineTo(8, left);
    d.arcTo(QRectF(left, left, size, size), 90, -180);
    d.lineTo(left + 1, left + size);
    d.closeSubpath();
    return d;
}

QPainterPath letterD()
{
    // The inner outline is 2 units inside the outer one on each side, which gives an even stroke:
    // x 4.6 to 12.4 against 6.6 to 10.4.
    return dOutline(3.6, 8.8).subtracted(dOutline(5.6, 4.8));
}

QPainterPath letterS()
{
    // The three curves are unchanged by a half turn about (8, 8), so moving a point means moving
    // its counterpart as well: (11.2, 5) pairs with (4.8, 11).
    QPainterPath s(QPointF(11.2, 5.0));
    s.cubicTo(10.0, 3.4, 4.8, 3.4, 4.8, 6.0);
    s.cubicTo(4.8, 8.6, 11.2, 7.4, 11.2, 10.0);
    s.cubicTo(11.2, 12.6, 6.0, 12.6, 4.8, 11.0);
    return stroke(s, 2.0, Qt::FlatCap);
}

// The band of a speaker's outermost sound wave (centred on the source icons'
// speaker), cut away to leave two waves.
QPainterPath speakerOuterWave()
{
    // A full ring 2.5 wide, most of it left of the wave and partly outside the box; it is meant as
    // the second argument of sub rather than as an icon.
    return circle(5.55, 8, 9.4).subtracted(circle(5.55, 8, 6.9));
}

// Three short gaps across the floor of an open tray, to dash it.
QPainterPath trayGaps()
{
    return unite({rect(3.4, 13, 1.2, 2.6), rect(7.4, 13, 1.2, 2.6), rect(11.4, 13, 1.2, 2.6)});
}

// Discord-side mark: a rounded square with a letter D cut out.
QPainterPath markD()
{
    // The letter's own centre remains as a separate filled island, so encodeRegion produces two
    // polygons for this mark: the square with its hole, and the island.
    return rrect(0.5, 0.5, 15, 15, 3.5).subtracted(letterD());
}

// Slack-side mark: a rounded square with a letter S cut out.
QPainterPath markS()
{
    return rrect(0.5, 0.5, 15, 15, 3.5).subtracted(letterS());
}

}

QPainterPath ownShape(const QString& name, bool* ok)
{
    // Built once, on the first call. It holds functions rather than paths, so only the requested
    // figure is computed. Keys have no own: prefix, are case-sensitive, and may use only the
    // characters that ExprParser::ident accepts.
    static const QHash<QString, std::function<QPainterPath()>> table = {
        {"ruler", ruler},
        {"nine-dots", nineDots},
        {"anchor", anchor},
        {"location-arrow", locationArrow},
        {"pennant", pennant},
        {"fork-and-knife", forkAndKnife},
        {"seal", seal},
        {"division", division},
        {"equals", equalsSign},
        {"equals-small", equalsSmall},
        {"crown", crown},
        {"dashed-arrows-left-right", dashedArrowsLeftRight},
        {"two-bars", twoBars},
        {"triangles-up-down", trianglesUpDown},
        {"t-over-bar", tOverBar},
        {"letter-h", letterH},
        {"dotted-circular-arrow", dottedCircularArrow},
        {"two-dots", twoDots},
        {"corner-arrows", cornerArrows},
        {"branching-arrows", branchingArrows},
        {"wave", wave},
        {"letter-a-beside-lines", letterABesideLines},
        {"three-hexagons", threeHexagons},
        {"speaker-outer-wave", speakerOuterWave},
        {"tray-gaps", trayGaps},
        {"mark-d", markD},
        {"mark-s", markS},
    };
    const auto it = table.constFind(name);
    *ok = it != table.constEnd();
    // ok must point to a bool and is written in both cases. The empty path returned for an unknown
    // name isn't an error by itself, so callers have to test ok.
    if (!*ok)
        return QPainterPath();
    return (*it)();
}
