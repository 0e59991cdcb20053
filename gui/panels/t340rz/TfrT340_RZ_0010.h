#pragma once

#include "gui/panels/iomodule/TzIoModuleView.h"

#include <array>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QToolButton;
class TzIoRs485Panel;
class TzT340Rz0010Controller;
class TzT340_RZ_0010_AltObject;

// The view of the T340-RZ-0010: the supply in the header, the twenty outputs (button, state
// picture, the operator's description saved one second after the last keystroke), the
// RS-485 panel and the PWM panel with its calculator beside the restart. Main thread only.
class TfrT340_RZ_0010 : public TzIoModuleView {
    Q_OBJECT
public:
    static constexpr int Outputs = 20;

    TfrT340_RZ_0010(TzT340Rz0010Controller *controller, TzDeviceViewRegistry &registry,
                    QWidget *parent = nullptr);
    // The registry's factory: a view for this type's controller, nullptr for any other.
    static TzDeviceView *Create(TzDeviceController *controller, TzDeviceViewRegistry &registry,
                                QWidget *parent);

    // --- operator actions (also used by tests) ----------------------------------------
    void OutputButtonClick(int n);
    void DescriptionEdited(int n, const QString &text);
    // A PWM selector: fills the fields from output n, the box from its safe state, and
    // refreshes the calculator.
    void SelectShim(int n);
    void ShimDefaults();
    // Apply of the PWM panel: false (its button blinks red) when nothing could be sent.
    bool ShimApply();
    // Recomputes the calculator's two times from the fields; a time that cannot be shown
    // keeps its text.
    void RecalcShim();

    // --- controls ---------------------------------------------------------------------
    QPushButton *OutputButton(int n) const { return fDouts[size_t(n - 1)].Button; }
    QLabel *OutputPicture(int n) const { return fDouts[size_t(n - 1)].Image; }
    QLineEdit *OutputEdit(int n) const { return fDouts[size_t(n - 1)].Edit; }
    QPushButton *Rs485Button() const { return fBtnRS485; }
    TzIoRs485Panel *Rs485Panel() const { return fRs485; }
    QPushButton *ShimButton() const { return fBtnLogic; }
    QFrame *ShimPanel() const { return fPanShim; }
    QToolButton *ShimSelector(int n) const { return fShims[size_t(n - 1)]; }
    QSpinBox *ShimScale() const { return fTxtShimScale; }
    QSpinBox *ShimPeriod() const { return fTxtShimPeriod; }
    QSpinBox *ShimKoef() const { return fTxtShimKoef; }
    QCheckBox *CloseEnabled() const { return fChkCloseEnabled; }
    QLabel *ApplyLabel() const { return fLabApply; }
    QLineEdit *ClosedTime() const { return fTxtClosed; }
    QLineEdit *OpenTime() const { return fTxtOpen; }
    QLabel *PowerLabel() const { return fLabPower; }

protected:
    void LoadState(TzIoModuleState &s) override;
    void DrawState(TzIoModuleState &s) override;
    void GroupUpdated(TzIoModuleState &s, int group) override;

private:
    struct DoutControl {
        QPushButton *Button = nullptr;
        QLabel *Image = nullptr;
        QLineEdit *Edit = nullptr;
    };
    TzT340_RZ_0010_AltObject *state() const;
    QWidget *buildOutputs();
    void buildShimPanel();

    TzT340Rz0010Controller *f0010;
    TzIoRs485Panel *fRs485;
    QPushButton *fBtnRS485 = nullptr, *fBtnLogic = nullptr;
    QLabel *fLabPower;
    std::array<DoutControl, Outputs> fDouts;
    std::array<QToolButton *, Outputs> fShims{};
    QFrame *fPanShim = nullptr;
    QSpinBox *fTxtShimScale = nullptr, *fTxtShimPeriod = nullptr, *fTxtShimKoef = nullptr;
    QLineEdit *fTxtClosed = nullptr, *fTxtOpen = nullptr;
    QCheckBox *fChkCloseEnabled = nullptr;
    QLabel *fLabApply = nullptr;
};
