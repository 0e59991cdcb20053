/*
 * A floating panel for line settings with two stacked pages, COM port and Ethernet, switched by
 * two buttons and tracked in fTab. The pause field below the pages is shared by both. The fields
 * are read out as TzComLineInput or TzEthLineInput, and apply emits ApplyRequested. Open switches
 * between adding and editing; in edit mode it loads an existing TzLine through fillFrom, while the
 * FillFrom overloads load ready-made inputs. ShowRefused points at the field a refusal concerns.
 */
#include "gui/project/TfrLinePanel.h"

#include "core/port/TzPortMap.h"
#include "gui/widgets/TzBlinker.h"
#include "gui/widgets/TzEditTools.h"
#include "gui/widgets/TzImageStorage.h"
#include "gui/widgets/TzNumberField.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

TfrLinePanel::TfrLinePanel(QWidget *parent) : TzFloatingPanel(QStringLiteral("Сетевые настройки"), parent) {
    setObjectName(QStringLiteral("panLine"));
    QVBoxLayout *l = BodyLayout();

    // The tabs are plain buttons; SetLineTab marks the active one with the circleOn icon.
    auto *tabs = new QHBoxLayout;
    fBtnTabCom = new QPushButton(QStringLiteral("COM-порт"), this);
    fBtnTabEth = new QPushButton(QStringLiteral("Ethernet"), this);
    tabs->addWidget(fBtnTabCom);
    tabs->addWidget(fBtnTabEth);
    l->addLayout(tabs);

    fLineTabs = new QStackedWidget(this);
    auto *com = new QWidget(fLineTabs);
    auto *cf = new QFormLayout(com);
    cf->setContentsMargins(0, 4, 0, 0);
    auto *portRow = new QHBoxLayout;
    fCbPort = new QComboBox(com);
    fCbPort->setMinimumWidth(140);
    fBtnRefreshPorts = new QToolButton(com);
    fBtnRefreshPorts->setIcon(TzImageStorage::Icon(QStringLiteral("refresh"), 16));
    fBtnRefreshPorts->setToolTip(QStringLiteral("Обновить список портов"));
    portRow->addWidget(fCbPort, 1);
    portRow->addWidget(fBtnRefreshPorts);
    cf->addRow(CaptionLabel(QStringLiteral("COM-порт"), com), portRow);
    fCbBaud = new QComboBox(com);
    for (int rate : LineBaudRates())
        fCbBaud->addItem(QString::number(rate));
    // The baud list follows the order of LineBaudRates(), and the default is chosen by index.
    fCbBaud->setCurrentIndex(TzProjectEditor::DefaultBaudRateIndex);
    cf->addRow(CaptionLabel(QStringLiteral("Скорость"), com), fCbBaud);
    fCbFormatCom = new QComboBox(com);
    // Both format combos are filled from LineFormats() in the same order, so either combo's index
    // refers to the same format.
    for (const TzLineFormat &f : LineFormats())
        fCbFormatCom->addItem(f.Text);
    cf->addRow(CaptionLabel(QStringLiteral("Формат"), com), fCbFormatCom);
    fLineTabs->addWidget(com);

    auto *eth = new QWidget(fLineTabs);
    auto *ef = new QFormLayout(eth);
    ef->setContentsMargins(0, 4, 0, 0);
    // Digits and dots only, as typed.
    auto *digitsDots = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9.]*")), eth);
    fEdIp = new QLineEdit(QStringLiteral("127.0.0.1"), eth);
    fEdIp->setMaxLength(15);
    fEdIp->setValidator(digitsDots);
    ef->addRow(CaptionLabel(QStringLiteral("IP-Адрес"), eth), fEdIp);
    fEdEthPort = new QLineEdit(QStringLiteral("40001"), eth);
    fEdEthPort->setMaxLength(5);
    fEdEthPort->setValidator(digitsDots);
    ef->addRow(CaptionLabel(QStringLiteral("Порт"), eth), fEdEthPort);
    fEdEthTimeout = new QLineEdit(QStringLiteral("50"), eth);
    // Long enough for any value a project file may hold, which is shown as it is stored.
    fEdEthTimeout->setMaxLength(11);
    fEdEthTimeout->setValidator(digitsDots);
    fEdEthTimeout->setToolTip(QStringLiteral("Время ожидания ответа, мс (50–10000)"));
    auto *timeoutRow = new QHBoxLayout;
    timeoutRow->addWidget(fEdEthTimeout, 1);
    timeoutRow->addWidget(new QLabel(QStringLiteral("мс"), eth));
    ef->addRow(CaptionLabel(QStringLiteral("Таймаут"), eth), timeoutRow);
    // Stays hidden until fillFrom gives it non-empty text.
    fEthTimeoutNote = new QLabel(eth);
    fEthTimeoutNote->setObjectName(QStringLiteral("labEthTimeoutNote"));
    fEthTimeoutNote->setWordWrap(true);
    fEthTimeoutNote->hide();
    ef->addRow(fEthTimeoutNote);
    fCbFormatEth = new QComboBox(eth);
    for (const TzLineFormat &f : LineFormats())
        fCbFormatEth->addItem(f.Text);
    ef->addRow(CaptionLabel(QStringLiteral("Формат"), eth), fCbFormatEth);
    fLineTabs->addWidget(eth);
    l->addWidget(fLineTabs);
    auto *pf = new QFormLayout;
    pf->setContentsMargins(0, 0, 0, 0);
    fEdPause = new TzNumberField(0, MaxLinePauseMs, DefaultLinePauseMs, this);
    fEdPause->setObjectName(QStringLiteral("edLinePause"));
    QLabel *pauseCaption = CaptionLabel(QStringLiteral("Пауза после запроса, мс"), this);
    // The tooltip explains the meaning of a zero pause.
    pauseCaption->setToolTip(QStringLiteral("0 — только пауза 3,5 символа между кадрами Modbus RTU"));
    pf->addRow(pauseCaption, fEdPause);
    l->addLayout(pf);
    fRefusal = RefusalNote(this);
    l->addWidget(fRefusal);

    auto *actions = new QHBoxLayout;
    fBtnLineApply = new QPushButton(QStringLiteral("Добавить"), this);
    fBtnLineApply->setProperty("accent", true);
    fBtnLineCancel = new QPushButton(QStringLiteral("Отменить"), this);
    actions->addWidget(fBtnLineApply);
    actions->addWidget(fBtnLineCancel);
    l->addLayout(actions);
    setFixedWidth(330);

    connect(fBtnTabCom, &QPushButton::clicked, this, [this] { SetLineTab(tabCom); });
    connect(fBtnTabEth, &QPushButton::clicked, this, [this] { SetLineTab(tabEthernet); });
    connect(fBtnRefreshPorts, &QToolButton::clicked, this, &TfrLinePanel::RefreshPortList);
    connect(fBtnLineApply, &QPushButton::clicked, this, &TfrLinePanel::ApplyRequested);
    connect(fBtnLineCancel, &QPushButton::clicked, this, &TzFloatingPanel::CloseRequested);
    // Fills the port list without blinking, then shows the COM page.
    fillComPorts(false);
    SetLineTab(tabCom);
}

