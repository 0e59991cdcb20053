#pragma once

#include <QPixmap>
#include <QWidget>

#include <array>

class QLabel;
class QPushButton;

// The connection reference of the protocol converter: two views of the device (v2.0, v3.0), its
// wiring (v2.0) and its connection to a P280 over Modbus, one at a time under four buttons.
// The pictures are drawn by the program at their fixed sizes, shown centred and unscaled.
// Made once by the main window and kept. Main thread only.
class TfrScheme : public QWidget {
    Q_OBJECT
public:
    enum Picture { PhotoV2, PhotoV3, SchemeV2, P280, PictureCount };

    explicit TfrScheme(QWidget *parent = nullptr);

    void ShowPicture(int picture);
    int Shown() const { return fShown; }
    QPushButton *Button(int picture) const { return fButtons[size_t(picture)]; }
    QLabel *PictureArea() const { return fArea; }
    // The stored picture (drawn once).
    const QPixmap &Stored(int picture) const { return fPictures[size_t(picture)]; }

private:
    std::array<QPushButton *, PictureCount> fButtons{};
    std::array<QPixmap, PictureCount> fPictures;
    QLabel *fArea;
    int fShown = -1;
};
