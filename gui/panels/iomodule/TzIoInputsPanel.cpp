/*
 * Builds the inputs panel from up to two sections and passes their buttons' clicks on to the
 * controller. Each filter row has a fast and a slow button, each with a picture beside it. Each
 * counter row has a count label and a reset button. The button lambdas capture the 1-based input
 * number, so FilterClick and ResetClick pass it with the Fill device to SetFilter and
 * ResetCounter. DrawState repaints pictures and counts from a TzIoModuleState, going only as far
 * as both the widget lists and the state's lists reach.
 */
#include "gui/panels/iomodule/TzIoInputsPanel.h"

#include "core/devices/iomodule/TzIoModuleController.h"
#include "gui/panels/iomodule/IoPanelParts.h"
#include "gui/widgets/TzImageStorage.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A section's title row (it also takes the section's busy mark); without a text (the panel's
// title names the section) it holds the mark only.
QWidget *titleRow(const QString &text, QWidget *parent) {
    // The top margin of 4 sets the section off from the one above. The stretch added last means
    // the busy mark the view adds later lands at the right of the row.
    auto *row = new QWidget(parent);
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 4, 0, 0);
    if (!text.isEmpty()) {
        auto *l = new QLabel(text, row);
        l->setStyleSheet(QStringLiteral("font-weight: bold;"));
        h->addWidget(l);
    }
    h->addStretch(1);
    return row;
}

QLabel *picture(QWidget *parent) {
    auto *l = new QLabel(parent);
    // The fixed 16×16 size keeps the rows aligned. Each picture starts as "circleOff" until
    // DrawState sets it.
    l->setFixedSize(16, 16);
    l->setPixmap(TzImageStorage::Picture(QStringLiteral("circleOff")));
    return l;
}

} // namespace

TzIoInputsPanel::TzIoInputsPanel(TzIoModuleController *module, int filterInputs, int counterInputs,
                                 QWidget *parent, const QString &filterRow)
    : QFrame(parent), fModule(module) {
    setObjectName(QStringLiteral("panDIn"));
    const QString filterTitle = QStringLiteral("Фильтр дребезга контактов");
    const QString counterTitle = QStringLiteral("Счётчик импульсов");
    // Example: filterInputs 4 and counterInputs 0 give the panel the title "Фильтр дребезга
    // контактов" and an untitled section row. Both above 0 give "Дискретные входы", and each
    // section gets its own bold title.
    const bool both = filterInputs > 0 && counterInputs > 0;
    QVBoxLayout *l = IoPanelLayout(this, both ? QStringLiteral("Дискретные входы")
                                         : filterInputs > 0 ? filterTitle
                                                            : counterTitle);
    if (filterInputs > 0) {
        fFilterSection = new QWidget(this);
        auto *v = new QVBoxLayout(fFilterSection);
        v->setContentsMargins(0, 0, 0, 0);
        fFilterTitle = titleRow(both ? filterTitle : QString(), fFilterSection);
        v->addWidget(fFilterTitle);
        auto *grid = new QGridLayout;
        // Filter rows start at grid row 1 because row 0 holds the "Импульсы более:" caption, which
        // spans the button columns 2 and 3.
        for (int n = 1; n <= filterInputs; ++n) {
            // The initializer order must follow FilterRow's field order: Fast, Slow, FastPicture,
            // SlowPicture.
            FilterRow r{new QPushButton(QStringLiteral(" 0.375 мс"), fFilterSection),
                        new QPushButton(QStringLiteral(" 5.5 мс"), fFilterSection), picture(fFilterSection),
                        picture(fFilterSection)};
            grid->addWidget(new QLabel(filterRow.arg(n), fFilterSection), n, 0);
            grid->addWidget(r.FastPicture, n, 1);
            grid->addWidget(r.Fast, n, 2);
            grid->addWidget(r.Slow, n, 3);
            grid->addWidget(r.SlowPicture, n, 4);
            // n is captured by value, so each button carries its own input number. With this as
            // the context object, the connection ends with the panel.
            connect(r.Fast, &QPushButton::clicked, this, [this, n] { FilterClick(n, false); });
            connect(r.Slow, &QPushButton::clicked, this, [this, n] { FilterClick(n, true); });
            fFilters.push_back(r);
        }
        grid->addWidget(new QLabel(QStringLiteral("Импульсы более:"), fFilterSection), 0, 2, 1, 2,
                        Qt::AlignCenter);
        v->addLayout(grid);
        l->addWidget(fFilterSection);
    }
    if (counterInputs > 0) {
        fCounterSection = new QWidget(this);
        auto *v = new QVBoxLayout(fCounterSection);
        v->setContentsMargins(0, 0, 0, 0);
        fCounterTitle = titleRow(both ? counterTitle : QString(), fCounterSection);
        v->addWidget(fCounterTitle);
        auto *grid = new QGridLayout;
        // Counter rows start at grid row 0 (n - 1) because this grid has no caption row.
        for (int n = 1; n <= counterInputs; ++n) {
            // DrawState overwrites this first text with the state's count.
            auto *count = new QLabel(QStringLiteral("65535"), fCounterSection);
            count->setMinimumWidth(60);
            count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            auto *reset = new QPushButton(QStringLiteral("Сбросить"), fCounterSection);
            grid->addWidget(new QLabel(QStringLiteral("Вход #%1:").arg(n), fCounterSection), n - 1, 0);
            grid->addWidget(count, n - 1, 1);
            grid->addWidget(reset, n - 1, 2);
            connect(reset, &QPushButton::clicked, this, [this, n] { ResetClick(n); });
            fCounters.push_back(count);
            fResets.push_back(reset);
        }
        v->addLayout(grid);
        l->addWidget(fCounterSection);
    }
}

// input is 1-based and must lie in 1..filterInputs. A panel built with no filter inputs has no
// rows to return.
QPushButton *TzIoInputsPanel::FilterButton(int input, bool slow) const {
    const FilterRow &r = fFilters[size_t(input - 1)];
    return slow ? r.Slow : r.Fast;
}

QLabel *TzIoInputsPanel::FilterPicture(int input, bool slow) const {
    const FilterRow &r = fFilters[size_t(input - 1)];
    return slow ? r.SlowPicture : r.FastPicture;
}

void TzIoInputsPanel::FilterClick(int input, bool slow) {
    fModule->SetFilter(fDevice, input, slow);
}

void TzIoInputsPanel::ResetClick(int input) {
    fModule->ResetCounter(fDevice, input);
}

void TzIoInputsPanel::DrawState(const TzIoModuleState &s) {
    const QPixmap off = TzImageStorage::Picture(QStringLiteral("circleOff"));
    const QPixmap on = TzImageStorage::Picture(QStringLiteral("circleOn"));
    const QPixmap wait = TzImageStorage::Picture(QStringLiteral("circleWait"));
    // Example: with 4 filter rows and a state listing 2 filters, rows 1 and 2 are repainted and
    // rows 3 and 4 keep their pictures.
    for (size_t k = 0; k < fFilters.size() && k < s.Filters.size(); ++k) {
        const int f = s.Filters[k]; // 0 fast, 1 slow, 2 fast asked for, 3 slow asked for
        // Example: f == 2 shows "circleWait" at the fast button and "circleOff" at the slow one.
        fFilters[k].FastPicture->setPixmap(f == 0 ? on : f == 2 ? wait : off);
        fFilters[k].SlowPicture->setPixmap(f == 1 ? on : f == 3 ? wait : off);
    }
    for (size_t k = 0; k < fCounters.size() && k < s.ImpCounts.size(); ++k)
        fCounters[k]->setText(QString::number(s.ImpCounts[k]));
}
