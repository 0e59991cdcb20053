#pragma once

#include <QWidget>

#include <array>

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableWidget;
class TzSensorCollector;

// The sensor configuration page: the entry panel for a new pack (its API key and up to eight
// field texts) and the table of the packs the collector holds, one row each (the key, then
// the text of every enabled slot, and a note). Packs of the file that are not collected are
// rows too, greyed, their note saying why; the problems of the last load of the file are
// shown above the table. The table follows the collector: it is refilled whenever the pack
// list changes (a project opened, a pack added or removed). Refused input is shown by
// blinking the field red; nothing else changes. Main thread only; the collector is not
// owned and must outlive the page.
class TfrSensorConfig : public QWidget {
    Q_OBJECT
public:
    static constexpr int FieldMaxLength = 50;

    explicit TfrSensorConfig(TzSensorCollector &collector, QWidget *parent = nullptr);

    // --- operator actions (also used by tests) ----------------------------------------
    // "Добавить": the key must be 16 letters and digits (else the key edit blinks); a key
    // the table holds selects that row, which blinks, and adds nothing; every field text
    // that does not parse blinks and adds nothing. Added: the field edits are emptied (the
    // key stays). True when the pack was added.
    bool AddFieldBlock();
    static constexpr int NoteColumn = 9;
    // Rows shown of the packs beyond the collector's bound (TzSensorCollector::MaxPacks).
    static constexpr int MaxRowsBeyondBound = 100;

    // "Удалить строку": the pack of the selected row (collected or not).
    void miRemoveOneClick();
    // "Удалить всё", after the operator confirmed.
    void miRemoveAllClick();
    // Refills the table from the collector.
    void LoadConfig();
    // The table row of a key, or -1.
    int RowOfKey(const QString &key) const;

    QLineEdit *ApiKeyEdit() const { return fApiKey; }
    QLineEdit *FieldEdit(int i) const { return fFields[size_t(i - 1)]; } // 1..8
    QPushButton *AddButton() const { return fBtnAdd; }
    QTableWidget *Grid() const { return fGrid; }
    QMenu *GridMenu() const { return fMenu; }
    QLabel *Note() const { return fNote; }

private:
    void gridColsResize();

    TzSensorCollector &fCollector;
    QLineEdit *fApiKey;
    std::array<QLineEdit *, 8> fFields{};
    QPushButton *fBtnAdd;
    QTableWidget *fGrid;
    QLabel *fNote;
    QMenu *fMenu;
};
