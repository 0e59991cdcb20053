#include "gui/panels/t340rz/TfrT340_RZ_0010.h"

#include "core/devices/t340rz/TzT340Rz0010Controller.h"
#include "core/model/TzDevice.h"
#include "gui/widgets/TzBlinker.h"
#include "gui/widgets/TzBusySpinner.h"
#include "gui/widgets/TzImageStorage.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString ScaleHint = QStringLiteral(
    "Единица счёта ШИМ:\r\nДиапазон: 1..240\r\n\r\n(соответствует значениям единицы счёта 0,01 - 2,4 с)\r\n");
const QString PeriodHint = QStringLiteral(
    "Период генератора ШИМ \r\nДиапазон: 50..36000\r\n\r\n(соответствует значениям периода 0,5 с - 24 "
    "ч \r\nв зависимости от значения единицы счёта ШИМ).\r\n");
const QString KoefHint = QStringLiteral(
    "Коэффициент заполнения ШИМ\r\nДиапазон: 0..1000\r\n\r\n(0 - выход разомкнут, 1000 - выход замкнут;\r\n"
    "значение в десятых долях процента от периода)\r\n");
const QString SafeHint =
    QStringLiteral("Безопасное состояние выхода\r\n(выставляется сразу после включения или перезагрузки)");
const QString ButtonsHint = QStringLiteral("\"По умолчанию\" заполняет поля значениями по умолчанию;\r\n"
                                           "\"Применить\" записывает их в выбранный выход");

// A field with its caption and an information picture carrying the field's hint.
QLineEdit *field(QGridLayout *grid, int row, const QString &text, const QString &hint, QWidget *parent) {
    auto *caption = new QLabel(text, parent);
    caption->setProperty("caption", true);
    auto *edit = new QLineEdit(parent);
    edit->setFixedWidth(90);
    auto *info = new QLabel(parent);
    info->setPixmap(TzImageStorage::Picture(QStringLiteral("info"), 16));
    info->setToolTip(hint);
    grid->addWidget(caption, row, 0);
    grid->addWidget(edit, row, 1);
    grid->addWidget(info, row, 2);
    return edit;
}

} // namespace

TzDeviceView *TfrT340_RZ_0010::Create(TzFrame *controller, TzDeviceViewRegistry &registry, QWidget *parent) {
    auto *c = dynamic_cast<TzT340Rz0010Controller *>(controller);
    return c ? new TfrT340_RZ_0010(c, registry, parent) : nullptr;
}

TfrT340_RZ_0010::TfrT340_RZ_0010(TzT340Rz0010Controller *controller, TzDeviceViewRegistry &registry,
                                 QWidget *parent)
    : TfrT340RzView(controller, QStringLiteral("T340-RZ-0010"), registry, parent), f0010(controller) {
    fLabPower = addHeaderValue(QStringLiteral("Питание"));
    fAniPower = new TzBusySpinner(fLabPower->parentWidget());
    insertHeaderWidget(fAniPower);
    buildOutputs();
    buildShimPanel();
    fBtnLogic = addSettingsButton(QStringLiteral("Широтно импульсная модуляция"), fPanShim);
    fBtnLogic->setText(QStringLiteral("Широтно\nимпульсная\nмодуляция"));
    addResetButton();
    // The PWM settings (and the safe states) read: the panel's fields are refilled.
    connect(f0010, &TzIoModuleController::Updated, this, [this](TzDevice *d, int group) {
        if (d == fDevice && group == igShim && state()) SelectShim(state()->CurrShimIndx);
    });
    UpdateByDevice();
}

TzT340_RZ_0010_AltObject *TfrT340_RZ_0010::state() const {
    return f0010->State(fDevice);
}

void TfrT340_RZ_0010::buildOutputs() {
    QVBoxLayout *body;
    fStripDouts = makeStrip(QStringLiteral("Дискретные выходы"), fAniDout, body);
    fStripDouts->setObjectName(QStringLiteral("panDoutBtns"));
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(4);
    for (int n = 1; n <= Outputs; ++n) {
        DoutControl &c = fDouts[size_t(n - 1)];
        c.Image = new QLabel(fStripDouts);
        c.Image->setPixmap(OutputPixmap(dosOFF));
        c.Button = new QPushButton(QStringLiteral("#%1").arg(n), fStripDouts);
        c.Button->setFixedWidth(56);
        c.Edit = new QLineEdit(fStripDouts);
        c.Edit->setPlaceholderText(QStringLiteral("Описание"));
        const int col = n <= 10 ? 0 : 4, row = (n - 1) % 10;
        grid->addWidget(c.Image, row, col);
        grid->addWidget(c.Button, row, col + 1);
        grid->addWidget(c.Edit, row, col + 2);
        connect(c.Button, &QPushButton::clicked, this, [this, n] { OutputClick(n); });
        connect(c.Edit, &QLineEdit::textEdited, this,
                [this, n](const QString &t) { DescriptionEdited(n, t); });
    }
    grid->setColumnMinimumWidth(3, 16);
    body->addLayout(grid);
    ContentLayout()->addStretch(1);
}

