#pragma once

#include <QHash>
#include <QTreeWidget>

class TzDevice;
class TzLine;

// The project tree: line nodes at the top level, device nodes under them, each with a
// check box. A device node can be dragged onto another line (or a device of it) only while
// Ctrl is held; the tree never moves nodes itself: it reports the drop and the page moves
// the device and its node.
class TzProjectTree : public QTreeWidget {
    Q_OBJECT
public:
    enum Kind { NodeLine = 1, NodeDevice = 2 };

    explicit TzProjectTree(QWidget *parent = nullptr);

    static int KindOf(const QTreeWidgetItem *item);
    static TzLine *LineOf(const QTreeWidgetItem *item);     // a line node's line
    static TzDevice *DeviceOf(const QTreeWidgetItem *item); // a device node's device
    // The line node a drop on `item` goes to: the line node itself, or a device node's parent.
    static QTreeWidgetItem *DropLineNode(QTreeWidgetItem *item);

    // The node of a line or device, kept by the tree (nullptr: none). The page says which
    // node is whose when it adds one, and forgets it before the node or the object goes.
    QTreeWidgetItem *NodeOf(const TzLine *line) const { return fNodes.value(line); }
    QTreeWidgetItem *NodeOf(const TzDevice *device) const { return fNodes.value(device); }
    void SetNode(const TzLine *line, QTreeWidgetItem *node) { fNodes.insert(line, node); }
    void SetNode(const TzDevice *device, QTreeWidgetItem *node) { fNodes.insert(device, node); }
    void Forget(const TzLine *line) { fNodes.remove(line); }
    void Forget(const TzDevice *device) { fNodes.remove(device); }
    // Empties the tree and forgets every node.
    void ClearNodes();

signals:
    // A device node was dropped on a line (node) other than its own.
    void DeviceDropped(QTreeWidgetItem *deviceNode, QTreeWidgetItem *lineNode);
    // The keyboard moved the current node (a click is reported by itemClicked).
    void NodeChosenByKey(QTreeWidgetItem *item);
    // Del on the current node.
    void RemoveRequested(QTreeWidgetItem *item);

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool acceptsDrop(const QPoint &pos) const;
    QTreeWidgetItem *fDragged = nullptr;
    QHash<const void *, QTreeWidgetItem *> fNodes; // a line's or a device's node
};
