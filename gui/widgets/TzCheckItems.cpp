/*
 * Creates and reads check rows in a QListWidget and check nodes in a QTreeWidget, keeping each
 * one's values in the custom roles so later calls read them back from the item alone. The object
 * pointer is stored as a quintptr and turned back into void* by TagObjectPtr. The TagObject
 * templates only static_cast it, so the caller must ask for the type that was stored. Each reader
 * takes null and returns -1, false or nullptr; the two Add functions return nullptr for a null
 * widget.
 */
#include "gui/widgets/TzCheckItems.h"

#include "core/util/NumberText.h"

#include <QListWidget>
#include <QTreeWidget>

QListWidgetItem *AddCheckListBoxItem(const QString &text, QListWidget *list, bool checked,
                                     const void *tagObject) {
    if (!list) return nullptr;
    auto *item = new QListWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    int tag = -1;
    // A failed conversion leaves -1, whatever DigitsToInt wrote to tag.
    if (!DigitsToInt(text, tag)) tag = -1;
    item->setData(TzTagRole, tag);
    item->setData(TzTagObjectRole, quintptr(tagObject));
    list->addItem(item);
    return item;
}

int CheckListItemTag(const QListWidgetItem *item) {
    // A row made elsewhere, with no tag data, reads as 0, not -1.
    return item ? item->data(TzTagRole).toInt() : -1;
}

bool IsChecked(const QListWidgetItem *item) {
    return item && item->checkState() == Qt::Checked;
}

void SetChecked(QListWidgetItem *item, bool checked) {
    if (item) item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

QTreeWidgetItem *AddCheckTreeViewItem(const QString &text, QTreeWidget *tree, QTreeWidgetItem *parent,
                                      const void *tagObject, bool checked, bool checkboxVisible) {
    if (!tree) return nullptr;
    // With a parent the node goes under it, and the tree is only checked for null.
    auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
    item->setText(0, text);
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (checkboxVisible) {
        flags |= Qt::ItemIsUserCheckable;
        item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    }
    item->setFlags(flags);
    item->setData(0, TzTagObjectRole, quintptr(tagObject));
    item->setExpanded(true);
    return item;
}

bool IsChecked(const QTreeWidgetItem *item) {
    return item && item->checkState(0) == Qt::Checked;
}

void *TagObjectPtr(const QListWidgetItem *item) {
    return item ? reinterpret_cast<void *>(item->data(TzTagObjectRole).value<quintptr>()) : nullptr;
}

void *TagObjectPtr(const QTreeWidgetItem *item) {
    return item ? reinterpret_cast<void *>(item->data(0, TzTagObjectRole).value<quintptr>()) : nullptr;
}