void TfrT340_RZ_0010::buildShimPanel() {
    QVBoxLayout *body;
    fPanShim = makePanel(QStringLiteral("Широтно-импульсная модуляция"), body);
    fPanShim->setObjectName(QStringLiteral("panShimBtns"));
    auto *top = new QHBoxLayout;
    fAniShim = new TzBusySpinner(fPanShim);
    top->addStretch(1);
    top->addWidget(fAniShim);
    body->addLayout(top);

    auto *selectors = new QGridLayout;
    for (int n = 1; n <= Outputs; ++n) {
        auto *b = new QToolButton(fPanShim);
        b->setText(QStringLiteral("#%1").arg(n));
        b->setIcon(TzImageStorage::Icon(QStringLiteral("circleOff"), 12));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setFixedWidth(72);
        selectors->addWidget(b, (n - 1) / 5, (n - 1) % 5);
        fShims[size_t(n - 1)] = b;
        connect(b, &QToolButton::clicked, this, [this, n] { SelectShim(n); });
    }
    body->addLayout(selectors);

    auto *row = new QHBoxLayout;
    auto *grid = new QGridLayout;
    fTxtShimScale = field(grid, 0, QStringLiteral("Единица счёта ШИМ"), ScaleHint, fPanShim);
    fTxtShimPeriod = field(grid, 1, QStringLiteral("Значение периода ШИМ"), PeriodHint, fPanShim);
    fTxtShimKoef = field(grid, 2, QStringLiteral("Коэф-т заполнения ШИМ"), KoefHint, fPanShim);
    fChkCloseEnabled = new QCheckBox(QStringLiteral("Замкнуто при включении"), fPanShim);
    fChkCloseEnabled->setObjectName(QStringLiteral("chkCloseEnabled"));
    grid->addWidget(fChkCloseEnabled, 3, 0, 1, 2);
    auto *safeInfo = new QLabel(fPanShim);
    safeInfo->setPixmap(TzImageStorage::Picture(QStringLiteral("info"), 16));
    safeInfo->setToolTip(SafeHint);
    grid->addWidget(safeInfo, 3, 2);
    row->addLayout(grid);

    auto *calc = new QFrame(fPanShim);
    calc->setObjectName(QStringLiteral("panShim"));
    calc->setProperty("panel", true);
    auto *cl = new QGridLayout(calc);
    auto *calcTitle = new QLabel(QStringLiteral("Расчёт ШИМ"), calc);
    calcTitle->setProperty("caption", true);
    cl->addWidget(calcTitle, 0, 0, 1, 2);
    fTxtClosed = new QLineEdit(TimeText(0), calc);
    fTxtOpen = new QLineEdit(TimeText(0), calc);
    for (QLineEdit *e : {fTxtClosed, fTxtOpen})
        e->setReadOnly(true);
    cl->addWidget(new QLabel(QStringLiteral("Замкнуто"), calc), 1, 0);
    cl->addWidget(fTxtClosed, 1, 1);
    cl->addWidget(new QLabel(QStringLiteral("Разомкнуто"), calc), 2, 0);
    cl->addWidget(fTxtOpen, 2, 1);
    auto *format = new QLabel(QStringLiteral("Формат: Часы:Мин:Сек.мсек"), calc);
    format->setProperty("hint", true);
    cl->addWidget(format, 3, 0, 1, 2);
    row->addWidget(calc);
    body->addLayout(row);

    auto *buttons = new QHBoxLayout;
    auto *defaults = new QPushButton(QStringLiteral("По умолчанию"), fPanShim);
    defaults->setObjectName(QStringLiteral("btnDOUT_Default"));
    auto *apply = new QPushButton(fPanShim);
    apply->setObjectName(QStringLiteral("btnShim_Apply"));
    apply->setMinimumWidth(130);
    fLabApply = new QLabel(QStringLiteral("Применить #1"), apply);
    fLabApply->setObjectName(QStringLiteral("labDOUT_Apply"));
    fLabApply->setAlignment(Qt::AlignCenter);
    apply->setMinimumHeight(fLabApply->sizeHint().height() + 12);
    auto *applyLayout = new QHBoxLayout(apply);
    applyLayout->setContentsMargins(4, 2, 4, 2);
    applyLayout->addWidget(fLabApply);
    auto *buttonsInfo = new QLabel(fPanShim);
    buttonsInfo->setPixmap(TzImageStorage::Picture(QStringLiteral("info"), 16));
    buttonsInfo->setToolTip(ButtonsHint);
    buttons->addWidget(defaults);
    buttons->addWidget(apply);
    buttons->addWidget(buttonsInfo);
    buttons->addStretch(1);
    body->addLayout(buttons);

    for (QLineEdit *e : {fTxtShimScale, fTxtShimPeriod, fTxtShimKoef})
        connect(e, &QLineEdit::textChanged, this, &TfrT340_RZ_0010::RecalcShim);
    connect(defaults, &QPushButton::clicked, this, &TfrT340_RZ_0010::ShimDefaults);
    connect(apply, &QPushButton::clicked, this, &TfrT340_RZ_0010::ShimApply);
}