// Add mode keeps whatever the fields last held. Edit mode with a line reloads them from that line;
// in edit mode with a null line the fields are left as they were.
void TfrLinePanel::Open(LineAddMode mode, const TzLine *line, const QPoint &pos) {
    fMode = mode;
    ClearRefusal(fRefusal);
    fEthTimeoutNote->hide();
    fBtnLineApply->setText(mode == plamAdd ? QStringLiteral("Добавить") : QStringLiteral("Изменить"));
    if (mode == plamEdit && line) fillFrom(*line);
    ShowAt(pos);
}

void TfrLinePanel::SetLineTab(LineTab tab) {
    if (tab != fTab) ClearRefusal(fRefusal); // the reason was about the other tab's fields
    fTab = tab;
    // Page 0 is the COM page and page 1 the Ethernet page, following the order of addWidget.
    fLineTabs->setCurrentIndex(tab == tabCom ? 0 : 1);
    fBtnTabCom->setIcon(
        TzImageStorage::Icon(tab == tabCom ? QStringLiteral("circleOn") : QStringLiteral("circleOff"), 12));
    fBtnTabEth->setIcon(TzImageStorage::Icon(
        tab == tabEthernet ? QStringLiteral("circleOn") : QStringLiteral("circleOff"), 12));
}

void TfrLinePanel::fillComPorts(bool blink) {
    // Read before clearing the combo so the previous choice can be restored. The lookup uses item
    // data, which is the raw port name.
    const QString before = ComInput().PortName;
    fCbPort->clear();
    QStringList names;
    EnumComPorts(&names);
    const bool listed = !names.isEmpty();
    // When no port is enumerated, COM1 to COM255 are offered so a port can still be chosen.
    if (!listed)
        for (int i = 1; i <= 255; ++i)
            names << QStringLiteral("COM%1").arg(i);
    for (const QString &name : names)
        addPort(name);
    const int keep = fCbPort->findData(before);
    // Falls back to the first entry when the previous port is gone.
    fCbPort->setCurrentIndex(keep >= 0 ? keep : 0);
    if (blink) {
        if (listed)
            TzBlinker::BlinkControl(fCbPort, BlinkAttention, 3);
        else
            TzBlinker::BlinkRed(fCbPort);
    }
}

