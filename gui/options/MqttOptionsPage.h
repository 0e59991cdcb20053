#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;

// The options page of the MQTT broker: URL, password, CA file and whether the broker may
// switch outputs, stored in the program's settings (TzMqttStored) and used from the next
// start. The command line (--mqtt) and DORVIK_MQTT win over it; the page says when one of
// them is in force.
class MqttOptionsPage : public QWidget {
    Q_OBJECT
public:
    explicit MqttOptionsPage(QWidget *parent = nullptr);

    // Stores the fields. False, with the reason shown and nothing stored, for a URL that
    // does not parse or a file that cannot be written.
    bool Save();

    QLineEdit *UrlEdit() const { return fUrl; }
    QLineEdit *PasswordEdit() const { return fPassword; }
    QLineEdit *CaEdit() const { return fCa; }
    QCheckBox *ControlBox() const { return fControl; }
    QLabel *StatusLabel() const { return fStatus; }

private:
    QLineEdit *fUrl;
    QLineEdit *fPassword;
    QLineEdit *fCa;
    QCheckBox *fControl;
    QLabel *fStatus;
};
