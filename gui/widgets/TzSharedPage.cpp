/*
 * Moves a shared page under a new parent, appends it to that parent's layout if it has one, and
 * shows it.
 */
#include "gui/widgets/TzSharedPage.h"

#include <QLayout>
#include <QWidget>

void PlaceSharedPage(QWidget *page, QWidget *parent) {
    if (!parent) return;
    if (page->parentWidget() != parent) {
        page->setParent(parent);
        if (parent->layout()) parent->layout()->addWidget(page);
    }
    page->show();
}
