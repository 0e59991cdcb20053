#pragma once

#include <QString>

class QListWidget;
class QListWidgetItem;
class QTreeWidget;
class QTreeWidgetItem;

// Item data roles shared by the check lists and check trees of the program.
enum TzItemRole {
    TzTagRole = 0x0100 + 40,       // int: the Tag of a check-list row
    TzTagObjectRole = 0x0100 + 41, // quintptr: the object a row or node stands for (not owned)
    TzKindRole = 0x0100 + 42,      // int: what kind of object TzTagObjectRole holds
};

// A check-list row: a check box with the text; not selectable. Its Tag is the decimal
// digits of the text read as one number ("COM12" gives 12), or -1 when there are none.
// A change of the box is reported by the list's itemChanged signal.
QListWidgetItem *AddCheckListBoxItem(const QString &text, QListWidget *list, bool checked,
                                     const void *tagObject = nullptr);
int CheckListItemTag(const QListWidgetItem *item);
bool IsChecked(const QListWidgetItem *item);
void SetChecked(QListWidgetItem *item, bool checked);

// A check-tree node under `parent` (a top-level node without one), created expanded. With
// checkboxVisible false the node has no box at all.
QTreeWidgetItem *AddCheckTreeViewItem(const QString &text, QTreeWidget *tree, QTreeWidgetItem *parent,
                                      const void *tagObject, bool checked, bool checkboxVisible = true);
bool IsChecked(const QTreeWidgetItem *item);

// The object a row or node stands for.
void *TagObjectPtr(const QListWidgetItem *item);
void *TagObjectPtr(const QTreeWidgetItem *item);
template <class T> T *TagObject(const QListWidgetItem *item) {
    return static_cast<T *>(TagObjectPtr(item));
}
template <class T> T *TagObject(const QTreeWidgetItem *item) {
    return static_cast<T *>(TagObjectPtr(item));
}
