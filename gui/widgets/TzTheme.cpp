/*
 * Sets the program's look: a proxy over the Fusion style that draws check and radio indicators
 * itself, a dark application palette, and style sheets read from the Qt resources under ":/gui/".
 * ApplyMainStyle installs the style, then the palette, then the main sheet for the whole
 * application. LoadStyleFromResource puts a further sheet on one window. Both read their sheets
 * through StyleSheetText, which gives an empty string when the resource is absent.
 */
#include "gui/widgets/TzTheme.h"

#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOption>

#include <QPalette>
#include <QStyleFactory>
#include <QWidget>
#include <algorithm>

namespace {

// The base style with check boxes and radio buttons drawn in the theme's colours: the
// Fusion indicators take their frame from the window colour and vanish on dark panels.
class TzStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement pe, const QStyleOption *opt, QPainter *p,
                       const QWidget *w) const override {
        // Only the three indicator elements are drawn here; every other primitive goes to the
        // wrapped style unchanged.
        if (pe != PE_IndicatorCheckBox && pe != PE_IndicatorItemViewItemCheck &&
            pe != PE_IndicatorRadioButton) {
            QProxyStyle::drawPrimitive(pe, opt, p, w);
            return;
        }
        const bool on = opt->state & State_On;
        const bool partial = opt->state & State_NoChange;
        const bool enabled = opt->state & State_Enabled;
        const bool hover = opt->state & State_MouseOver;
        // The indicator is a square two pixels smaller than the shorter side of the option
        // rectangle, centred in it. For a 16x13 rectangle the side is 11, and the box starts 2.5
        // pixels right and 1 pixel down.
        const int side = std::min(opt->rect.width(), opt->rect.height()) - 2;
        const QRectF box(opt->rect.x() + (opt->rect.width() - side) / 2.0,
                         opt->rect.y() + (opt->rect.height() - side) / 2.0, side, side);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        // For the frame, disabled wins over hover. The fill takes the selection colour only when
        // the box is checked or partial and also enabled, so a checked disabled box keeps the dark
        // fill and gets a grey tick.
        const QColor frame = !enabled ? QColor(0x3A, 0x4A, 0x5A)
                             : hover  ? QColor(0x2A, 0x8F, 0xD4)
                                      : QColor(0x7D, 0x96, 0xB0);
        const QColor fill = (on || partial) && enabled ? QColor(ThemeItemColor) : QColor(0x10, 0x1A, 0x23);
        p->setPen(QPen(frame, 1.2));
        p->setBrush(fill);
        // A radio button is a circle with a white dot, its radius a fifth of the side, when on; a
        // partial state draws no mark on it.
        if (pe == PE_IndicatorRadioButton) {
            p->drawEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));
            if (on) {
                p->setPen(Qt::NoPen);
                p->setBrush(Qt::white);
                p->drawEllipse(box.center(), side * 0.2, side * 0.2);
            }
        } else {
            p->drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 2.5, 2.5);
            // The tick width grows with the box at a seventh of the side, but never under 1.5
            // pixels: an 11-pixel box gets about 1.57.
            QPen mark(enabled ? Qt::white : QColor(0x8F, 0xA6, 0xBC), std::max(1.5, side / 7.0));
            mark.setCapStyle(Qt::RoundCap);
            mark.setJoinStyle(Qt::RoundJoin);
            p->setPen(mark);
            // Checked draws a three-point tick at fixed fractions of the side, and partial draws a
            // bar across the middle half; unchecked leaves only the frame.
            if (on) {
                p->drawPolyline(QPolygonF({box.topLeft() + QPointF(side * 0.22, side * 0.52),
                                           box.topLeft() + QPointF(side * 0.42, side * 0.72),
                                           box.topLeft() + QPointF(side * 0.78, side * 0.3)}));
            } else if (partial) {
                p->drawLine(box.topLeft() + QPointF(side * 0.25, side * 0.5),
                            box.topLeft() + QPointF(side * 0.75, side * 0.5));
            }
        }
        // save() and restore() bracket the pen, brush and antialiasing changes, so the caller gets
        // the painter back as it was.
        p->restore();
    }
};

} // namespace

QString StyleSheetText(const QString &name) {
    QFile f(QStringLiteral(":/gui/") + name + QStringLiteral(".qss"));
    // An empty name and a missing resource both give an empty string; otherwise the file is read
    // as UTF-8.
    if (name.isEmpty() || !f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

// The sheet is set even when empty, which clears any sheet the window had; the result only reports
// whether text was found.
bool LoadStyleFromResource(QWidget *form, const QString &name) {
    if (!form) return false;
    const QString sheet = StyleSheetText(name);
    form->setStyleSheet(sheet);
    return !sheet.isEmpty();
}

// QProxyStyle takes ownership of the Fusion style it wraps; if the factory gives no Fusion style,
// the current style and its own indicators stay.
void ApplyMainStyle(QApplication &app) {
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(new TzStyle(fusion));
    // The style sheet does not restyle check boxes and radio buttons; a dark palette lets
    // the base style draw them visibly on the dark panels.
    QPalette p;
    p.setColor(QPalette::Window, QColor(ThemePanelColor));
    p.setColor(QPalette::WindowText, QColor(0xDC, 0xE6, 0xF0));
    p.setColor(QPalette::Base, QColor(0x10, 0x1A, 0x23));
    p.setColor(QPalette::AlternateBase, QColor(0x17, 0x23, 0x2F));
    p.setColor(QPalette::Text, QColor(0xF0, 0xF4, 0xF8));
    p.setColor(QPalette::Button, QColor(0x24, 0x36, 0x47));
    p.setColor(QPalette::ButtonText, QColor(0xE6, 0xEE, 0xF6));
    p.setColor(QPalette::Highlight, QColor(ThemeItemColor));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(ThemeHeaderColor));
    p.setColor(QPalette::ToolTipText, Qt::white);
    // The two-argument setColor calls fill every colour group; these three Disabled calls then
    // override only the disabled group, with one muted colour.
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x5D, 0x70, 0x83));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x5D, 0x70, 0x83));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x5D, 0x70, 0x83));
    QApplication::setPalette(p);
    // The sheet is applied after the palette and reaches every window; a missing "StyleMain"
    // resource leaves only the style and palette.
    app.setStyleSheet(StyleSheetText(QStringLiteral("StyleMain")));
}
