#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT and SIGTERM into a Qt signal on the main thread (self-pipe), so that the
// program can stop its lines and workers in order instead of dying mid-exchange.
class UnixSignals : public QObject {
    Q_OBJECT
public:
    explicit UnixSignals(QObject *parent = nullptr);
    ~UnixSignals() override;

signals:
    void terminationRequested(int signal);

private:
    static void handler(int signal);
    static int sFds[2];
    QSocketNotifier *fNotifier = nullptr;
};
