#pragma once

#include "gui/panels/t340rz/TfrT340RzView.h"

#include <array>

class QCheckBox;
class QToolButton;
class TzT340Rz0010Controller;
class TzT340_RZ_0010_AltObject;

// The view of the T340-RZ-0010: the supply in the header, the twenty outputs (button, state
// picture, the operator's description saved one second after the last keystroke), and the
// PWM panel with its calculator beside "Устройство" and the restart. Main thread only.
class TfrT340_RZ_0010 : public TfrT340RzView {
    Q_OBJECT
public:
    static constexpr int Outputs = 20;

    TfrT340_RZ_0010(TzT340Rz0010Controller *controller, TzDeviceViewRegistry &registry,
                    QWidget *parent = nullptr);
    // The registry's factory: a view for this type's controller, nullptr for any other.
    static TzDeviceView *Create(TzFrame *controller, TzDeviceViewRegistry &registry, QWidget *parent);

    // --- operator actions (also used by tests) ----------------------------------------
    void OutputClick(int n);
    void DescriptionEdited(int n, const QString &text);
    // A PWM selector: fills the fields from output n and refreshes the calculator.
    void SelectShim(int n);
    void ShimDefaults();
    // Apply of the PWM panel: false (the refused field blinks red) when a field is out of
    // its range or nothing could be sent.
    bool ShimApply();
    // Recomputes the calculator's two times from the fields; a time that cannot be shown
    // keeps its text.
    void RecalcShim();

    // --- controls ---------------------------------------------------------------------
    QPushButton *OutputButton(int n) const { return fDouts[size_t(n - 1)].Button; }
    QLabel *OutputPicture(int n) const { return fDouts[size_t(n - 1)].Image; }
    QLineEdit *OutputEdit(int n) const { return fDouts[size_t(n - 1)].Edit; }
    QToolButton *ShimSelector(int n) const { return fShims[size_t(n - 1)]; }
    QPushButton *ShimButton() const { return fBtnLogic; }
    QFrame *ShimPanel() const { return fPanShim; }
    QLineEdit *ShimScale() const { return fTxtShimScale; }
    QLineEdit *ShimPeriod() const { return fTxtShimPeriod; }
    QLineEdit *ShimKoef() const { return fTxtShimKoef; }
    QCheckBox *CloseEnabled() const { return fChkCloseEnabled; }
    QLabel *ApplyLabel() const { return fLabApply; }
    QLineEdit *ClosedTime() const { return fTxtClosed; }
    QLineEdit *OpenTime() const { return fTxtOpen; }
    QLabel *PowerLabel() const { return fLabPower; }
    TzBusySpinner *DoutSpinner() const { return fAniDout; }
    TzBusySpinner *ShimSpinner() const { return fAniShim; }
    TzBusySpinner *PowerSpinner() const { return fAniPower; }

protected:
    void loadState() override;
    void drawState() override;

private:
    struct DoutControl {
        QPushButton *Button = nullptr;
        QLabel *Image = nullptr;
        QLineEdit *Edit = nullptr;
    };
    TzT340_RZ_0010_AltObject *state() const;
    void buildOutputs();
    void buildShimPanel();

    TzT340Rz0010Controller *f0010;
    QLabel *fLabPower;
    TzBusySpinner *fAniPower, *fAniDout = nullptr, *fAniShim = nullptr;
    QFrame *fStripDouts = nullptr;
    std::array<DoutControl, Outputs> fDouts;
    std::array<QToolButton *, Outputs> fShims{};
    QPushButton *fBtnLogic = nullptr;
    QFrame *fPanShim = nullptr;
    QLineEdit *fTxtShimScale = nullptr, *fTxtShimPeriod = nullptr, *fTxtShimKoef = nullptr;
    QLineEdit *fTxtClosed = nullptr, *fTxtOpen = nullptr;
    QCheckBox *fChkCloseEnabled = nullptr;
    QLabel *fLabApply = nullptr;
};
