/*
 * Keeps one chart line as a list of QLineSeries segments, starting a new segment at each break so
 * points across a break are not joined. New segments copy the first one's name, pen, brush and
 * marker size and hide their legend markers. fCount tracks the points over all segments, so Trim
 * can drop the oldest from the front segments.
 */
#include "gui/sensors/TzChartLine.h"

#include <QChart>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>

#include <algorithm>

// fPoints keeps the first series' marker setting, because showLonePoint later changes
// pointsVisible segment by segment.
TzChartLine::TzChartLine(QChart *chart, QLineSeries *first) : fChart(chart), fPoints(first->pointsVisible()) {
    chart->addSeries(first);
    for (QAbstractAxis *axis : chart->axes())
        first->attachAxis(axis);
    fSegments.push_back(first);
}

QLineSeries *TzChartLine::addSegment() {
    QLineSeries *first = fSegments.front();
    auto *s = new QLineSeries;
    s->setName(first->name());
    // Set before the chart sees it: the theme leaves a series' own pen and brush alone.
    s->setPen(first->pen());
    s->setBrush(first->brush());
    s->setMarkerSize(first->markerSize());
    fChart->addSeries(s);
    for (QAbstractAxis *axis : first->attachedAxes())
        s->attachAxis(axis);
    // Only the front segment keeps a visible legend entry.
    for (QLegendMarker *m : fChart->legend()->markers(s))
        m->setVisible(false);
    fSegments.push_back(s);
    return s;
}

void TzChartLine::showLonePoint(QLineSeries *segment) const {
    // A one-point segment draws no line, so its marker is forced on.
    segment->setPointsVisible(fPoints || segment->count() == 1);
}

void TzChartLine::Append(QPointF point, bool breakBefore) {
    QLineSeries *s = fSegments.back();
    // A break before the first point of an empty last segment, as after Clear, needs no new
    // segment.
    if (breakBefore && s->count() > 0) s = addSegment();
    s->append(point);
    ++fCount;
    showLonePoint(s);
}

void TzChartLine::AppendSegment(const QList<QPointF> &points) {
    if (points.isEmpty()) return;
    QLineSeries *s = fSegments.back()->count() > 0 ? addSegment() : fSegments.back();
    s->replace(points);
    fCount += int(points.size());
    showLonePoint(s);
}

void TzChartLine::Trim(int max) {
    while (fCount > max) {
        QLineSeries *s = fSegments.front();
        // Example: segments of 3 and 5 points with max 4. The first pass removes the whole 3-point
        // segment and shows the next one's legend marker; the second pass removes 1 point of the
        // 5, leaving 4.
        const int n = std::min(fCount - max, int(s->count()));
        // The last remaining segment is emptied, never removed.
        if (n == s->count() && fSegments.size() > 1) {
            fSegments.erase(fSegments.begin());
            fChart->removeSeries(s);
            // After removeSeries the chart no longer owns the series, so it is deleted here.
            delete s;
            for (QLegendMarker *m : fChart->legend()->markers(fSegments.front()))
                m->setVisible(true);
        } else {
            s->removePoints(0, n);
            showLonePoint(s);
        }
        fCount -= n;
    }
}

void TzChartLine::Clear() {
    while (fSegments.size() > 1) {
        fChart->removeSeries(fSegments.back());
        delete fSegments.back();
        fSegments.pop_back();
    }
    fSegments.front()->clear();
    fCount = 0;
    showLonePoint(fSegments.front());
}

std::optional<QRectF> TzChartLine::Bounds() const {
    if (fCount == 0) return std::nullopt;
    double left = 0, right = 0, low = 0, high = 0;
    bool any = false;
    for (const QLineSeries *s : fSegments) {
        const QList<QPointF> pts = s->points();
        for (const QPointF &p : pts) {
            if (!any) {
                left = right = p.x();
                low = high = p.y();
                any = true;
            }
            left = std::min(left, p.x());
            right = std::max(right, p.x());
            low = std::min(low, p.y());
            high = std::max(high, p.y());
        }
    }
    return QRectF(QPointF(left, low), QPointF(right, high));
}
