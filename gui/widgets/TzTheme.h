#pragma once

#include <QColor>
#include <QString>

class QApplication;
class QWidget;

// The colours the panels paint their frames with, and the highlight of selected items.
inline constexpr QRgb ThemePanelColor = 0xFF1A2632;
inline constexpr QRgb ThemeHeaderColor = 0xFF203E65;
inline constexpr QRgb ThemeItemColor = 0xFF056BAE;

// The text of a carried style sheet (":/gui/<name>.qss"); empty when there is none.
QString StyleSheetText(const QString &name);
// Applies the carried style sheet `name` to a window; a missing sheet leaves the window with
// an empty sheet. False when the sheet is missing.
bool LoadStyleFromResource(QWidget *form, const QString &name);
// The program's look: the Fusion style under the "StyleMain" sheet, for every window.
void ApplyMainStyle(QApplication &app);
