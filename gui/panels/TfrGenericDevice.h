#pragma once

#include "gui/panels/TzDeviceView.h"

#include <QTimer>

#include <vector>

class QLabel;
class QTableWidget;
class TzLinkMark;

// The view of a device type that has no view of its own yet: the device's name and address,
// its line, and a live table of its tags (name, register, value, quality), redrawn by a
// 500 ms interface timer while it is visible. While the line has lost the device the mark of
// a lost link stands under its name and the table's values and qualities are drawn stale.
class TfrGenericDevice : public TzDeviceView {
    Q_OBJECT
public:
    enum Column { colName, colReg, colValue, colQuality, ColumnCount };
    static constexpr int RefreshMs = 500;

    TfrGenericDevice(TzDeviceController *controller, QWidget *parent = nullptr);

    QTableWidget *Table() const { return fTable; }
    QLabel *Title() const { return fTitle; }
    // The value and quality texts of a tag as the table shows them.
    static QString ValueText(const class TzTag &tag);
    static QString QualityText(int quality);
    // Redraws the values now (the timer does this every 500 ms).
    void RefreshValues();

protected:
    void UpdateByDevice() override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QLabel *fTitle;
    QLabel *fSubtitle;
    QLabel *fSummary;
    TzLinkMark *fLinkMark;
    QTableWidget *fTable;
    std::vector<size_t> fRows; // indexes into the device's tag list, in table order
    QTimer fTimer;
};