void TfrLinePanel::addPort(const QString &name) {
    // The displayed text and the tooltip come from ComPortText, while the item data holds the raw
    // name, which findData and ComInput use.
    fCbPort->addItem(TzProjectEditor::ComPortText(name), name);
    fCbPort->setItemData(fCbPort->count() - 1, TzProjectEditor::ComPortText(name), Qt::ToolTipRole);
}

void TfrLinePanel::RefreshPortList() {
    fillComPorts(true);
    emit PortListRefreshed();
}

void TfrLinePanel::fillFrom(const TzLine &line) {
    // The pause is loaded for both kinds of line.
    fEdPause->setValue(line.PauseMs());
    if (line.IsEthernet()) {
        SetLineTab(tabEthernet);
        fEdIp->setText(line.EthernetAddr);
        fEdEthPort->setText(QString::number(line.EthernetPort));
        fEdEthTimeout->setText(QString::number(line.EthernetTimeout));
        fEthTimeoutNote->setText(TzProjectEditor::EthernetTimeoutNote(line));
        // The note is shown only when EthernetTimeoutNote returns text for this line.
        fEthTimeoutNote->setVisible(!fEthTimeoutNote->text().isEmpty());
        fCbFormatEth->setCurrentIndex(TzProjectEditor::LineFormatIndex(line));
    } else {
        SetLineTab(tabCom);
        // The combo is searched for "COM" plus the number, so ComPort() 3 looks for "COM3". A port
        // or baud rate that is not listed leaves the current choice in place.
        const int port = fCbPort->findData(QStringLiteral("COM%1").arg(line.ComPort()));
        if (port >= 0) fCbPort->setCurrentIndex(port);
        const int baud = fCbBaud->findText(QString::number(line.BaudRate()));
        if (baud >= 0) fCbBaud->setCurrentIndex(baud);
        fCbFormatCom->setCurrentIndex(TzProjectEditor::LineFormatIndex(line));
    }
}

void TfrLinePanel::FillFrom(const TzComLineInput &in) {
    SetLineTab(tabCom);
    // A port that is not listed is added first, so the following selection always finds it.
    if (fCbPort->findData(in.PortName) < 0) addPort(in.PortName);
    fCbPort->setCurrentIndex(fCbPort->findData(in.PortName));
    const int baud = fCbBaud->findText(in.BaudRate);
    if (baud >= 0) fCbBaud->setCurrentIndex(baud);
    fCbFormatCom->setCurrentIndex(in.FormatIndex);
}

void TfrLinePanel::FillFrom(const TzEthLineInput &in) {
    SetLineTab(tabEthernet);
    fEdIp->setText(in.Address);
    fEdEthPort->setText(in.Port);
    fEdEthTimeout->setText(in.Timeout);
    // Unlike fillFrom, no timeout note is shown for raw input.
    fEthTimeoutNote->hide();
    fCbFormatEth->setCurrentIndex(in.FormatIndex);
}

TzComLineInput TfrLinePanel::ComInput() const {
    // The port is taken from the item data, the raw name, not from the displayed text.
    return {fCbPort->currentData().toString(), fCbBaud->currentText(), fCbFormatCom->currentIndex(),
            fEdPause->value()};
}

TzEthLineInput TfrLinePanel::EthInput() const {
    return {fEdIp->text(), fEdEthPort->text(), fEdEthTimeout->text(), fCbFormatEth->currentIndex(),
            fEdPause->value()};
}

void TfrLinePanel::ShowRefused(TzEditField field, const QString &why) {
    // Only the port list and the three Ethernet text fields are mapped; a refusal about any other
    // field is dropped.
    QWidget *w = field == TzEditField::PortList     ? static_cast<QWidget *>(fCbPort)
                 : field == TzEditField::IpAddress  ? fEdIp
                 : field == TzEditField::EthPort    ? fEdEthPort
                 : field == TzEditField::EthTimeout ? fEdEthTimeout
                                                    : nullptr;
    if (w) ShowRefusal(w, fRefusal, why);
}
