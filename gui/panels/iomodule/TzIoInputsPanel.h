#pragma once

#include <QFrame>

#include <vector>

class QLabel;
class QPushButton;
class TzDevice;
class TzIoModuleController;
class TzIoModuleState;

// The inputs' bounce filters ("Фильтр дребезга контактов": 0.375 ms or 5.5 ms per input)
// and pulse counters ("Счётчик импульсов", each with "Сбросить"), one section or both. The
// pictures beside the filter buttons show the module's filter, or the one asked for until
// the module reports it. Main thread only.
class TzIoInputsPanel : public QFrame {
    Q_OBJECT
public:
    // A panel with one section takes that section's name as its title. `filterRow` names a
    // filter row ("%1": the input's number).
    TzIoInputsPanel(TzIoModuleController *module, int filterInputs, int counterInputs,
                    QWidget *parent = nullptr, const QString &filterRow = QStringLiteral("Вход #%1:"));

    void Fill(TzDevice *device) { fDevice = device; }
    // Filter pictures and counters from the state.
    void DrawState(const TzIoModuleState &s);
    // The filter buttons of input n (" 0.375 мс", " 5.5 мс") and its counter's "Сбросить".
    void FilterClick(int input, bool slow);
    void ResetClick(int input);

    QWidget *FilterSection() const { return fFilterSection; }
    QWidget *CounterSection() const { return fCounterSection; }
    // Title rows, for the busy marks of the view.
    QWidget *FilterTitle() const { return fFilterTitle; }
    QWidget *CounterTitle() const { return fCounterTitle; }
    QPushButton *FilterButton(int input, bool slow) const;
    QLabel *FilterPicture(int input, bool slow) const;
    QLabel *Counter(int input) const { return fCounters[size_t(input - 1)]; }
    QPushButton *ResetButton(int input) const { return fResets[size_t(input - 1)]; }

private:
    TzIoModuleController *fModule;
    TzDevice *fDevice = nullptr;
    QWidget *fFilterSection = nullptr, *fCounterSection = nullptr;
    QWidget *fFilterTitle = nullptr, *fCounterTitle = nullptr;
    struct FilterRow {
        QPushButton *Fast, *Slow;
        QLabel *FastPicture, *SlowPicture;
    };
    std::vector<FilterRow> fFilters;
    std::vector<QLabel *> fCounters;
    std::vector<QPushButton *> fResets;
};