// --- operator actions ---------------------------------------------------------------------

void TfrT340_RZ_0010::OutputClick(int n) {
    if (fDevice && state()) f0010->ToggleOutput(fDevice, n);
    drawState();
}

void TfrT340_RZ_0010::DescriptionEdited(int n, const QString &text) {
    if (!state()) return;
    f0010->SetOutputHint(fDevice, n, text);
    saveProjectSoon();
}

void TfrT340_RZ_0010::SelectShim(int n) {
    TzT340_RZ_0010_AltObject *s = state();
    if (!s || n < 1 || n > Outputs) return;
    s->CurrShimIndx = n;
    for (int k = 1; k <= Outputs; ++k)
        fShims[size_t(k - 1)]->setIcon(
            TzImageStorage::Icon(k == n ? QStringLiteral("circleOn") : QStringLiteral("circleOff"), 12));
    fLabApply->setText(QStringLiteral("Применить #%1").arg(n));
    const T340RZ0010::TzDiscretOutParams &o = s->DOUTs[size_t(n - 1)];
    fTxtShimScale->setText(QString::number(o.ShimScale));
    fTxtShimPeriod->setText(QString::number(o.ShimPeriod));
    fTxtShimKoef->setText(QString::number(o.ShimKoef));
    // The box shows the safe state the module reported for this output.
    fChkCloseEnabled->setChecked(o.ShimSafe != 0);
    RecalcShim();
}

void TfrT340_RZ_0010::ShimDefaults() {
    fTxtShimScale->setText(QStringLiteral("1"));
    fTxtShimPeriod->setText(QStringLiteral("100"));
    fTxtShimKoef->setText(QStringLiteral("0"));
    fChkCloseEnabled->setChecked(false);
}

bool TfrT340_RZ_0010::ShimApply() {
    TzT340_RZ_0010_AltObject *s = state();
    if (!s) return false;
    const auto scale = intField(fTxtShimScale, 1, 240);
    const auto period = intField(fTxtShimPeriod, 50, 36000);
    const auto koef = intField(fTxtShimKoef, 0, 1000);
    if (!scale || !period || !koef) return false;
    if (!f0010->ApplyShim(fDevice, s->CurrShimIndx, *scale, *period, *koef, fChkCloseEnabled->isChecked())) {
        TzBlinker::BlinkRed(fLabApply->parentWidget());
        return false;
    }
    drawState();
    return true;
}

void TfrT340_RZ_0010::RecalcShim() {
    const auto times = TzT340Rz0010Controller::CalcShim(fTxtShimScale->text().trimmed().toInt(),
                                                        fTxtShimPeriod->text().trimmed().toInt(),
                                                        fTxtShimKoef->text().trimmed().toInt());
    if (times.Closed) fTxtClosed->setText(TimeText(*times.Closed));
    if (times.Closed && times.Open) fTxtOpen->setText(TimeText(*times.Open));
}

// --- display ------------------------------------------------------------------------------

void TfrT340_RZ_0010::loadState() {
    const TzT340_RZ_0010_AltObject *s = state();
    fLabPower->setText(s->PowerStr);
    for (int n = 1; n <= Outputs; ++n)
        fDouts[size_t(n - 1)].Edit->setText(s->DOUTs[size_t(n - 1)].Hint);
    SelectShim(s->CurrShimIndx);
}

void TfrT340_RZ_0010::drawState() {
    const TzT340_RZ_0010_AltObject *s = state();
    if (!s) return;
    fLabPower->setText(s->PowerStr);
    fAniPower->SetBusy(s->Busy.test(igPower));
    fAniDout->SetBusy(s->Busy.test(igDouts));
    fAniShim->SetBusy(s->Busy.test(igShim));
    fPanShim->setEnabled(s->IsReady(igShim));
    for (int n = 1; n <= Outputs; ++n) {
        const DoutControl &c = fDouts[size_t(n - 1)];
        c.Image->setPixmap(OutputPixmap(s->DOUTs[size_t(n - 1)].Status));
        // The descriptions stay editable throughout.
        c.Button->setEnabled(s->IsReady(igDouts));
        c.Image->setEnabled(s->IsReady(igDouts));
    }
}
