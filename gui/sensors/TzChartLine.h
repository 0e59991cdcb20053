#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>

#include <optional>
#include <vector>

class QChart;
class QLineSeries;

// One line of a chart, drawn as one series per stretch of points without a break: a line
// series joins all its points, and Qt Charts does not skip NaN points reliably, so a break
// starts a new series. The segments share the first one's look (its name, pen, brush and
// markers, as the chart's theme leaves them) and its one legend entry; a segment of a single
// point shows it as a marker even when the line draws none, so that a lone value between two
// breaks does not vanish. There is always a first segment, empty or not, so that the legend
// and the colour hold while the line is empty. The series belong to the chart, which must
// outlive every use of the line. Main thread only.
class TzChartLine {
public:
    TzChartLine() = default;
    // Adds `first`, styled by the caller, to `chart` on all of the chart's axes.
    TzChartLine(QChart *chart, QLineSeries *first);

    // Adds a point at the end; `breakBefore` does not join it to the point before.
    void Append(QPointF point, bool breakBefore);
    // Adds points after a break, joined to one another.
    void AppendSegment(const QList<QPointF> &points);
    // Drops the oldest points beyond `max`, and the segments they empty.
    void Trim(int max);
    // Leaves the first segment, empty.
    void Clear();

    int Count() const { return fCount; }
    // Oldest first; never empty once constructed.
    const std::vector<QLineSeries *> &Segments() const { return fSegments; }
    // From the oldest to the newest x, and the lowest to the highest y (as top to bottom);
    // none while the line is empty.
    std::optional<QRectF> Bounds() const;

private:
    QLineSeries *addSegment();
    void showLonePoint(QLineSeries *segment) const;

    QChart *fChart = nullptr;
    std::vector<QLineSeries *> fSegments;
    int fCount = 0;
    bool fPoints = false; // the line draws a marker on every point
};
