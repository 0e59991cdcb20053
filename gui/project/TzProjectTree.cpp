/*
 * Shows the project's line and device nodes as a tree. Each item stores its kind under TzKindRole,
 * and a map keeps the node of each line and device object. Drag and drop is narrowed: startDrag
 * begins only for a device node with Ctrl held and records it in fDragged. The drag events accept
 * only that drag over a line other than the device's own, and dropEvent emits DeviceDropped
 * instead of moving anything. Delete and keyboard moves are reported through signals.
 */
#include "gui/project/TzProjectTree.h"

#include "gui/widgets/TzCheckItems.h"

#include <QApplication>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QKeyEvent>

TzProjectTree::TzProjectTree(QWidget *parent) : QTreeWidget(parent) {
    setObjectName(QStringLiteral("twMainTree"));
    setHeaderHidden(true);
    setColumnCount(1);
    setIconSize(QSize(20, 20));
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setExpandsOnDoubleClick(true);
}

int TzProjectTree::KindOf(const QTreeWidgetItem *item) {
    // A null or untagged item gives 0, which matches neither NodeLine nor NodeDevice.
    return item ? item->data(0, TzKindRole).toInt() : 0;
}

void TzProjectTree::ClearNodes() {
    // The map is emptied together with the items, so no node pointer outlives clear().
    fNodes.clear();
    clear();
}

TzLine *TzProjectTree::LineOf(const QTreeWidgetItem *item) {
    return KindOf(item) == NodeLine ? TagObject<TzLine>(item) : nullptr;
}

TzDevice *TzProjectTree::DeviceOf(const QTreeWidgetItem *item) {
    return KindOf(item) == NodeDevice ? TagObject<TzDevice>(item) : nullptr;
}

QTreeWidgetItem *TzProjectTree::DropLineNode(QTreeWidgetItem *item) {
    if (KindOf(item) == NodeLine) return item;
    if (KindOf(item) == NodeDevice) return item->parent();
    return nullptr;
}

void TzProjectTree::startDrag(Qt::DropActions supportedActions) {
    // Only devices move, and only with Ctrl held: a plain drag must not rearrange the project.
    QTreeWidgetItem *item = currentItem();
    if (KindOf(item) != NodeDevice || !(QApplication::keyboardModifiers() & Qt::ControlModifier)) return;
    fDragged = item;
    QTreeWidget::startDrag(supportedActions);
    // QTreeWidget::startDrag runs the whole drag before returning, so fDragged is set only while
    // this tree's own drag is in progress.
    fDragged = nullptr;
}

bool TzProjectTree::acceptsDrop(const QPoint &pos) const {
    if (!fDragged) return false;
    QTreeWidgetItem *target = DropLineNode(itemAt(pos));
    // Both the device's own line node and its sibling devices map to the current parent, so both
    // are rejected.
    return target && target != fDragged->parent();
}

void TzProjectTree::dragEnterEvent(QDragEnterEvent *event) {
    if (event->source() == this && fDragged)
        event->acceptProposedAction();
    else
        event->ignore();
}

void TzProjectTree::dragMoveEvent(QDragMoveEvent *event) {
    QTreeWidget::dragMoveEvent(event); // scrolling and the drop indicator
    if (acceptsDrop(event->position().toPoint()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TzProjectTree::dropEvent(QDropEvent *event) {
    QTreeWidgetItem *target = DropLineNode(itemAt(event->position().toPoint()));
    QTreeWidgetItem *dragged = fDragged;
    // The tree itself moves nothing: the page decides and moves the node.
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
    if (dragged && target && target != dragged->parent()) emit DeviceDropped(dragged, target);
}

void TzProjectTree::keyPressEvent(QKeyEvent *event) {
    // Delete without modifiers is reported and not passed on to the base class.
    if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier && currentItem()) {
        emit RemoveRequested(currentItem());
        return;
    }
    QTreeWidgetItem *before = currentItem();
    QTreeWidget::keyPressEvent(event);
    // A signal is sent only when the key actually changed the current item.
    if (currentItem() != before && currentItem()) emit NodeChosenByKey(currentItem());
}
