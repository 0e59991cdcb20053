#pragma once

class QWidget;

// Moves a page that several views share (event observer, configuration view) into a page
// of the view now showing a device, filling it, and shows it; nullptr leaves it where it is.
void PlaceSharedPage(QWidget *page, QWidget *parent);
